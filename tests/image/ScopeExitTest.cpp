// Clean-up on leaving a scope: ScopeExit runs on every way out; CleanUpAfter runs a clean-up
// that may fail itself, whose failure then takes the place of the body's.
#include "image/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(ScopeExit, RunsOnReturnAndOnFailure) {
    int runs = 0;
    auto leave = [&](bool fail) {
        const ScopeExit count{[&] { ++runs; }};
        if (fail) throw std::runtime_error("body");
        return runs; // read before the clean-up
    };
    EXPECT_EQ(leave(false), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(leave(true), std::runtime_error);
    EXPECT_EQ(runs, 2);
}

// What reaches the caller: the body's value or the message of the failure that won.
std::string Outcome(bool bodyFails, bool cleanUpFails, std::string& order) {
    try {
        const int value = CleanUpAfter(
            [&] {
                order += "body ";
                if (bodyFails) throw std::runtime_error("body failed");
                return 7;
            },
            [&] {
                order += "clean-up";
                if (cleanUpFails) throw std::runtime_error("clean-up failed");
            });
        return std::to_string(value);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(CleanUpAfter, TheCleanUpRunsAfterTheBodyAndItsFailureWins) {
    const struct {
        bool bodyFails, cleanUpFails;
        const char* outcome;
    } cases[] = {
        {false, false, "7"},
        {true, false, "body failed"},
        {false, true, "clean-up failed"},
        {true, true, "clean-up failed"},
    };
    for (const auto& c : cases) {
        std::string order;
        EXPECT_EQ(Outcome(c.bodyFails, c.cleanUpFails, order), c.outcome);
        EXPECT_EQ(order, "body clean-up");
    }
}

TEST(CleanUpAfter, AVoidBodyWorksToo) {
    int cleanUps = 0;
    CleanUpAfter([] {}, [&] { ++cleanUps; });
    EXPECT_EQ(cleanUps, 1);
}

} // namespace
