// The system's own header for the Win32 side of the platform layer, with the parts of it we
// do not want kept out: no min and max macros, no rarely used services. Only the sources in
// this folder and in platform/ui/win32/ include it; every header of the platform layer is
// included before it, because the system header defines many of the names those headers
// declare (ERROR_SUCCESS, MB_OK, WM_DROPFILES, ...) as macros.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Names of our own that the system header makes into macros of its A and W calls.
#undef CreateWindow
#undef DrawText
#undef MessageBox
