#include "app/Driver.h"

#include "app/AppBarHook.h"
#include "app/FileScheduler.h"
#include "app/Main.h"
#include "app/ProgressLine.h"
#include "app/Texts.h"
#include "image/ScopeExit.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "png/PNG.h"
#include "png/RowDeflater.h"
#include "spi/SPIBmp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <new>

bool ConversionFailed = false;

namespace {

// A name or reason as one line of text: control characters are shown escaped, so that a
// file name holding a line break cannot split a report or forge another one.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        else
            out += ch;
    }
    return out;
}

std::string ReasonOf(const Exception& e) {
    if (!e.Reason().empty()) return e.Reason();
    // The plug-in host's text when nothing read the file: the English line needs its own.
    if (e.Message() == SUnknownGraphicFormat)
        return "not a picture that the BMP reader or any plug-in can read";
    return e.Message();
}

// A refusal of the file system says which file it refused: "Permission denied" alone does
// not tell whether the source could not be read or the PNG not written. While loading, the
// stream's own failures are the source's (a reader's reasons speak for themselves); once
// saving has begun, every reason is the PNG's.
std::string StageReason(const Exception& e, bool saving) {
    const std::string reason = ReasonOf(e);
    if (e.Reason().empty()) return reason;
    if (saving) return "the PNG cannot be written: " + reason;
    if (dynamic_cast<const EStreamError*>(&e) != nullptr)
        return "the source cannot be read: " + reason;
    return reason;
}

// "812 B", "12.3 kB", "1.2 MB": sizes as a person reads them, in powers of 1000.
std::string SizeText(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// "/x", "/c4": the form of a switch, a slash and no other. Such an argument that names
// nothing is an unknown switch, and unknown switches set nothing and pass without a word.
bool HasTheFormOfASwitch(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '/' &&
           argument.find(platform::kPathDelimiter, 1) == std::string::npos;
}

platform::HFIND Find(const std::string& name, platform::WIN32_FIND_DATAA* data,
                     NameReading reading) {
    return reading == NameReading::Exact ? platform::FindExactFileA(name, data)
                                         : platform::FindFirstFileA(name, data);
}

bool Finds(const std::string& name, NameReading reading) {
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(name, &data, reading);
    if (find == nullptr) return false;
    platform::FindClose(find);
    return true;
}

bool HasWildcard(const std::string& name) {
    return platform::ExtractFileName(name).find_first_of("*?") != std::string::npos;
}

// What a name that fails the existence test is, as far as a search finds it.
enum class Found { Nothing, Folder, NotAFile, OutOfDateRange, File };

Found Examine(const std::string& name, NameReading reading, int* matches = nullptr) {
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(name, &data, reading);
    if (find == nullptr) return Found::Nothing;
    if (matches != nullptr) {
        platform::WIN32_FIND_DATAA next;
        *matches = 1;
        while (platform::FindNextFileA(find, &next))
            if ((next.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) ++*matches;
    }
    platform::FindClose(find);
    if ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0) return Found::Folder;
    // Only regular files are sources: a device, a FIFO or a socket is passed over like a
    // folder (reading a FIFO could wait for ever).
    if ((data.dwFileAttributes & platform::FILE_ATTRIBUTE_DEVICE) != 0) return Found::NotAFile;
    if (!platform::FileTimeToDosDateTime(data.ftLastWriteTime, nullptr, nullptr))
        return Found::OutOfDateRange;
    return Found::File;
}

} // namespace

// A target written in this run: its folder, its name there, the file it is, and the source
// it came from as given. The file's own identity catches a name that differs but leads to
// it: "P.png" and "p.png" on a file system that ignores case.
struct ConversionRun::WrittenTarget {
    platform::FileIdentity folder;
    std::string name;
    std::string source;
    platform::FileIdentity file;
    bool fileKnown = false; // the name leads to a file
};

struct ConversionRun::Outcome {
    enum Kind { Converted, Failed, Skipped } kind = Converted;
    std::string text; // Failed: the reason; Skipped: the notice
};

