#include "korvuserapi/LibraryThreads.h"

#include "platform/OsThread.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace {

using TAsk = CLibraryThreads::TAsk;
using TMeet = CLibraryThreads::TMeet;

// One copy met: how to ask it. Added at a load, never taken out: neither library is ever
// unmapped (a dlclose leaves it, and whatever threads it has left, where it is), so a copy met
// stays askable, and a thread of a closed copy still in a callback is still known.
struct TMet {
    TAsk ask;
    TMet* next;
};

// Constant-initialised, so that another copy may add to it before this one's statics run. Read
// without a lock or an allocation by every Release and Join on their way in.
std::atomic<TMet*> g_met{nullptr};

// Both libraries' meet functions: a copy meets every other copy of either, its own kind under
// another name or path included.
const char* const g_meets[] = {"korvtraderapi_meet_library", "korvmduserapi_meet_library"};

bool Known(TAsk ask) {
    for (TMet* met = g_met.load(std::memory_order_acquire); met != nullptr; met = met->next) {
        if (met->ask == ask) {
            return true;
        }
    }
    return false;
}

int AddName(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<std::pair<const char*, std::vector<std::string>>*>(data);
    // The program itself has no name here; it is asked through the global names below.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' &&
        std::strcmp(info->dlpi_name, search->first) != 0) {
        search->second.emplace_back(info->dlpi_name);
    }
    return 0;
}

// Every loaded object but this copy, by the name it was loaded under: a copy loaded with
// RTLD_LOCAL is not among the global names, and a second copy of a library answers to its file's
// path only, its library name being the first copy's.
std::vector<std::string> OtherObjects(const void* own) {
    Dl_info self{};
    std::pair<const char*, std::vector<std::string>> search{"", {}};
    if (dladdr(own, &self) != 0 && self.dli_fname != nullptr) {
        search.first = self.dli_fname;
    }
    dl_iterate_phdr(AddName, &search);
    return search.second;
}

void MeetOne(void* meet, TMeet ownMeet, TAsk own) {
    if (meet != nullptr && reinterpret_cast<TMeet>(meet) != ownMeet) {
        CLibraryThreads::Met(reinterpret_cast<TMeet>(meet)(own));
    }
}

} // namespace

bool CLibraryThreads::CallerIsOwn() { return varno_nkt::COsThread::CurrentThreadIsOwn(); }

bool CLibraryThreads::CallerIsEitherLibrarys() {
    if (CallerIsOwn()) {
        return true;
    }
    for (TMet* met = g_met.load(std::memory_order_acquire); met != nullptr; met = met->next) {
        if (met->ask() != 0) {
            return true;
        }
    }
    return false;
}

bool CLibraryThreads::MeetOthers(TMeet ownMeet, TAsk own) {
    for (const std::string& name : OtherObjects(reinterpret_cast<const void*>(own))) {
        // Loaded already, so this opens nothing; an object that cannot be named so is passed by.
        void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) {
            continue;
        }
        for (const char* meet : g_meets) {
            MeetOne(dlsym(handle, meet), ownMeet, own);
        }
        dlclose(handle);
    }
    for (const char* meet : g_meets) {
        MeetOne(dlsym(RTLD_DEFAULT, meet), ownMeet, own);
    }
    // A failed look leaves its message held for this thread until it is read twice: no message
    // of ours stays for the application to find, nor memory with it.
    dlerror();
    dlerror();
    return g_met.load(std::memory_order_acquire) != nullptr;
}

void CLibraryThreads::Met(TAsk other) {
    if (other == nullptr || Known(other)) {
        return;
    }
    // Loads come one at a time (the loader serialises them); the exchange keeps a reader's walk
    // whole all the same.
    TMet* met = new TMet{other, g_met.load(std::memory_order_acquire)};
    while (!g_met.compare_exchange_weak(met->next, met, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    }
}
