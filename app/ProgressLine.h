// The progress of a batch run on a terminal: one line on standard error that rewrites itself
// ("3/12 files, photo.jpg 45%, 2.1 MB/s"): the files done of the total, the current file's
// percent from the graphics' progress events, and the rate of the sources read. It appears
// only once the run has taken more than a second, so that a quick run leaves no trace, and
// it is wiped before any other line is written and when the run ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class ProgressLine {
public:
    // Nothing is ever written when `enabled` is false. `clock` gives steady seconds.
    ProgressLine(std::FILE* stream, bool enabled, std::function<double()> clock);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Start(int totalFiles);
    void StartFile(const std::string& name, int64_t bytes);
    void FilePercent(int percent);
    void EndFile();
    // Wipes the line, before something else is written; the next update draws it again.
    void Clear();

private:
    void Update(bool force);

    std::FILE* FStream;
    bool FEnabled;
    std::function<double()> FClock;
    double FStart = 0;
    double FLastDraw = -1;
    int FTotal = 0;
    int FDone = 0;
    int FPercent = 0;
    std::string FName;
    int64_t FBytes = 0;
    int64_t FBytesDone = 0;
    size_t FShown = 0; // the length of the line on the terminal; 0 when none is
};
