/*
 * Implements the helpers declared in UiTestSupport.h: canvas drawing into a fresh image, the image
 * as a per-pixel character map, rounds of Qt event delivery, and showing a window until it is
 * active.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

QImage DrawOnImage(int w, int h, const std::function<void(ui::TCanvas&, ui::HDC)>& draw,
                   QRgb background) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(background);
    {
        QPainter painter(&image);
        ui::PainterDC dc(painter);
        ui::TCanvas canvas;
        canvas.SetHandle(dc.Handle());
        draw(canvas, dc.Handle());
    }
    return image;
}

std::string PixelMap(const QImage& image, const std::map<QRgb, char>& legend) {
    std::string map;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Forcing the alpha byte to opaque lets legend keys match whatever alpha the pixel
            // holds.
            auto found = legend.find(image.pixel(x, y) | 0xFF000000u);
            map += found == legend.end() ? '?' : found->second;
        }
        map += '\n';
    }
    return map;
}

QRgb Rgb(ui::TColor color) {
    return ui::ToQColor(color).rgb();
}

void Settle() {
    // Several rounds, since handling one event can queue more.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

bool ShowActive(ui::TForm& form) {
    form.Show();
    QWidget* widget = ui::NativeWidget(&form);
    if (widget == nullptr) return false;
    widget->activateWindow();
    // False when the window is not active within 2000 ms.
    return QTest::qWaitForWindowActive(widget, 2000);
}