// A file that passed its checks, on its way through a worker. What the worker found waits
// here until the run reports it.
struct ConversionRun::Job {
    std::string fileName, ext, target;
    WrittenTarget record;
    platform::FileIdentity source;
    bool sourceKnown = false;
    bool concurrent = false; // on a worker: progress goes through `percent`
    int64_t entry = 0;       // the number of its entry in the run's report
    // The worker's: the lines to say (notices on standard error, the verbose line on
    // standard output), whether the target was written and the file it then is (`record`
    // is read by the run's thread meanwhile, and stays as the checks left it), and how it
    // ended.
    std::vector<std::pair<std::FILE*, std::string>> lines;
    bool written = false;
    platform::FileIdentity writtenFile;
    bool writtenKnown = false;
    Outcome outcome;
    std::atomic<int> percent{0};
    std::atomic<bool> done{false};
};

// One name of the run, until all it has to say has been said: what its checks said, and
// its job, if it got one.
struct ConversionRun::Entry {
    int64_t number = 0; // in the order of the run's report
    std::vector<std::function<void()>> said;
    std::shared_ptr<Job> job;
    bool open = true;       // its checks are still running on the run's thread
    bool counted = false;   // a file of the progress line
    std::string progressName;
    int64_t progressBytes = 0;
    bool started = false;   // shown on the progress line
};

RunConsole RunConsole::Standard() {
    RunConsole console;
    console.errIsTerminal = platform::StandardErrorIsTerminal();
    console.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    return console;
}

ConversionRun::ConversionRun(Mode mode, ConversionSettings settings, RunConsole console)
    : FMode(mode), FSettings(std::move(settings)), FConsole(std::move(console)) {
    const bool batch = FMode == Mode::Batch;
    std::function<double()> clock;
    if (FConsole.clock) clock = [this] { return Now(); };
    FProgressShown = batch && FConsole.errIsTerminal && FConsole.clock &&
                     FSettings.verbosity != Verbosity::Quiet;
    FProgress = std::make_unique<ProgressLine>(FConsole.err, FProgressShown, clock);
    FAsk = batch && !FSettings.noClobber && ui::Application->HasDisplay();
    FBoxes = ui::Application->HasDisplay() && FSettings.verbosity != Verbosity::Quiet;
}

ConversionRun::~ConversionRun() {
    Drain();
}

// The console's clock is read by the workers too (a file's seconds); a clock of a test
// need not be safe for that.
double ConversionRun::Now() {
    if (!FConsole.clock) return 0;
    const std::lock_guard lock(FClockMutex);
    return FConsole.clock();
}

void ConversionRun::UseThreads(size_t files) {
    if (FScheduler) return;
    // One file has nothing to share the processor with: it runs here, as it always did,
    // and a large picture keeps every thread for its own deflater.
    const int threads = files < 2 ? 1
                                  : static_cast<int>(std::min<size_t>(
                                        files, RowDeflater::WorkerThreads(ParallelSettings{})));
    FScheduler = std::make_unique<FileScheduler>(threads);
}

std::string ConversionRun::TargetOf(const std::string& fileName) const {
    if (FSettings.outputDir.empty()) return platform::ChangeFileExt(fileName, ".png");
    return platform::IncludeTrailingDelimiter(FSettings.outputDir) +
           platform::ChangeFileExt(platform::ExtractFileName(fileName), ".png");
}

void ConversionRun::Say(std::FILE* stream, const std::string& line) {
    FProgress->Clear();
    platform::Puts(stream, line + "\n");
    std::fflush(stream);
}

// What a PNG of the picture left out of a file of several frames or pages, when it did: the
// pages past the first (no PNG holds a document), the frames past the first under /1, the
// frames after one that could not be read. Empty when the PNG holds all there is.
std::string KeptFramesNotice(const TAnimation* animation) {
    if (animation == nullptr) return {};
    if (!animation->Shortfall.empty()) return animation->Shortfall;
    const size_t kept = animation->Animated() ? animation->Frames.size() : 1;
    if (animation->Held <= kept) return {};
    const std::string held = std::to_string(animation->Held);
    if (animation->Pages) return "it holds " + held + " pages: the PNG keeps the first";
    return "it holds " + held + " frames: the PNG keeps the first (/1)";
}

void ConversionRun::Later(std::function<void()> say) {
    if (FPending.empty()) return say();
    FPending.back().said.push_back(std::move(say));
    Flush();
}

void ConversionRun::Notice(const std::string& line) {
    if (FMode == Mode::Batch && FSettings.verbosity != Verbosity::Quiet)
        Later([this, line] { Say(FConsole.err, line); });
}

