// The main of the test programs that run plug-ins in the decoder process as well as in their
// own: started as a decoder, the program is one, as the converter itself is.
#include "platform/Worker.h"
#include "spi/DecoderProcess.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (platform::IsDecoderProcess(argc, argv)) return RunDecoderProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
