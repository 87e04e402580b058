// Finding a display and loading the window-system backend for it. The Qt backend lives in
// its own module beside the program (installed: in <root>/lib/pelloria), so that a run without a
// display (batch mode on a server, the benchmarks) never maps, relocates or initialises the
// toolkit's libraries: the program itself links none of them.
#include "platform/ui/NativeControl.h"

#include "platform/Folders.h"
#include "platform/Library.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace ui {

namespace {

// A connection to the X server at `display`, or none. Qt ends the process when it cannot
// connect, so the server is asked first, through the X client library Qt itself uses. The
// connection stays open until Qt has its own: an X server that loses its last client resets,
// and would refuse Qt's connection while it does.
class XServerProbe {
public:
    explicit XServerProbe(const char* display) {
        if (display == nullptr || *display == '\0') return;
        library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
        auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
        disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
        if (connect == nullptr || hasError == nullptr || disconnect == nullptr) return;
        // xcb_connect never returns null; a failed connection is an error object.
        connection = connect(display, nullptr);
        accepted = connection != nullptr && hasError(connection) == 0;
    }
    ~XServerProbe() {
        if (connection != nullptr) disconnect(connection);
        if (library != nullptr) dlclose(library);
    }
    XServerProbe(const XServerProbe&) = delete;
    XServerProbe& operator=(const XServerProbe&) = delete;
    bool accepted = false;

private:
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    void* library = nullptr;
    void* connection = nullptr;
    Disconnect disconnect = nullptr;
};

// Whether a display can be used; `probe` keeps an X connection open when one was made.
bool DisplayAvailable(std::unique_ptr<XServerProbe>& probe) {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName != nullptr && *platformName != '\0') {
        const std::string name = platformName;
        if (name.rfind("xcb", 0) != 0) return true;
    } else {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland != nullptr && *wayland != '\0') return true;
    }
    probe = std::make_unique<XServerProbe>(std::getenv("DISPLAY"));
    return probe->accepted;
}

// The backend module from the program's own folder or, for an installed program, from the
// installed tree's library folder (platform/Folders.h); null with the reason in `why`.
std::unique_ptr<NativeBackend> LoadModule(const std::string& programName, std::string& why) {
    const std::string program = platform::GetModuleFileNameA(nullptr);
    const size_t slash = program.rfind('/');
    std::vector<std::string> places = {slash == std::string::npos ? std::string(".")
                                                                  : program.substr(0, slash)};
    const std::string installed = platform::InstalledLibraryDir();
    if (!installed.empty()) places.push_back(installed);
    std::string path;
    for (const std::string& place : places) {
        const std::string candidate = place + "/" + PELLORIA_UI_BACKEND_FILE;
        if (::access(candidate.c_str(), F_OK) == 0) {
            path = candidate;
            break;
        }
        why += (why.empty() ? "" : "; ") + candidate + ": " + std::strerror(errno);
    }
    if (path.empty()) return nullptr;
    why.clear();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : path + ": not a loadable library";
        return nullptr;
    }
    void* symbol = ::dlsym(library, kCreateNativeBackendExport);
    CreateNativeBackendFunction create = nullptr;
    static_assert(sizeof create == sizeof symbol);
    std::memcpy(&create, &symbol, sizeof create);
    NativeBackend* backend =
        create == nullptr ? nullptr : create(kNativeBackendVersion, programName.c_str());
    if (backend == nullptr) {
        why = path + (create == nullptr
                          ? ": no entry point " + std::string(kCreateNativeBackendExport)
                          : std::string(": made for another build of the program"));
        ::dlclose(library);
        return nullptr;
    }
    // The module stays loaded for the rest of the run, deliberately never closed: the
    // toolkit's libraries it brought in leave exit-time handlers that must still find their
    // code when the process ends.
    return std::unique_ptr<NativeBackend>(backend);
}

} // namespace

std::unique_ptr<NativeBackend> OpenNativeBackend(const std::string& programName) {
    std::unique_ptr<XServerProbe> probe;
    if (!DisplayAvailable(probe)) return nullptr;
    if (CreateNativeBackendFunction linked = LinkedNativeBackendFactory())
        return std::unique_ptr<NativeBackend>(linked(kNativeBackendVersion, programName.c_str()));
    std::string why;
    std::unique_ptr<NativeBackend> backend = LoadModule(programName, why);
    if (!backend) {
        std::fprintf(stderr,
                     "pelloria: the window support could not be loaded (%s); going on "
                     "without a display\n",
                     why.c_str());
        std::fflush(stderr);
    }
    // Only now, with the backend's own connection open, may the probe's go.
    return backend;
}

} // namespace ui