// Beeps and shows "<name> could not be converted." with the reason: as the box's second line
// with a display, in brackets on the same line of standard error without one.
void ConversionRun::ReportFailure(const std::string& fileName, const std::string& reason) {
    ConversionFailed = true;
    ++FFailed;
    if (FSettings.verbosity == Verbosity::Quiet) return;
    platform::MessageBeep(platform::MB_ICONEXCLAMATION);
    const std::string failed = FormatText(TextId::NotConverted, {Printable(fileName)});
    if (ui::Application->HasDisplay()) {
        FProgress->Clear();
        platform::ShowMessage(failed + "\n" + Printable(reason));
    } else {
        Say(FConsole.err, failed + " (" + Printable(reason) + ")");
    }
}

bool ConversionRun::MayReplace(const std::string& fileName, const std::string& target) {
    if (FYesToAll || !platform::FileExists(target)) return true;
    if (FSettings.noClobber) {
        ++FSkipped;
        Notice(FormatText(TextId::SkippedExisting, {Printable(fileName), Printable(target)}));
        return false;
    }
    if (!FAsk) return true;
    // The question is a box on the screen: the failures of the files before it come first.
    Drain();
    FProgress->Clear();
    const int answer =
        platform::AskQuestion(FormatText(TextId::ReplaceQuestion, {Printable(target)}),
                              {Text(TextId::AnswerYes), Text(TextId::AnswerYesToAll),
                               Text(TextId::AnswerNo), Text(TextId::AnswerCancel)});
    switch (answer) {
    case 1:
        FYesToAll = true;
        return true;
    case 2:
        ++FSkipped;
        Notice(FormatText(TextId::SkippedNotReplaced, {Printable(fileName), Printable(target)}));
        return false;
    case 3:
        ++FSkipped;
        FCancelled = true;
        return false;
    default: // Yes; -1: no one to ask after all, and today's rule holds
        return true;
    }
}

ConversionRun::Outcome ConversionRun::Admit(const std::string& fileName, const std::string& ext,
                                            std::shared_ptr<Job>& job) {
    try {
        const std::string target = TargetOf(fileName);
        // An empty file is no picture of any kind; say so rather than what a reader makes of
        // nothing.
        if (platform::FileSizeOf(fileName) == 0) return {Outcome::Failed, "the file is empty"};
        // A target that may not be replaced ends the file before anything is read.
        WrittenTarget record{{}, platform::ExtractFileName(target), fileName};
        const std::string folder = platform::ExtractFilePath(target);
        platform::GetFileIdentity(folder.empty() ? "." : folder, &record.folder);
        record.fileKnown = platform::GetFileIdentity(target, &record.file);
        for (const WrittenTarget& written : FWritten) {
            const bool sameName = written.folder == record.folder && written.name == record.name;
            const bool sameFile =
                written.fileKnown && record.fileKnown && written.file == record.file;
            if (sameName || sameFile)
                return {Outcome::Failed, "the target " + target + " was written from " +
                                             written.source + " earlier in this run"};
        }
        platform::FileIdentity sourceIdentity;
        const bool sourceKnown = platform::GetFileIdentity(fileName, &sourceIdentity);
        const std::string refusal =
            platform::TargetRefusal(target, sourceKnown ? &sourceIdentity : nullptr);
        // A rule's refusal names the target; the system's words alone do not.
        if (!refusal.empty())
            return {Outcome::Failed, refusal.rfind("the target ", 0) == 0
                                         ? refusal
                                         : "the PNG cannot be written: " + refusal};
        if (!MayReplace(fileName, target)) return {Outcome::Skipped, {}};
        job = std::make_shared<Job>();
        job->fileName = fileName;
        job->ext = ext;
        job->target = target;
        job->record = record;
        job->source = sourceIdentity;
        job->sourceKnown = sourceKnown;
        return {};
    } catch (const Exception& e) {
        return {Outcome::Failed, StageReason(e, false)};
    } catch (const std::bad_alloc&) {
        return {Outcome::Failed, "out of memory"};
    } catch (const std::exception& e) {
        return {Outcome::Failed, e.what()};
    }
}

