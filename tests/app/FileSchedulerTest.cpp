// The file scheduler's two rules, checked as invariants over many files on more threads
// than there are slots: plug-in turns in file order and one at a time, and never more
// pictures in memory than slots. A fault shows as a broken invariant, whatever the timing.
#include "app/FileScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Raises `peak` to `value` if it is higher.
void Peak(std::atomic<int>& peak, int value) {
    int seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

TEST(FileScheduler, PluginTurnsComeOneAtATimeInFileOrder) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::mutex lock;
        std::vector<int64_t> turns;
        std::atomic<int> inside{0}, most{0};
        {
            FileScheduler scheduler(threads);
            EXPECT_EQ(scheduler.Concurrent(), threads > 1);
            for (int i = 0; i < 60; ++i)
                scheduler.Run([&](int64_t file) {
                    scheduler.BeginLoad(file);
                    // Every third file is read by the program's own reader and asks no
                    // plug-in; the others do, some after the own reader refused them.
                    if (file % 3 != 0) {
                        scheduler.WaitForPlugins(file);
                        Peak(most, ++inside);
                        {
                            const std::lock_guard guard(lock);
                            turns.push_back(file);
                        }
                        --inside;
                    }
                    scheduler.EndLoad(file, false);
                });
        } // waits for every task
        EXPECT_EQ(most.load(), 1);
        ASSERT_EQ(turns.size(), 40u);
        EXPECT_TRUE(std::is_sorted(turns.begin(), turns.end()));
    }
}

TEST(FileScheduler, NeverMorePicturesInMemoryThanSlots) {
    std::atomic<int> held{0}, most{0}, done{0};
    {
        FileScheduler scheduler(6, 2);
        for (int i = 0; i < 80; ++i)
            scheduler.Run([&](int64_t file) {
                scheduler.BeginLoad(file);
                Peak(most, ++held);
                // Every other picture is large: it holds its slot until it is written.
                const bool large = file % 2 == 0;
                if (large) scheduler.WaitForPlugins(file); // a large one from a plug-in
                if (!large) --held;
                scheduler.EndLoad(file, large);
                if (large) {
                    // Written meanwhile: time for the other files to try to begin.
                    for (int k = 0; k < 200; ++k)
                        std::this_thread::yield();
                    --held;
                    scheduler.ReleaseSlot();
                }
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 80);
    EXPECT_LE(most.load(), 2);
}

} // namespace
