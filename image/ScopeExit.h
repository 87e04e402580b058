// Clean-up that must happen however a piece of work ends, written once where the work starts
// instead of in a hand-made guard struct or in a catch block that cleans and rethrows.
#pragma once

#include <type_traits>
#include <utility>

// Runs `action` when the scope is left, by return or by exception. The action must not fail:
// the destructor is noexcept, so a failing action ends the program instead of hiding the
// failure that may be unwinding.
template <typename Action> class ScopeExit {
public:
    explicit ScopeExit(Action action) : FAction(std::move(action)) {}
    ~ScopeExit() { FAction(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action FAction;
};

// Returns body(), running cleanUp() after it however it ends, for a clean-up that may fail
// itself (a caller's handler, say). When body fails, the clean-up runs before the failure goes
// on, and a failure of the clean-up takes its place; after success, a failure of the clean-up
// is the call's.
template <typename Body, typename CleanUp>
decltype(auto) CleanUpAfter(Body&& body, CleanUp&& cleanUp) {
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (...) {
            cleanUp();
            throw;
        }
        cleanUp();
    } else {
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                cleanUp();
                throw;
            }
        }();
        cleanUp();
        return result;
    }
}