ConversionRun::Outcome ConversionRun::Execute(Job& job, int64_t file) {
    // The load's turn comes first and its slot is given back last, once the pictures below
    // are freed, whatever happens in between.
    FScheduler->BeginLoad(file);
    bool loadEnded = false;
    bool slotKept = false;
    auto endLoad = [&](bool keepSlot) {
        if (loadEnded) return;
        loadEnded = true;
        slotKept = keepSlot;
        FScheduler->EndLoad(file, keepSlot);
    };
    const ScopeExit giveBack{[&] {
        endLoad(false);
        if (slotKept) FScheduler->ReleaseSlot();
    }};
    std::unique_ptr<TSPIBitmap> source;
    std::unique_ptr<TPNGImage> png;
    // Loading is the first half of the file's progress, saving the second.
    auto percent = [this, &job](int value) {
        if (!job.concurrent) return FProgress->FilePercent(value);
        // The run's thread is woken for a percent only when there is a line to show it on.
        if (job.percent.exchange(value) != value && FProgressShown) FScheduler->Poke();
    };
    auto notice = [this, &job](const std::string& line) {
        if (FMode == Mode::Batch && FSettings.verbosity != Verbosity::Quiet)
            job.lines.emplace_back(FConsole.err, line);
    };
    const std::string& fileName = job.fileName;
    const std::string& target = job.target;
    bool saving = false;
    try {
        source = std::make_unique<TSPIBitmap>();
        png = std::make_unique<TPNGImage>();
        png->Compression = FSettings.CompressionOption;
        png->Interlaced = FSettings.InterlaceOption != 0;
        png->Optimize = FSettings.OptimizeOption;
        source->FramesWanted = !FSettings.FirstFrameOnly;
        png->EightBit = FSettings.EightBitOption;
        source->OnProgress = [percent](TObject*, TProgressStage, uint8_t value, bool,
                                       const TRect&, const std::string&) { percent(value / 2); };
        png->OnProgress = [percent](TObject*, TProgressStage, uint8_t value, bool, const TRect&,
                                    const std::string&) { percent(50 + value / 2); };
        source->SPIAble().BeforePlugins = [this, file] { FScheduler->WaitForPlugins(file); };
        const double start = Now();
        // The source as it was before it was read: it is deleted only if it is still that
        // file, unwritten.
        platform::FileState readState;
        const bool readStateKnown = platform::GetFileState(fileName, &readState);
        source->LoadFromFile(fileName);
        // An animation's frames are held beside the picture: they count with it.
        int64_t pixels = int64_t{source->GetWidth()} * source->GetHeight();
        if (const std::shared_ptr<const TAnimation>& animation = source->Animation())
            for (const TAnimationFrame& frame : animation->Frames)
                pixels += int64_t{frame.Picture->GetWidth()} * frame.Picture->GetHeight();
        endLoad(pixels >= kLargePicturePixels);
        png->Assign(source.get());
        // Stripping leaves out what the picture is of (EXIF, XMP), never how its colours are
        // meant: that would change how it looks.
        if (FSettings.StripMetadata) {
            png->Metadata.Exif.clear();
            png->Metadata.Xmp.clear();
        }
        // A box holds the run until it is closed: no later file's PNG appears, and no
        // source goes, while one is shown. The reading and the decoding have been done
        // meanwhile.
        if (FBoxes && job.concurrent) FScheduler->WaitForReported(job.entry);
        // SaveToFile writes beside the target and replaces it only after a complete write,
        // so the source is deleted only once its PNG is safely in place.
        saving = true;
        png->SaveToFile(target);
        // What the PNG left out of the source's colours or metadata, and why: a notice, not
        // a failure.
        for (const std::string& said : png->SaveNotices)
            notice(Printable(fileName) + ": " + Printable(said));
        if (const std::string kept = KeptFramesNotice(png->Animation.get()); !kept.empty())
            notice(Printable(fileName) + ": " + Printable(kept));
        job.writtenKnown = platform::GetFileIdentity(target, &job.writtenFile);
        job.written = true;
        if (FSettings.verbosity == Verbosity::Verbose) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", Now() - start);
            job.lines.emplace_back(
                FConsole.out,
                FormatText(TextId::ConvertedLine,
                           {Printable(fileName), Printable(target), std::to_string(png->GetWidth()),
                            std::to_string(png->GetHeight()),
                            SizeText(platform::FileSizeOf(target)), seconds}));
        }
        // Black rows stand for what the file lacked: the source is the picture's only
        // full record, so it stays whatever the switches say.
        if (source->PixelsIncomplete())
            return {Outcome::Failed,
                    "the source is incomplete (its pixel data ends early): the PNG holds what "
                    "could be read, and the source was kept"};
        if ((job.ext == ".gif" && FSettings.DeleteGifSource) || FSettings.DeleteAnySource) {
            // A new version renamed over the source, or one written into it, while it was
            // converted is not the picture the PNG holds: deleting it would lose it. A source
            // that is gone has nothing left to delete.
            platform::FileState now;
            if (!platform::GetFileState(fileName, &now)) return {};
            if (!readStateKnown || now != readState)
                return {Outcome::Failed, "the source changed while it was converted: it was kept"};
            platform::DeleteFileA(fileName);
        }
        return {};
    } catch (const Exception& e) {
        return {Outcome::Failed, StageReason(e, saving)};
    } catch (const std::bad_alloc&) {
        return {Outcome::Failed, "out of memory"};
    } catch (const std::exception& e) {
        return {Outcome::Failed, e.what()};
    } catch (...) {
        return {Outcome::Failed, "an unexpected failure"};
    }
}

