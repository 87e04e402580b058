// The plain message dialog and the beep. Without a display the dialog writes its text to
// standard error as one line and returns at once, and the beep is silent; the user-interface
// layer installs the real dialog and beep when it opens a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

constexpr uint32_t MB_OK = 0;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;

// A modal box with the application title as caption, the text, no icon and one "OK" button,
// centred on the screen; returns when the user closes it.
void ShowMessage(const std::string& text);
void MessageBeep(uint32_t type);

struct DialogHooks {
    std::function<void(const std::string& text)> showMessage;
    std::function<void(uint32_t type)> messageBeep;
};
// Replaces the hooks (empty members fall back to the display-less behaviour); returns the
// previous ones so that tests can put them back.
DialogHooks SetDialogHooks(DialogHooks hooks);

} // namespace platform
