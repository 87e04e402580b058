// The conversion driver: the existence test, the long-name expansion, and the conversion
// run, whose ConvertFile turns one image file into a PNG file. The form's creation and
// dropped-files handlers run it in batch and drop mode.
#pragma once

#include "app/CommandLine.h"
#include "image/Animation.h"
#include "platform/DragDrop.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Set when a file could not be converted or a name named nothing; the program's exit status.
extern bool ConversionFailed;

// How a name is looked up: as a pattern, whose '*' and '?' match in a component (the first
// match in name order standing for it), or exactly, the characters as they are.
enum class NameReading { Pattern, Exact };
// A name that an entry of the folder has exactly is that entry: "photo?.bmp" is the file of
// that name when there is one (names may hold '*' and '?' here), and a pattern only when
// there is none, so that a file is never taken, and with /d deleted, for another's name.
NameReading ReadingOf(const std::string& name);

// A name passes when a search finds an entry for it that is a regular file (links followed:
// no folder, device, FIFO or socket) and whose last-write time, as local time, falls in
// 1980..2107.
bool PassesExistenceTest(const std::string& name, NameReading reading = NameReading::Pattern);

// Rewrites each component of the path with the name the folder stores it under (read as a
// pattern, a wildcard component becomes its first match); relative names stay relative.
std::string ExpandLongFileName(const std::string& path, NameReading reading = NameReading::Pattern);

// The notice a PNG of the picture gets when it leaves out some of a file's frames or pages
// (image/Animation.h): pages past the first, frames past the first under /1, frames after one
// that could not be read. Empty when it keeps all there is, or for null.
std::string KeptFramesNotice(const TAnimation* animation);

// Where a run writes what it has to say: standard output and standard error, whether a
// person watches standard error on a terminal, and the steady clock (seconds) that times
// the files and the progress line. Tests hand in their own.
struct RunConsole {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;
    std::function<double()> clock;
    // The process's own streams and clock.
    static RunConsole Standard();
};

class FileScheduler;
class ProgressLine;

// One run of conversions: one command line, or one drop. Within a run no target written
// earlier is replaced, since with /g or /d its source may be gone and the PNG the only copy
// of its picture.
//
// A batch run says on standard error why a name is not converted where the cause is not
// plain (a folder, a file dated outside 1980..2107, a wildcard that matches several files,
// an existing PNG kept); --verbose adds a line per converted file and the run's sum on
// standard output, and --quiet silences standard error. With a display it reports a failure
// in a message box instead of a line and, unless --no-clobber keeps every existing PNG,
// asks before it replaces one (Yes, Yes to all, No, Cancel): a desktop that opens files
// with the program must not lose a PNG without the user's word. A drop run speaks only of
// failures, in the box, and shows the busy pointer while it converts.
//
// A run of several files converts them on as many threads as PELLORIA_THREADS says, or the
// processor has (app/FileScheduler.h), and still says everything in file order and exactly
// as one thread would: each file's checks, questions and lines are made and said on the
// run's own thread, and a worker's results wait until the files before it have been
// reported. A file whose source or target may be another's still in work waits until that
// one is done, so that the one-run rule and the deletions see the files as one thread
// would.
class ConversionRun {
public:
    enum class Mode { Batch, Drop };
    ConversionRun(Mode mode, ConversionSettings settings,
                  RunConsole console = RunConsole::Standard());
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Batch mode: every name that names a file, in order, each by its ReadingOf. A name that names nothing at all
    // is said on standard error ("<name>: no such file") and counts as a failure, unless it
    // has the form of a switch ("/x": a slash and no other), which is an unknown switch and
    // passes without a word. With --output-dir the folder is made first; when it cannot be,
    // nothing is converted.
    void ConvertNames(const std::vector<std::string>& names);
    // Drop mode: every dropped name that names a file, in the drop's order, each by its
    // ReadingOf and taken whole whatever its length; releases the drop.
    void ConvertDroppedFiles(platform::HDROP drop);

    // Converts one file into "<name>.png" beside it (or in the output folder); reports its
    // own failure (a beep, then "<name> could not be converted." with the reason, the name
    // as given) and never passes one on. ".png" sources are left alone. The target must be
    // missing or a regular file that may be written, not the source itself, and not written
    // earlier in the run; otherwise nothing is read or written. A source whose pixels were
    // not all read is converted, kept whatever the switches say, and reported as a failure.
    // What the PNG left out of the source's colour information or metadata, and why, is a
    // notice on standard error ("<name>: <notice>"), not a failure.
    void ConvertFile(const std::string& fileName);

    int Converted() const { return FConverted; }
    int Failed() const { return FFailed; }
    int Skipped() const { return FSkipped; }
    // Whether the user answered Cancel: the run converts nothing more.
    bool Cancelled() const { return FCancelled; }

private:
    struct WrittenTarget;
    struct Outcome;
    struct Job;
    struct Entry;
    // The checks before anything is read: a job for the file, or its outcome.
    Outcome Admit(const std::string& fileName, const std::string& ext,
                  std::shared_ptr<Job>& job);
    // Reads and writes the file, on a worker or here; says nothing itself.
    Outcome Execute(Job& job, int64_t file);
    void RunJob(const std::shared_ptr<Job>& job);
    // ConvertFile without waiting for the file to be done.
    void TakeFile(const std::string& fileName);
    void Report(Job& job);
    // Says what the files at the head of the run have to say, in order, as far as they
    // are done; Drain waits until all of them are.
    void Flush();
    void Drain();
    // Runs `say` once everything before it has been said.
    void Later(std::function<void()> say);
    void PushEntry();
    // Whether the source or the target of `fileName` may be one of a file still in work.
    bool Clashes(const std::string& fileName);
    void UseThreads(size_t files);
    double Now();
    std::string TargetOf(const std::string& fileName) const;
    // Asks whether `target` may be replaced; false when the file is to be skipped.
    bool MayReplace(const std::string& fileName, const std::string& target);
    void ReportFailure(const std::string& fileName, const std::string& reason);
    void Notice(const std::string& line);
    void Say(std::FILE* stream, const std::string& line);
    void ConvertName(const std::string& name);

    const Mode FMode;
    const ConversionSettings FSettings;
    const RunConsole FConsole;
    std::mutex FClockMutex;
    std::unique_ptr<ProgressLine> FProgress;
    bool FProgressShown = false;
    std::unique_ptr<FileScheduler> FScheduler;
    std::deque<Entry> FPending; // the names not yet wholly reported, in order
    int64_t FEntries = 0;       // entries made so far
    std::vector<WrittenTarget> FWritten;
    bool FAsk = false; // whether an existing PNG is replaced only on the user's word
    bool FBoxes = false; // whether failures are shown in boxes, which hold the run
    bool FYesToAll = false;
    bool FCancelled = false;
    int FConverted = 0;
    int FFailed = 0;
    int FSkipped = 0;
};
