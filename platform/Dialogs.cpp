/*
 * Routes the message, beep and question to hooks that the display layer installs, or falls back to
 * standard error, silence and -1; one mutex guards the hooks and each call works on a copy of
 * them.
 */
#include "platform/Dialogs.h"
#include "platform/System.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex hooksLock;
DialogHooks current;

// The hooks are copied under the lock so that a hook runs unlocked and may itself call
// SetDialogHooks without deadlocking.
DialogHooks Current() {
    std::lock_guard lock(hooksLock);
    return current;
}
} // namespace

void ShowMessage(const std::string& text) {
    const DialogHooks hooks = Current();
    if (hooks.showMessage) {
        hooks.showMessage(text);
        return;
    }
    platform::Printf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void MessageBeep(uint32_t type) {
    const DialogHooks hooks = Current();
    if (hooks.messageBeep) hooks.messageBeep(type);
}

int AskQuestion(const std::string& text, const std::vector<std::string>& answers) {
    const DialogHooks hooks = Current();
    return hooks.askQuestion ? hooks.askQuestion(text, answers) : -1;
}

DialogHooks SetDialogHooks(DialogHooks hooks) {
    std::lock_guard lock(hooksLock);
    DialogHooks previous = current;
    current = std::move(hooks);
    return previous;
}

} // namespace platform
