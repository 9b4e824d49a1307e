#include "korvuserapi/LibraryThreads.h"

#include "event/OutputQueue.h"
#include "platform/OsThread.h"

#include <algorithm>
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
const char* const g_meets[] = {"korvtraderapi_meet_copy", "korvmduserapi_meet_copy"};

// What this copy tells the others, filled as it meets them (loads come one at a time).
korv_library_copy g_self{nullptr, nullptr};

bool Known(TAsk ask) {
    for (TMet* met = g_met.load(std::memory_order_acquire); met != nullptr; met = met->next) {
        if (met->ask == ask) {
            return true;
        }
    }
    return false;
}

// The library name an object was linked with, read from its dynamic section; empty without one.
// A copy under another path or file name keeps its library's.
const char* LibraryName(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) {
            continue;
        }
        const auto* dyn =
            reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        ElfW(Addr) strings = 0;
        ElfW(Addr) name = 0;
        bool named = false;
        for (; dyn->d_tag != DT_NULL; dyn++) {
            if (dyn->d_tag == DT_STRTAB) {
                strings = dyn->d_un.d_ptr;
            } else if (dyn->d_tag == DT_SONAME) {
                name = dyn->d_un.d_val;
                named = true;
            }
        }
        if (!named || strings == 0) {
            return "";
        }
        // The loader moves the table's address by the object's base, unless the section is
        // read-only.
        if (strings < info->dlpi_addr) {
            strings += info->dlpi_addr;
        }
        return reinterpret_cast<const char*>(strings + name);
    }
    return "";
}

int AddName(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<std::pair<const char*, std::vector<std::string>>*>(data);
    // Only copies of the two libraries are opened by name: opening any other object would
    // have the loader build what it keeps for an object opened so, for nothing.
    const char* library = LibraryName(info);
    const bool ours = std::strncmp(library, "libkorvtraderapi.so", 19) == 0 ||
                      std::strncmp(library, "libkorvmduserapi.so", 19) == 0;
    // The program itself has no name here; it is asked through the global names.
    if (ours && info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' &&
        std::strcmp(info->dlpi_name, search->first) != 0) {
        search->second.emplace_back(info->dlpi_name);
    }
    return 0;
}

std::vector<std::string> OtherObjects(const void* own) {
    Dl_info self{};
    std::pair<const char*, std::vector<std::string>> search{"", {}};
    if (dladdr(own, &self) != 0 && self.dli_fname != nullptr) {
        search.first = self.dli_fname;
    }
    dl_iterate_phdr(AddName, &search);
    return search.second;
}

const korv_library_copy* Self(TAsk own) {
    g_self.owns_calling_thread = own;
    g_self.output_stall = varno_nkt::SharedOutputStall();
    return &g_self;
}

void KeepAsk(TAsk other) {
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

void MeetOne(void* meet, TMeet ownMeet, TAsk own) {
    if (meet == nullptr || reinterpret_cast<TMeet>(meet) == ownMeet) {
        return;
    }
    const korv_library_copy* other = reinterpret_cast<TMeet>(meet)(Self(own));
    if (other != nullptr) {
        KeepAsk(other->owns_calling_thread);
        // The copy met was here first: its wait at exit is the process's.
        varno_nkt::ShareOutputStall(static_cast<std::atomic<int64_t>*>(other->output_stall));
    }
}

} // namespace

bool CLibraryThreads::CallerIsOwn() {
    return varno_nkt::COsThread::CurrentThreadIsOwn();
}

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
    // The copies among the global names first, without opening them: a copy the program was
    // linked with may not have run its own load-time work yet, which an open would start here.
    std::vector<std::string> global;
    for (const char* meet : g_meets) {
        void* found = dlsym(RTLD_DEFAULT, meet);
        Dl_info where{};
        if (found != nullptr && dladdr(found, &where) != 0 && where.dli_fname != nullptr) {
            global.emplace_back(where.dli_fname);
        }
        MeetOne(found, ownMeet, own);
    }
    for (const std::string& name : OtherObjects(reinterpret_cast<const void*>(own))) {
        if (std::find(global.begin(), global.end(), name) != global.end()) {
            continue;
        }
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
    // A failed look leaves its message held for this thread until it is read twice: no message
    // of ours stays for the application to find, nor memory with it.
    dlerror();
    dlerror();
    return g_met.load(std::memory_order_acquire) != nullptr;
}

const korv_library_copy* CLibraryThreads::Met(const korv_library_copy* other, TAsk own) {
    if (other != nullptr) {
        KeepAsk(other->owns_calling_thread);
    }
    return Self(own);
}
