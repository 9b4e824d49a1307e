#include "korvuserapi/LibraryThreads.h"

#include "platform/OsThread.h"

#include <atomic>

#include <dlfcn.h>

namespace {

using TAsk = int (*)();

struct TLibrary {
    const char* soname;
    const char* symbol;
    // Kept once found: neither library is ever unmapped.
    std::atomic<TAsk> ask;
};

TLibrary g_libraries[] = {
    {"libkorvtraderapi.so." KORV_LIBRARY_SOVERSION, "korvtraderapi_owns_calling_thread", {nullptr}},
    {"libkorvmduserapi.so." KORV_LIBRARY_SOVERSION, "korvmduserapi_owns_calling_thread", {nullptr}},
};

TAsk Find(const TLibrary& library) {
    // By its name, for a library loaded with RTLD_LOCAL is not among the global symbols.
    void* found = nullptr;
    if (void* handle = dlopen(library.soname, RTLD_LAZY | RTLD_NOLOAD)) {
        found = dlsym(handle, library.symbol);
        dlclose(handle);
    }
    if (found == nullptr) {
        found = dlsym(RTLD_DEFAULT, library.symbol);
    }
    if (found == nullptr) {
        // A failed look leaves its message held for this thread until it is read twice: no
        // message of ours stays for the application to find, nor memory with it.
        dlerror();
        dlerror();
    }
    return reinterpret_cast<TAsk>(found);
}

} // namespace

bool CLibraryThreads::CallerIsOwn() { return varno_nkt::COsThread::CurrentThreadIsOwn(); }

bool CLibraryThreads::CallerIsEitherLibrarys() {
    if (CallerIsOwn()) {
        return true;
    }
    for (TLibrary& library : g_libraries) {
        TAsk ask = library.ask.load(std::memory_order_acquire);
        if (ask == nullptr) {
            // Not loaded yet, or not at all: asked again next time.
            ask = Find(library);
            library.ask.store(ask, std::memory_order_release);
        }
        if (ask != nullptr && ask() != 0) {
            return true;
        }
    }
    return false;
}
