// The plug-ins' decoder process, the host's side and the decoder's. The host starts it the
// first time it loads a plug-in, has it load every plug-in the search finds (the objects the
// host keeps stand in for them, spi/SPIBinding.h) and sends it each plug-in call
// (spi/PluginCall.h) with the file's bytes in shared memory; the decoder answers with the
// plug-in's result and the blocks it handed back, copied into the shared memory and freed
// there. When the decoder crashes, ends, hangs past PELLORIA_DECODE_TIMEOUT or grows past
// PELLORIA_DECODE_MEMORY, the call that was running fails with a reason naming the plug-in,
// and the next call starts a fresh decoder, which loads the same plug-ins again.
#pragma once

#include "spi/PluginCall.h"
#include "spi/SPIBinding.h"

#include <cstdint>
#include <memory>
#include <string>

// Loads the plug-in in the decoder process and builds its stand-in; null when it cannot be
// loaded there (or it brought the decoder down while it was loaded, which standard error
// says); the decoder's ESPIInvalidAPI is raised here.
std::unique_ptr<TSPI> LoadInDecoderProcess(const std::string& fileName);

// Runs the call in the decoder process.
TPluginReply CallInDecoderProcess(const TPluginRequest& request);

// Ends the decoder process, if one runs (at the program's end).
void StopDecoderProcess();

// The time limit of one plug-in call, in milliseconds (PELLORIA_DECODE_TIMEOUT, seconds,
// default 120; 0: none, given as -1).
int64_t DecodeTimeLimit();
// The memory a call may take for a file of `fileBytes` bytes (PELLORIA_DECODE_MEMORY, MiB;
// by default what the picture-size rule lets such a file expand to, at least 1 GiB).
int64_t DecodeMemoryLimit(int64_t fileBytes);

// The decoder process's own body: serves the host's requests until the host closes the
// pipe. Returns the process's exit status.
int RunDecoderProcess();
