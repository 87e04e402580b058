/* Window support that turns every caller away, as a module left over from another build of
   the program does: its entry point answers null. */
#include <stddef.h>

void* PelloriaCreateNativeBackend(int version, const char* programName);

void* PelloriaCreateNativeBackend(int version, const char* programName) {
    (void)version;
    (void)programName;
    return NULL;
}
