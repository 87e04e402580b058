/* The call record of the recording test plug-in, shared with the tests that read it. */
#ifndef PELLORIA_TEST_RECORDER_PLUGIN_H
#define PELLORIA_TEST_RECORDER_PLUGIN_H

#include <stdint.h>

typedef struct RecorderCallRecord {
    char function[16];
    int32_t length; /* -1 for IsSupported, which is given none */
    unsigned char head[2048];
    char fileName[256];
} RecorderCallRecord;

typedef int32_t (*RecorderCountFunc)(void);
typedef const RecorderCallRecord* (*RecorderCallFunc)(int32_t index);
typedef void (*RecorderResetFunc)(void);

#endif
