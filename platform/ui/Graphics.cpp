#include "platform/ui/Native.h"

#include "platform/Display.h"

#include <QBitmap>
#include <QPainter>

#include <algorithm>

namespace ui {

TColor ColorToRGB(TColor color) {
    if (color < 0) return static_cast<TColor>(platform::GetSysColor(color & 0xFF));
    return color & 0xFFFFFF;
}

QColor ToQColor(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
    QFont result;
    // The design's Japanese UI font does not exist here; IPAGothic carries the same glyphs,
    // and naming it second keeps a real "MS UI Gothic" first where one is installed.
    result.setFamilies({QString::fromStdString(font.Name), QStringLiteral("IPAGothic")});
    result.setPixelSize(std::max(1, font.Height));
    result.setBold(HasStyle(font.Style, TFontStyle::fsBold));
    result.setItalic(HasStyle(font.Style, TFontStyle::fsItalic));
    result.setUnderline(HasStyle(font.Style, TFontStyle::fsUnderline));
    result.setStrikeOut(HasStyle(font.Style, TFontStyle::fsStrikeOut));
    return result;
}

QImage IconToImage(HICON icon, int size) {
    const std::vector<TIconImage>* images = IconImages(icon);
    if (images == nullptr || images->empty()) return QImage();
    const TIconImage* best = &images->front();
    for (const TIconImage& image : *images) {
        if (image.Width == size) {
            best = &image;
            break;
        }
        if (image.Width > best->Width) best = &image;
    }
    if (best->Width <= 0 || best->Height <= 0 ||
        best->Pixels.size() < static_cast<size_t>(best->Width) * static_cast<size_t>(best->Height))
        return QImage();
    QImage image(best->Width, best->Height, QImage::Format_ARGB32);
    for (int y = 0; y < best->Height; ++y)
        std::copy_n(best->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(best->Width),
                    best->Width, reinterpret_cast<uint32_t*>(image.scanLine(y)));
    if (best->Width != size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QIcon ToQIcon(HICON icon) {
    QIcon result;
    if (const std::vector<TIconImage>* images = IconImages(icon))
        for (const TIconImage& image : *images)
            result.addPixmap(QPixmap::fromImage(IconToImage(icon, image.Width)));
    return result;
}

QCursor ToQCursor(HCURSOR cursor) {
    const TCursorImage* c = CursorImage(cursor);
    const size_t rowBytes = c == nullptr ? 0 : static_cast<size_t>((c->Width + 7) / 8);
    if (c == nullptr || c->Width <= 0 || c->Height <= 0 ||
        c->AndMask.size() < rowBytes * static_cast<size_t>(c->Height) ||
        c->XorMask.size() < rowBytes * static_cast<size_t>(c->Height))
        return QCursor();
    // Qt's pair: bitmap 1 is black, mask 0 transparent (bitmap 1 there: inverted). From the
    // Windows pair: mask = not AND, bitmap = not (AND xor XOR).
    QImage bits(c->Width, c->Height, QImage::Format_Mono);
    QImage mask(c->Width, c->Height, QImage::Format_Mono);
    for (int y = 0; y < c->Height; ++y) {
        for (int x = 0; x < c->Width; ++x) {
            const size_t byte = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8);
            const int bit = 7 - x % 8;
            const bool andBit = (c->AndMask[byte] >> bit) & 1;
            const bool xorBit = (c->XorMask[byte] >> bit) & 1;
            bits.setPixel(x, y, (andBit != xorBit) ? 0 : 1);
            mask.setPixel(x, y, andBit ? 0 : 1);
        }
    }
    // Format_Mono's colour table decides what index 1 is; QBitmap wants color1 = 1.
    bits.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), c->HotX, c->HotY);
}

std::unique_ptr<DeviceContext> MakeDeviceContext(QPainter& painter) {
    auto dc = std::make_unique<DeviceContext>();
    dc->painter = &painter;
    painter.setRenderHint(QPainter::Antialiasing, false);
    return dc;
}

namespace {

// One pixel-exact band of the outline; a dotted pen leaves every other pixel out.
void FillBand(QPainter& p, int x, int y, int w, int h, const QColor& color, bool dotted) {
    if (w <= 0 || h <= 0) return;
    if (!dotted) {
        p.fillRect(QRect(x, y, w, h), color);
        return;
    }
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            if (((xx + yy) & 1) == 0) p.fillRect(QRect(xx, yy, 1, 1), color);
}

} // namespace

HDC TCanvas::Handle() {
    Select();
    return FHandle;
}