void ConversionRun::RunJob(const std::shared_ptr<Job>& job) {
    // While every worker is busy, what the finished files have to say is said.
    while (FScheduler->Full()) {
        const uint64_t seen = FScheduler->Changes();
        Flush();
        if (!FScheduler->Full()) break;
        FScheduler->WaitForChange(seen);
    }
    job->concurrent = FScheduler->Concurrent();
    FScheduler->Run([this, job](int64_t file) {
        // Execute answers every failure with an outcome; a job that ended otherwise must
        // still end, or the run would wait for it for ever.
        try {
            job->outcome = Execute(*job, file);
        } catch (...) {
            job->outcome = {Outcome::Failed, "an unexpected failure"};
        }
        job->done = true;
    });
}

void ConversionRun::Report(Job& job) {
    for (const auto& [stream, line] : job.lines)
        Say(stream, line);
    if (job.written) {
        FWritten.push_back(job.record);
        FWritten.back().file = job.writtenFile;
        FWritten.back().fileKnown = job.writtenKnown;
    }
    if (job.outcome.kind == Outcome::Converted) ++FConverted;
    if (job.outcome.kind == Outcome::Failed) ReportFailure(job.fileName, job.outcome.text);
}

void ConversionRun::Flush() {
    while (!FPending.empty()) {
        Entry& entry = FPending.front();
        if (entry.counted && !entry.started) {
            FProgress->StartFile(entry.progressName, entry.progressBytes);
            entry.started = true;
        }
        while (!entry.said.empty()) {
            const std::function<void()> say = std::move(entry.said.front());
            entry.said.erase(entry.said.begin());
            say();
        }
        if (entry.open) return;
        if (entry.job) {
            if (!entry.job->done) {
                if (entry.job->concurrent) FProgress->FilePercent(entry.job->percent);
                return;
            }
            Report(*entry.job);
        }
        if (entry.counted) FProgress->EndFile();
        const int64_t number = entry.number;
        FPending.pop_front();
        if (FScheduler) FScheduler->Reported(number + 1);
    }
}

void ConversionRun::Drain() {
    if (!FScheduler) return Flush();
    for (;;) {
        const uint64_t seen = FScheduler->Changes();
        Flush();
        const bool done = FPending.empty() || (FPending.size() == 1 && FPending.front().open);
        if (done) return;
        FScheduler->WaitForChange(seen);
    }
}

bool ConversionRun::Clashes(const std::string& fileName) {
    if (FPending.empty()) return false;
    const std::string target = TargetOf(fileName);
    const std::string name = platform::LowerCaseAscii(platform::ExtractFileName(target));
    const std::string folder = platform::ExtractFilePath(target);
    platform::FileIdentity folderIdentity, targetIdentity, sourceIdentity;
    const bool folderKnown =
        platform::GetFileIdentity(folder.empty() ? "." : folder, &folderIdentity);
    const bool targetKnown = platform::GetFileIdentity(target, &targetIdentity);
    const bool sourceKnown = platform::GetFileIdentity(fileName, &sourceIdentity);
    for (const Entry& entry : FPending) {
        if (!entry.job) continue;
        const Job& other = *entry.job;
        // Names compared without letter case: the file system may ignore it, and the PNG
        // that settles it is not written yet.
        if (folderKnown && other.record.folder == folderIdentity &&
            platform::LowerCaseAscii(other.record.name) == name)
            return true;
        const auto same = [](bool aKnown, const platform::FileIdentity& a, bool bKnown,
                             const platform::FileIdentity& b) { return aKnown && bKnown && a == b; };
        if (same(sourceKnown, sourceIdentity, other.sourceKnown, other.source) ||
            same(targetKnown, targetIdentity, other.record.fileKnown, other.record.file) ||
            same(sourceKnown, sourceIdentity, other.record.fileKnown, other.record.file) ||
            same(targetKnown, targetIdentity, other.sourceKnown, other.source))
            return true;
    }
    return false;
}

