// Shared pieces of the user-interface tests: drawing through a canvas into an image, an
// image as a character map, and waiting for Qt to deliver what is queued.
#pragma once

#include "platform/ui/qt/Native.h"

#include <QImage>

#include <functional>
#include <map>
#include <string>

// Runs `draw` with a canvas attached to a w × h image that starts in `background`.
QImage DrawOnImage(int w, int h, const std::function<void(ui::TCanvas&, ui::HDC)>& draw,
                   QRgb background = 0xFFFFFFFF);
// The image's rows as text, one character per pixel from `legend`, '?' for any other colour.
std::string PixelMap(const QImage& image, const std::map<QRgb, char>& legend);
// A colour of the framework as the image holds it.
QRgb Rgb(ui::TColor color);
// Lets Qt deliver what is queued (events, activation, deferred deletes).
void Settle();
// Shows the window and waits until it is the active one, so that it takes keys.
bool ShowActive(ui::TForm& form);
