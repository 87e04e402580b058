// Renders the drop window offscreen in both modes and writes the pictures with our own PNG
// encoder: <folder>/icon-mode.png and <folder>/about-mode.png. Fails when a Japanese text
// of the window would not be drawn in a font that has its characters (empty boxes).
//   render_drop_window <folder>
#include "UiTestSupport.h"

#include "app/Main.h"
#include "image/Bitmap.h"
#include "png/PNG.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void SavePng(const QImage& source, const std::string& fileName) {
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetWidth(image.width());
    bitmap.SetHeight(image.height());
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* from = image.constScanLine(y);
        uint8_t* to = bitmap.GetScanline(y);
        for (int x = 0; x < image.width(); ++x) { // RGB to the bitmap's BGR
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    TPNGImage png;
    png.Assign(&bitmap);
    png.SaveToFile(fileName);
}

// Whether the font that draws `text` in `control` has every one of its characters.
bool Covers(const ui::TControl& control, const QString& text) {
    const QFont font = ui::ToQFont(control.Font());
    const QFontMetrics metrics(font);
    for (const QChar c : text)
        if (!c.isSpace() && !metrics.inFont(c)) {
            std::fprintf(stderr, "no glyph for U+%04X in %s\n", c.unicode(),
                         QFontInfo(font).family().toUtf8().constData());
            return false;
        }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_drop_window <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::UseLinkedQtBackend();
    char* qtArgs[] = {argv[0], nullptr};
    ui::Application->Initialize(1, qtArgs);
    ui::Application->SetTitle("Pelloria!");
    int status = 0;
    {
        TForm1 form;
        form.SPI->Clear();
        form.Show();
        Settle();
        QWidget* window = ui::NativeWidget(&form);
        SavePng(window->grab().toImage(), folder + "/icon-mode.png");
        form.About1Click(nullptr);
        Settle();
        SavePng(window->grab().toImage(), folder + "/about-mode.png");

        std::printf("font: %s\n",
                    QFontInfo(ui::ToQFont(form.Font())).family().toUtf8().constData());
        if (!Covers(*form.SimpleButton1, QString::fromStdString(form.SimpleButton1->Caption())) ||
            !Covers(*form.ListBox1, QString::fromStdString(form.ListBox1->Items()[0])) ||
            !Covers(*form.ListBox1, QStringLiteral("バージョン情報個見")))
            status = 1;
    }
    ui::Application->Shutdown();
    return status;
}
