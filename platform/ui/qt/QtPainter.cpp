// The framework's values in Qt's terms (colours, fonts, icons, cursors) and the canvas's
// drawing on a QPainter.
#include "platform/ui/qt/QtBackend.h"

#include <QBitmap>
#include <QPainter>

#include <algorithm>

namespace ui {

// TColor keeps red in its low byte, green in the next and blue in the third; 0x00FF8040 gives red
// 0x40, green 0x80, blue 0xFF, and any bits above the third byte are dropped.
QColor RgbToQColor(TColor rgb) {
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
    QFont result;
    // The form's Japanese UI font does not exist here; IPAGothic carries the same glyphs,
    // and naming it second keeps a real "MS UI Gothic" first where one is installed.
    result.setFamilies({QString::fromStdString(font.Name), QStringLiteral("IPAGothic")});
    // The pixel size is never below 1, so a zero or negative Height draws at one pixel.
    result.setPixelSize(std::max(1, font.Height));
    result.setBold(HasStyle(font.Style, TFontStyle::fsBold));
    result.setItalic(HasStyle(font.Style, TFontStyle::fsItalic));
    result.setUnderline(HasStyle(font.Style, TFontStyle::fsUnderline));
    result.setStrikeOut(HasStyle(font.Style, TFontStyle::fsStrikeOut));
    return result;
}

// An entry whose width equals size wins at once; otherwise the widest seen wins, so for widths 16,
// 32, 48 and size 24 the 48 entry is scaled down. An empty list or a malformed pick gives a null
// image.
QImage IconToImage(const std::vector<TIconImage>& images, int size) {
    if (images.empty()) return QImage();
    const TIconImage* best = &images.front();
    for (const TIconImage& image : images) {
        if (image.Width == size) {
            best = &image;
            break;
        }
        if (image.Width > best->Width) best = &image;
    }
    // The product is taken in size_t so that large sides cannot overflow int before the length
    // check.
    if (best->Width <= 0 || best->Height <= 0 ||
        best->Pixels.size() < static_cast<size_t>(best->Width) * static_cast<size_t>(best->Height))
        return QImage();
    QImage image(best->Width, best->Height, QImage::Format_ARGB32);
    // Each row is copied into its own scan line, with the pixels read as Format_ARGB32 values.
    for (int y = 0; y < best->Height; ++y)
        std::copy_n(best->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(best->Width),
                    best->Width, reinterpret_cast<uint32_t*>(image.scanLine(y)));
    // KeepAspectRatio keeps a non-square entry inside size by size instead of stretching it.
    if (best->Width != size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Each entry adds one pixmap, built by IconToImage at that entry's width; a null list gives an
// empty icon.
QIcon ToQIcon(const std::vector<TIconImage>* images) {
    QIcon result;
    if (images != nullptr)
        for (const TIconImage& image : *images)
            result.addPixmap(QPixmap::fromImage(IconToImage(*images, image.Width)));
    return result;
}

QCursor ToQCursor(const TCursorImage& c) {
    // One bit per pixel, rounded up to whole bytes: width 20 gives 3 bytes a row; both masks must
    // hold Height such rows.
    const size_t rowBytes = static_cast<size_t>((c.Width + 7) / 8);
    if (c.Width <= 0 || c.Height <= 0 ||
        c.AndMask.size() < rowBytes * static_cast<size_t>(c.Height) ||
        c.XorMask.size() < rowBytes * static_cast<size_t>(c.Height))
        return QCursor();
    // Qt's pair: bitmap 1 is black, mask 0 transparent (bitmap 1 there: inverted). From the
    // Windows pair: mask = not AND, bitmap = not (AND xor XOR).
    QImage bits(c.Width, c.Height, QImage::Format_Mono);
    QImage mask(c.Width, c.Height, QImage::Format_Mono);
    for (int y = 0; y < c.Height; ++y) {
        for (int x = 0; x < c.Width; ++x) {
            // Bits run from the high bit: x = 10 reads bit 5 of the row's second byte.
            const size_t byte = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8);
            const int bit = 7 - x % 8;
            const bool andBit = (c.AndMask[byte] >> bit) & 1;
            const bool xorBit = (c.XorMask[byte] >> bit) & 1;
            // Worked cases: AND 0 and XOR 0 give black, AND 0 and XOR 1 white, AND 1 and XOR 0
            // transparent, AND 1 and XOR 1 the inverted pixel.
            bits.setPixel(x, y, (andBit != xorBit) ? 0 : 1);
            mask.setPixel(x, y, andBit ? 0 : 1);
        }
    }
    // Format_Mono's colour table decides what index 1 is; QBitmap wants color1 = 1.
    bits.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return QCursor(QBitmap::fromImage(bits), QBitmap::fromImage(mask), c.HotX, c.HotY);
}

QtPainter::QtPainter(QPainter& target) : painter(target) {
    // Everything drawn through this painter keeps hard edges on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void QtPainter::FillRect(int x, int y, int width, int height, TColor rgb) {
    painter.fillRect(QRect(x, y, width, height), RgbToQColor(rgb));
}

// XOR with white flips every colour bit, so drawing the same list twice restores the pixels; save
// and restore keep the XOR mode from reaching later drawing.
void QtPainter::InvertPixels(const std::vector<TPoint>& pixels) {
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const TPoint& p : pixels)
        painter.fillRect(QRect(p.X, p.Y, 1, 1), Qt::white);
    painter.restore();
}

void QtPainter::DrawIcon(int x, int y, const std::vector<TIconImage>& images, int size) {
    const QImage image = IconToImage(images, size);
    if (!image.isNull()) painter.drawImage(QPoint(x, y), image);
}

// No word-wrap flag is given, so text without DT_SINGLELINE breaks only at its own newlines and
// always starts at the top.
int QtPainter::DrawText(const std::string& text, const RECT& box, uint32_t format,
                        const TFont& font, TColor textRgb, bool opaque, TColor backgroundRgb) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    // Without DT_NOPREFIX an "&" marks the next character and "&&" shows one "&".
    if ((format & DT_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
    const QRect rect(box.left, box.top, box.right - box.left, box.bottom - box.top);
    painter.save();
    painter.setFont(ToQFont(font));
    // Measured after setFont, so the height is that of the requested font.
    const QRect used = painter.boundingRect(rect, flags, s);
    // The background covers only the text's own extent inside the box, not the whole box.
    if (opaque) painter.fillRect(used.intersected(rect), RgbToQColor(backgroundRgb));
    painter.setPen(RgbToQColor(textRgb));
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(rect, flags, s);
    painter.restore();
    // The measured height can exceed the box; the drawing is clipped, but the full height is still
    // returned.
    return used.height();
}

} // namespace ui
