// The plain message dialog, the question and the beep. Without a display the dialog writes its
// text to standard error as one line and returns at once, the question is not asked and the
// beep is silent; the user-interface layer installs the real ones when it opens a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t MB_OK = 0;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;

// A modal box with the application title as caption, the text, no icon and one "OK" button,
// centred on the screen; returns when the user closes it.
void ShowMessage(const std::string& text);
void MessageBeep(uint32_t type);
// A modal box like ShowMessage's with one button per answer, in order; the first is the
// default (Enter) and the last is what Escape or closing the box answers. Returns the index
// of the answer, or -1 at once when there is no display to ask on.
int AskQuestion(const std::string& text, const std::vector<std::string>& answers);

struct DialogHooks {
    std::function<void(const std::string& text)> showMessage;
    std::function<void(uint32_t type)> messageBeep;
    std::function<int(const std::string& text, const std::vector<std::string>& answers)>
        askQuestion;
};
// Replaces the hooks (empty members fall back to the display-less behaviour); returns the
// previous ones so that tests can put them back.
DialogHooks SetDialogHooks(DialogHooks hooks);

} // namespace platform
