// The threads a run converts its files on, and the rules that keep that safe.
//
// A run hands each file to a worker once the file has passed its checks, in file order, and
// takes the results back in the same order; what the user sees is said only from the
// results, so it comes out as a run of one thread would say it. Two rules hold the loads
// of the workers together:
//
// - Plug-ins are not reentrant. A load that asks them waits until every file before it has
//   finished loading, so that they are called one file at a time, in file order. A load
//   the program's own BMP reader finishes never waits.
// - Memory. At most `slots` pictures are being read at once, and a picture above
//   kLargePicturePixels (an animation's frames counted with it) keeps its slot until its
//   PNG is written: never more than that many
//   large pictures at a time, whatever the number of threads. Slots go to the files in
//   order, so the file whose turn it is to ask the plug-ins always holds one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// From this many pixels on a picture counts as large: its rows reach the size from which the
// PNG encoder deflates them on its own worker threads (1 MiB of RGB), so it needs no other
// file beside it to keep the processor busy.
inline constexpr int64_t kLargePicturePixels = (int64_t{1} << 20) / 3;

class FileScheduler {
public:
    // `threads` workers; 1 or less starts none, and Run runs each task on the caller's
    // thread. Slots: as above.
    FileScheduler(int threads, int slots = 2);
    ~FileScheduler(); // waits for the tasks handed in, then ends the workers
    FileScheduler(const FileScheduler&) = delete;
    FileScheduler& operator=(const FileScheduler&) = delete;

    bool Concurrent() const { return !FWorkers.empty(); }
    int Threads() const { return FThreads; }

    // Hands a task to a free worker; waits while every worker is busy. The task gets the
    // file's number in the run's order (0, 1, ...). Without workers it runs here and now.
    void Run(std::function<void(int64_t file)> task);
    // Waits until nothing has changed since `seen` (a value of Changes()); the workers say
    // so when a task ends and through Poke.
    void WaitForChange(uint64_t seen);
    uint64_t Changes();
    void Poke();
    // Whether every worker has a task: Run would wait.
    bool Full();

    // Inside a task, in this order: BeginLoad before the file is read; WaitForPlugins from
    // the load, before the first plug-in is called; EndLoad when the load is over, keeping
    // the slot for a large picture; ReleaseSlot once a kept slot is no longer needed.
    void BeginLoad(int64_t file);
    void WaitForPlugins(int64_t file);
    void EndLoad(int64_t file, bool keepSlot);
    void ReleaseSlot();

    // The run's report: Reported says that everything before `upTo` (in the run's own
    // numbering of what it reports) has been said; WaitForReported waits until that is so.
    void Reported(int64_t upTo);
    void WaitForReported(int64_t upTo);

private:
    void Work();

    const int FThreads;
    std::vector<std::thread> FWorkers;
    std::mutex FMutex;
    std::condition_variable FWork;    // a task is queued, or the workers are to end
    std::condition_variable FChanged; // a task ended, a worker took one, or Poke
    std::condition_variable FLoads;   // a load began or ended, a slot came free
    std::deque<std::function<void()>> FQueue;
    int FRunning = 0; // tasks queued or running
    bool FStopping = false;
    uint64_t FChanges = 0;
    int64_t FNextFile = 0;
    // The loads: the next file that may begin, the free slots, and which files have ended
    // (all below FEndedBelow, and those in FEndedAbove).
    int64_t FNextBegin = 0;
    int FFreeSlots;
    int64_t FEndedBelow = 0;
    std::set<int64_t> FEndedAbove;
    int64_t FReported = 0;
};
