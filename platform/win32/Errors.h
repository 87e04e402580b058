// Windows errors as the program's reasons. Callers read a failure's reason from errno on every
// system: a Windows error travels there as the C library's own number where the systems
// agree (a missing file, access denied, a full disk, a name too long), and otherwise as a
// number of ours that SystemErrorText (platform/Files.h) turns into the error's own English
// text, rather than one "Input/output error" for all of them.
#pragma once

namespace platform::win32 {

int ErrnoOf(unsigned long error);

} // namespace platform::win32
