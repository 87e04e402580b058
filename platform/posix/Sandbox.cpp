// The decoder process's confinement on Linux. Once its plug-ins are loaded, and before it
// sees the first byte of a file, the process can no longer change anything on disk, reach
// the network, start a program or another process, look into or signal another process, or
// lift its own limits. A seccomp filter says so call by call and ends the process at the
// first forbidden one (the host reads SIGSYS as "tried something the decoder sandbox
// forbids"); Landlock, where the kernel has it, makes the whole file system read-only on top.
//
// The filter allows everything else: decoders start threads, map memory and read files of
// their own (libheif its codec libraries), and the sanitizer runtime needs its own calls;
// a list of what is allowed would break them with every new library version.
#include "platform/Worker.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

// Each call here ends the process whatever its arguments.
constexpr int kForbidden[] = {
    // files changed, made, removed or renamed
    SCMP_SYS(creat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(rmdir), SCMP_SYS(unlink),
    SCMP_SYS(unlinkat), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
    SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(mknod),
    SCMP_SYS(mknodat), SCMP_SYS(truncate), SCMP_SYS(chmod), SCMP_SYS(fchmod),
    SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat),
    SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat),
    SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr),
    SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    // the system's state
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
    SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(reboot), SCMP_SYS(acct), SCMP_SYS(quotactl),
    SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
    SCMP_SYS(kexec_load), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(setrlimit),
    SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl), SCMP_SYS(add_key),
    SCMP_SYS(request_key), SCMP_SYS(fanotify_init),
    // the network
    SCMP_SYS(socket), SCMP_SYS(socketpair),
    // programs, processes and other processes' memory
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(tkill),
    SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal), SCMP_SYS(pidfd_getfd),
    // calls whose own submissions the filter never sees
    SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
};

bool Add(scmp_filter_ctx filter, uint32_t action, int call, unsigned count = 0,
         scmp_arg_cmp compare = {}) {
    const int result = count == 0 ? seccomp_rule_add(filter, action, call, 0)
                                  : seccomp_rule_add(filter, action, call, 1, compare);
    // A call this system does not have cannot be made either.
    return result == 0 || result == -EDOM || result == -EFAULT;
}

// libseccomp's SCMP_CMP/SCMP_A0 macros are C compound literals, which C++ compilers other
// than GCC refuse under -Wpedantic; the same record made as C++.
scmp_arg_cmp Compare(unsigned argument, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{argument, op, a, b};
}

bool InstallFilter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return false;
    const uint32_t kill = SCMP_ACT_KILL_PROCESS;
    bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1) == 0;
    for (const int call : kForbidden)
        ok = ok && Add(filter, kill, call);
    // Opened for writing, created or truncated: in open()'s and openat()'s flags.
    for (const auto& [call, arg] : {std::pair{SCMP_SYS(open), 1u}, std::pair{SCMP_SYS(openat), 2u}})
        for (const auto& [mask, value] :
             {std::pair<scmp_datum_t, scmp_datum_t>{O_ACCMODE, O_WRONLY}, {O_ACCMODE, O_RDWR},
              {O_CREAT, O_CREAT}, {O_TRUNC, O_TRUNC}})
            ok = ok && Add(filter, kill, call, 1, Compare(arg, SCMP_CMP_MASKED_EQ, mask, value));
    // openat2 and clone3 hand their flags over in memory the filter cannot read: refused as
    // missing, so that the C library falls back to openat and clone.
    ok = ok && Add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
    ok = ok && Add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    // Threads, yes; new processes, no.
    ok = ok && Add(filter, kill, SCMP_SYS(clone), 1,
                   Compare(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // Signals to itself only (abort() and the sanitizer runtime raise their own).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    for (const int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo),
                           SCMP_SYS(rt_tgsigqueueinfo)})
        ok = ok && Add(filter, kill, call, 1, Compare(0, SCMP_CMP_NE, self));
    // Its limits may be read, not changed.
    ok = ok && Add(filter, kill, SCMP_SYS(prlimit64), 1, Compare(2, SCMP_CMP_NE, 0));
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

// The file system read-only: every access that writes, makes or removes is handled by the
// ruleset, and no rule allows one anywhere. False when the kernel has no Landlock.
bool RestrictFileSystem() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                               LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
        LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
        LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
        LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
        LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2) attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
#endif
    const long ruleset =
        ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0) return false;
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(static_cast<int>(ruleset));
    return restricted;
}

} // namespace

bool ConfineDecoderProcess(std::string& notes) {
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker stops the process's threads through a tracing process of its own,
    // which the filter forbids: it checks once here, with the plug-ins loaded, and no more
    // (not at the process's end, nor after a plug-in calls exit()).
    __lsan_do_leak_check();
#endif
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (!RestrictFileSystem()) notes += "the kernel has no Landlock; ";
    return InstallFilter();
}

} // namespace platform
