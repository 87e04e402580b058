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

// A name passes when a search finds an entry for it that is no folder and whose last-write
// time, as local time, falls in 1980..2107.
bool PassesExistenceTest(const std::string& name);

// Rewrites each component of the path with the name the folder stores it under (a wildcard
// pattern in a component becomes its first match); relative names stay relative.
std::string ExpandLongFileName(const std::string& path);

// Converts one file; reports its own failure (beep, then "<name> は処理できませんでした.")
// and never passes one on. ".png" sources are left alone.
void ConvertFile(const std::string& fileName);

// Batch mode: switches first, then every other argument that names a file, in order.
void ConvertArguments(const std::vector<std::string>& arguments);

// Drop mode: every dropped name that names a file, in the drop's order; releases the drop.
void ConvertDroppedFiles(platform::HDROP drop);