void TCanvas::Select() {
    if (FHandle == nullptr) return;
    FHandle->pen = Pen;
    FHandle->brush = Brush;
    FHandle->font = Font;
}

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr) return;
    QPainter& p = *FHandle->painter;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const int w = x2 - x1;
    const int h = y2 - y1;
    if (w <= 0 || h <= 0) return;
    const bool pen = Pen.Style != TPenStyle::psClear;
    const int pw = pen ? std::max(1, Pen.Width) : 0;
    if (Brush.Style == TBrushStyle::bsSolid) {
        // Without a pen the system fills one pixel less to the right and bottom.
        if (pen)
            p.fillRect(QRect(x1 + pw, y1 + pw, w - 2 * pw, h - 2 * pw), ToQColor(Brush.Color));
        else
            p.fillRect(QRect(x1, y1, w - 1, h - 1), ToQColor(Brush.Color));
    }
    if (!pen) return;
    const QColor color = ToQColor(Pen.Color);
    const bool dotted = Pen.Style == TPenStyle::psDot;
    for (int i = 0; i < pw && 2 * i < w && 2 * i < h; ++i) {
        const int l = x1 + i, t = y1 + i, r = x2 - 1 - i, b = y2 - 1 - i;
        FillBand(p, l, t, r - l + 1, 1, color, dotted);     // top
        FillBand(p, l, b, r - l + 1, 1, color, dotted);     // bottom
        FillBand(p, l, t + 1, 1, b - t - 1, color, dotted); // left
        FillBand(p, r, t + 1, 1, b - t - 1, color, dotted); // right
    }
}

void TCanvas::FillRect(const TRect& rect) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr) return;
    if (Brush.Style == TBrushStyle::bsSolid)
        FHandle->painter->fillRect(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()),
                                   ToQColor(Brush.Color));
}

void TCanvas::DrawText(const std::string& text, TRect& rect, uint32_t format) {
    RECT r = ToRECT(rect);
    DrawTextA(Handle(), text.c_str(), static_cast<int>(text.size()), &r, format);
    rect = ToTRect(r);
}

void TCanvas::DrawFocusRect(const TRect& rect) {
    const RECT r = ToRECT(rect);
    ui::DrawFocusRect(Handle(), &r);
}

void TCanvas::Draw(int32_t x, int32_t y, HICON icon) {
    Select();
    if (FHandle == nullptr || FHandle->painter == nullptr || icon == nullptr) return;
    // An icon is drawn at the system's icon size.
    const QImage image = IconToImage(icon, 32);
    if (!image.isNull()) FHandle->painter->drawImage(QPoint(x, y), image);
}

int DrawTextA(HDC dc, const char* text, int count, RECT* rect, uint32_t format) {
    if (dc == nullptr || dc->painter == nullptr || text == nullptr || rect == nullptr) return 0;
    QPainter& p = *dc->painter;
    const QString s = QString::fromUtf8(text, count < 0 ? -1 : count);
    int flags = 0;
    if ((format & DT_CENTER) != 0)
        flags |= Qt::AlignHCenter;
    else
        flags |= Qt::AlignLeft;
    if ((format & DT_SINGLELINE) != 0) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER) != 0 ? Qt::AlignVCenter : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
    }
    if ((format & DT_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
    const QRect box(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    p.save();
    p.setFont(ToQFont(dc->font));
    const QRect used = p.boundingRect(box, flags, s);
    if (dc->brush.Style == TBrushStyle::bsSolid)
        p.fillRect(used.intersected(box), ToQColor(dc->brush.Color));
    p.setPen(ToQColor(dc->font.Color));
    p.setClipRect(box, Qt::IntersectClip);
    p.drawText(box, flags, s);
    p.restore();
    return used.height();
}

bool DrawFocusRect(HDC dc, const RECT* rect) {
    if (dc == nullptr || dc->painter == nullptr || rect == nullptr) return false;
    QPainter& p = *dc->painter;
    p.save();
    // Inverting, so that drawing it twice takes it away again.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const int l = rect->left, t = rect->top, r = rect->right - 1, b = rect->bottom - 1;
    auto dot = [&](int x, int y) {
        if (((x + y) & 1) == 0) p.fillRect(QRect(x, y, 1, 1), Qt::white);
    };
    for (int x = l; x <= r; ++x) {
        dot(x, t);
        if (b != t) dot(x, b);
    }
    for (int y = t + 1; y < b; ++y) {
        dot(l, y);
        if (r != l) dot(r, y);
    }
    p.restore();
    return true;
}

} // namespace ui
