// The conversion driver: the command-line options, the existence test, the long-name
// expansion, and ConvertFile, which turns one image file into a PNG file beside it. The
// form's creation and dropped-files handlers run it in batch and drop mode.
#pragma once

#include "platform/DragDrop.h"

#include <cstdint>
#include <string>
#include <vector>

// Written only while the command line is read, read only by ConvertFile.
extern bool DeleteGifSource;
extern bool DeleteAnySource;
extern uint8_t
    CompressionOption;          // the PNG image's Compression: 0 none, 1 default, 2 fastest, 3 best
extern uint8_t InterlaceOption; // 1: Adam7

// Set by ConvertFile when a file could not be converted; the program's exit status.
extern bool ConversionFailed;

// Sets the option a switch names ("/g", "/d", "/c0".."/c3", "/i", in any letter case) and
// says whether the argument was one.
bool ApplySwitch(const std::string& argument);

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

// Converts one file into "<name>.png" beside it; reports its own failure (a beep, then
// "<name> は処理できませんでした." with the reason) and never passes one on. ".png" sources
// are left alone. The target must be missing or a regular file that may be written, not
// the source itself, and not written earlier in the same run; otherwise nothing is read or
// written. A source whose pixels were not all read is converted, kept whatever the switches
// say, and reported as a failure.
void ConvertFile(const std::string& fileName);

// Starts a run (one batch, or one drop): forgets the targets the previous run wrote.
void BeginConversionRun();

// Batch mode, one run: switches first, then every other argument that names a file, in
// order, each by its ReadingOf. An argument that names nothing at all is said on standard error
// ("<name>: no such file") and counts as a failure, unless it has the form of a switch ("/x": a
// slash and no other), which is an unknown switch and passes without a word.
void ConvertArguments(const std::vector<std::string>& arguments);

// Drop mode, one run: every dropped name that names a file, in the drop's order, each taken
// whole whatever its length; releases the drop.
void ConvertDroppedFiles(platform::HDROP drop);
