/*
 * Runs tasks on a fixed pool of worker threads, giving each task a file number in the order Run is
 * called; Run blocks while every worker is busy, and with fewer than two threads, or none started,
 * tasks run on the caller's thread. A change counter, bumped when a task ends or on Poke, lets the
 * caller wait for progress. A second condition orders loading: BeginLoad admits files strictly by
 * number while a slot is free, EndLoad records finished loads for WaitForPlugins, and Reported
 * marks how far reporting has gone.
 */
#include "app/FileScheduler.h"

#include <algorithm>
#include <system_error>

FileScheduler::FileScheduler(int threads, int slots)
    : FThreads(std::max(threads, 1)), FFreeSlots(std::max(slots, 1)) {
    // With one thread no worker starts, so Run calls each task itself.
    if (FThreads < 2) return;
    try {
        for (int i = 0; i < FThreads; ++i)
            FWorkers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // As many workers as the system gave; with none, the tasks run on the caller's
        // thread.
    }
}

FileScheduler::~FileScheduler() {
    {
        std::unique_lock lock(FMutex);
        // Every queued or running task finishes before stopping, so none is left in the queue.
        FChanged.wait(lock, [this] { return FRunning == 0; });
        FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& worker : FWorkers)
        worker.join();
}

void FileScheduler::Run(std::function<void(int64_t file)> task) {
    if (FWorkers.empty()) {
        int64_t file = 0;
        {
            std::lock_guard lock(FMutex);
            file = FNextFile++;
        }
        task(file);
        return;
    }
    {
        std::unique_lock lock(FMutex);
        const auto workers = static_cast<int>(FWorkers.size());
        // At most one task per worker is outstanding: with 4 workers, a fifth call waits here
        // until one ends.
        FChanged.wait(lock, [this, workers] { return FRunning < workers; });
        const int64_t file = FNextFile++;
        FQueue.push_back([task = std::move(task), file] { task(file); });
        ++FRunning;
    }
    FWork.notify_one();
}

void FileScheduler::Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        // The queue is empty here only when stopping, so the worker exits.
        if (FQueue.empty()) return;
        std::function<void()> task = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        // The driver's tasks catch what they raise; one that did not must not take the
        // process down from a worker, nor leave the run waiting for it.
        try {
            task();
        } catch (...) {
        }
        lock.lock();
        --FRunning;
        // WaitForChange compares against a count read earlier by Changes, so an end between those
        // calls is not missed.
        ++FChanges;
        FChanged.notify_all();
    }
}

uint64_t FileScheduler::Changes() {
    std::lock_guard lock(FMutex);
    return FChanges;
}

void FileScheduler::WaitForChange(uint64_t seen) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this, seen] { return FChanges != seen; });
}

void FileScheduler::Poke() {
    {
        std::lock_guard lock(FMutex);
        ++FChanges;
    }
    FChanged.notify_all();
}

bool FileScheduler::Full() {
    std::lock_guard lock(FMutex);
    return !FWorkers.empty() && FRunning >= static_cast<int>(FWorkers.size());
}

void FileScheduler::BeginLoad(int64_t file) {
    std::unique_lock lock(FMutex);
    // File n begins only after file n-1 has begun.
    FLoads.wait(lock, [this, file] { return FNextBegin == file && FFreeSlots > 0; });
    ++FNextBegin;
    --FFreeSlots;
    lock.unlock();
    // The next file may take the other slot.
    FLoads.notify_all();
}

void FileScheduler::WaitForPlugins(int64_t file) {
    std::unique_lock lock(FMutex);
    FLoads.wait(lock, [this, file] { return FEndedBelow >= file; });
}

void FileScheduler::EndLoad(int64_t file, bool keepSlot) {
    {
        std::lock_guard lock(FMutex);
        FEndedAbove.insert(file);
        // FEndedBelow counts the leading files that have all ended, and later ones wait in
        // FEndedAbove: ends of file 1, then file 0, move it from 0 to 2.
        while (!FEndedAbove.empty() && *FEndedAbove.begin() == FEndedBelow) {
            FEndedAbove.erase(FEndedAbove.begin());
            ++FEndedBelow;
        }
        // With keepSlot the slot stays taken until ReleaseSlot.
        if (!keepSlot) ++FFreeSlots;
    }
    FLoads.notify_all();
}

void FileScheduler::ReleaseSlot() {
    {
        std::lock_guard lock(FMutex);
        ++FFreeSlots;
    }
    FLoads.notify_all();
}

void FileScheduler::Reported(int64_t upTo) {
    {
        std::lock_guard lock(FMutex);
        // The mark never moves back when a smaller value arrives.
        FReported = std::max(FReported, upTo);
    }
    FLoads.notify_all();
}

void FileScheduler::WaitForReported(int64_t upTo) {
    std::unique_lock lock(FMutex);
    FLoads.wait(lock, [this, upTo] { return FReported >= upTo; });
}
