#include "korvuserapi/LibraryThreads.h"

#include "platform/OsThread.h"

#include <atomic>

#include <dlfcn.h>

namespace {

using TAsk = CLibraryThreads::TAsk;
using TMeet = TAsk (*)(TAsk);

// Constant-initialised, so that the other library may set it before this one's statics run.
// Neither library is ever unmapped, so a function kept stays there.
std::atomic<TAsk> g_other{nullptr};

struct TLibraryName {
    const char* soname;
    const char* meet;
};

const TLibraryName g_names[] = {
    {"libkorvtraderapi.so." KORV_LIBRARY_SOVERSION, "korvtraderapi_meet_library"},
    {"libkorvmduserapi.so." KORV_LIBRARY_SOVERSION, "korvmduserapi_meet_library"},
};

void* Find(const char* soname, const char* symbol) {
    // By its name, for a library loaded with RTLD_LOCAL is not among the global symbols.
    void* found = nullptr;
    if (void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD)) {
        found = dlsym(handle, symbol);
        dlclose(handle);
    }
    if (found == nullptr) {
        found = dlsym(RTLD_DEFAULT, symbol);
    }
    if (found == nullptr) {
        // A failed look leaves its message held for this thread until it is read twice: no
        // message of ours stays for the application to find, nor memory with it.
        dlerror();
        dlerror();
    }
    return found;
}

} // namespace

bool CLibraryThreads::CallerIsOwn() { return varno_nkt::COsThread::CurrentThreadIsOwn(); }

bool CLibraryThreads::CallerIsEitherLibrarys() {
    if (CallerIsOwn()) {
        return true;
    }
    const TAsk other = g_other.load(std::memory_order_acquire);
    return other != nullptr && other() != 0;
}

bool CLibraryThreads::MeetOther(ELibrary other, TAsk own) {
    const TLibraryName& name = g_names[other == ELibrary::kTrading ? 0 : 1];
    const auto meet = reinterpret_cast<TMeet>(Find(name.soname, name.meet));
    if (meet == nullptr) {
        // Not loaded yet, or not at all: it meets this one when it loads.
        return false;
    }
    Met(meet(own));
    return true;
}

void CLibraryThreads::Met(TAsk other) {
    if (other != nullptr) {
        g_other.store(other, std::memory_order_release);
    }
}