void ConversionRun::PushEntry() {
    FPending.push_back(Entry{});
    FPending.back().number = FEntries++;
}

void ConversionRun::TakeFile(const std::string& fileName) {
    PushEntry();
    const std::string ext = platform::LowerCaseAscii(platform::ExtractFileExt(fileName));
    if (ext == ".png") {
        ++FSkipped;
        if (FSettings.verbosity == Verbosity::Verbose)
            Notice(FormatText(TextId::SkippedPng, {Printable(fileName)}));
        FPending.back().open = false;
        return Flush();
    }
    FPending.back().counted = true;
    FPending.back().progressName = fileName;
    FPending.back().progressBytes = platform::FileSizeOf(fileName);
    Flush();
    std::shared_ptr<Job> job;
    const Outcome outcome = Admit(fileName, ext, job);
    if (job) {
        job->entry = FPending.back().number;
        RunJob(job);
    } else if (outcome.kind == Outcome::Failed) {
        Later([this, fileName, reason = outcome.text] { ReportFailure(fileName, reason); });
    }
    // A drain (before a question) leaves the open entry in place.
    Entry& entry = FPending.back();
    entry.job = job;
    entry.open = false;
    Flush();
}

void ConversionRun::ConvertFile(const std::string& fileName) {
    UseThreads(1);
    TakeFile(fileName);
    Drain();
}

void ConversionRun::ConvertName(const std::string& name) {
    // What a wildcard finds may be what a file still in work writes or deletes.
    if (name.find_first_of("*?") != std::string::npos) Drain();
    int matches = 0;
    const NameReading reading = ReadingOf(name);
    const bool pattern = reading == NameReading::Pattern && HasWildcard(name);
    const Found found = Examine(name, reading, pattern ? &matches : nullptr);
    const std::string fileName = ExpandLongFileName(name, reading);
    // The same source, or a PNG another file writes: once that file is done, the name is
    // looked at again, as it would be after it.
    if (found == Found::File && Clashes(fileName)) {
        Drain();
        return ConvertName(name);
    }
    // What this name says comes after all that the names before it say.
    PushEntry();
    const ScopeExit closed{[this] {
        if (!FPending.empty()) FPending.back().open = false;
        Flush();
    }};
    // What a wildcard found is named by the entry it found.
    const std::string shown = Printable(pattern ? fileName : name);
    switch (found) {
    case Found::File:
        if (matches > 1)
            Notice(FormatText(TextId::WildcardMatches,
                              {Printable(name), std::to_string(matches), Printable(fileName)}));
        FPending.back().open = false;
        return TakeFile(fileName);
    case Found::Nothing:
        if (HasTheFormOfASwitch(name)) return;
        // A misspelt name must not pass for a converted file in a script.
        ConversionFailed = true;
        ++FFailed;
        if (FSettings.verbosity != Verbosity::Quiet)
            Later([this, name] {
                Say(FConsole.err, FormatText(TextId::NoSuchFile, {Printable(name)}));
            });
        return;
    case Found::Folder:
        ++FSkipped;
        return Notice(FormatText(TextId::SkippedFolder, {shown}));
    case Found::NotAFile:
        ++FSkipped;
        return Notice(FormatText(TextId::SkippedNotAFile, {shown}));
    case Found::OutOfDateRange:
        ++FSkipped;
        return Notice(FormatText(TextId::SkippedBefore1980, {shown}));
    }
}

void ConversionRun::ConvertNames(const std::vector<std::string>& names) {
    std::string why;
    if (!platform::ForceDirectories(FSettings.outputDir, &why)) {
        ConversionFailed = true;
        ++FFailed;
        if (FSettings.verbosity != Verbosity::Quiet)
            Say(FConsole.err, FormatText(TextId::OutputFolderFailed, {Printable(why)}));
        return;
    }
    UseThreads(names.size());
    FProgress->Start(static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        ConvertName(names[i]);
        if (!FCancelled) continue;
        Drain();
        const size_t left = names.size() - i - 1;
        FSkipped += static_cast<int>(left);
        if (left > 0) Notice(FormatText(TextId::Cancelled, {std::to_string(left)}));
        break;
    }
    Drain();
    FProgress->Clear();
    if (FSettings.verbosity == Verbosity::Verbose)
        Say(FConsole.out,
            FormatText(TextId::Summary, {std::to_string(FConverted), std::to_string(FFailed),
                                         std::to_string(FSkipped)}));
}

void ConversionRun::ConvertDroppedFiles(platform::HDROP drop) {
    // The window does not answer while it converts; the pointer says why.
    ui::Screen->SetCursor(ui::crHourGlass);
    const ScopeExit normalPointer{[] { ui::Screen->SetCursor(ui::crDefault); }};
    const uint32_t count = platform::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    UseThreads(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The name's length first, so that a long path is taken whole.
        std::vector<char> buffer(platform::DragQueryFileA(drop, i, nullptr, 0) + size_t{1});
        platform::DragQueryFileA(drop, i, buffer.data(), static_cast<uint32_t>(buffer.size()));
        const std::string name(buffer.data());
        if (name.find_first_of("*?") != std::string::npos) Drain();
        NameReading reading = ReadingOf(name);
        if (!PassesExistenceTest(name, reading)) continue;
        if (Clashes(ExpandLongFileName(name, reading))) {
            Drain();
            reading = ReadingOf(name);
            if (!PassesExistenceTest(name, reading)) continue;
        }
        TakeFile(ExpandLongFileName(name, reading));
    }
    Drain();
    platform::DragFinish(drop);
}

NameReading ReadingOf(const std::string& name) {
    return Finds(name, NameReading::Exact) ? NameReading::Exact : NameReading::Pattern;
}

bool PassesExistenceTest(const std::string& name, NameReading reading) {
    return Examine(name, reading) == Found::File;
}

std::string ExpandLongFileName(const std::string& path, NameReading reading) {
    const size_t sep = platform::LastPathDelimiter(path);
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.empty()) return path;
    // A root ("/"; on Windows "C:\", "C:" or "\\server\share\") stays as it is, so that an
    // absolute name stays absolute and a network or drive-relative one keeps its form. The
    // separator test is the path rule's own: on Windows the last byte of a folder's name may
    // be the second byte of a double-byte character with the value of '\'.
    if (!platform::IsPathRoot(dir)) {
        if (!dir.empty()) dir.pop_back(); // the separator found above
        dir = platform::IncludeTrailingDelimiter(ExpandLongFileName(dir, reading));
    }
    platform::WIN32_FIND_DATAA data;
    platform::HFIND find = Find(dir + name, &data, reading);
    if (find == nullptr) return dir + name;
    std::string result = dir + data.cFileName;
    platform::FindClose(find);
    return result;
}

// ---- the form's handlers that run the driver ----

void TForm1::FormCreate(ui::TObject*) {
    InstallAppBarHook();
    std::vector<std::string> arguments;
    for (int i = 1; i <= ui::Application->ParamCount(); ++i)
        arguments.push_back(ui::Application->ParamStr(i));
    const CommandLine line = ParseCommandLine(arguments);
    if (line.action == CommandLine::Action::DropWindow) {
        ui::DragAcceptFiles(Handle(), true);
        Show();
        return;
    }
    // Help, the version and a wrong command line end the program before the form is made.
    if (line.action == CommandLine::Action::Convert)
        ConversionRun(ConversionRun::Mode::Batch, line.settings).ConvertNames(line.names);
    ui::Application->Terminate();
}

void TForm1::WMDropFiles(ui::TMessage& Message) {
    // A drop converts with the defaults, as a run of its own.
    ConversionRun(ConversionRun::Mode::Drop, ConversionSettings{})
        .ConvertDroppedFiles(reinterpret_cast<platform::HDROP>(Message.WParam));
}
