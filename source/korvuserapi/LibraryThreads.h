// Whether the calling thread is one that either library started: a Release or a Join asks it
// before it waits, for a wait on such a thread may be a wait for itself or for a thread that
// waits for it. Each library answers for its own threads through a function it exports, and the
// two learn each other's when the second of them loads, so that no call looks anything up.
#pragma once

extern "C" {
// Nonzero when the trading library, or the market-data library, started the calling thread.
int korvtraderapi_owns_calling_thread(void);
int korvmduserapi_owns_calling_thread(void);
// Told by the other library, as it loads, how to ask it; gives how to ask this one.
typedef int (*korv_owns_calling_thread_fn)(void);
korv_owns_calling_thread_fn korvtraderapi_meet_library(korv_owns_calling_thread_fn other);
korv_owns_calling_thread_fn korvmduserapi_meet_library(korv_owns_calling_thread_fn other);
}

class CLibraryThreads {
public:
    using TAsk = korv_owns_calling_thread_fn;
    enum class ELibrary { kTrading, kMarketData };

    // The copy asking answers for itself; the other library, once the two have met, through its
    // export. Neither looks anything up.
    static bool CallerIsEitherLibrarys();
    // This copy's own threads only.
    static bool CallerIsOwn();

    // When a library loads: when the other one is loaded already, however it was loaded, it is
    // told how to ask this one (own) through its meet function, and how to ask it is kept. A
    // library loaded later does the same in its turn. True when they met.
    static bool MeetOther(ELibrary other, TAsk own);
    // The other library's answer, told by it when it loaded.
    static void Met(TAsk other);
};

// One library's side, named after it (lib): its answer for its own threads, asked by the other
// library, which may be another copy of the same code, before it waits; the meet function that
// the other calls as it loads after this one; and, at this one's load, before any facade, the
// meeting with the other when that one is loaded already, so that no call looks anything up.
#define KORV_LIBRARY_THREADS(lib, other)                                                       \
    extern "C" __attribute__((visibility("default"))) int lib##_owns_calling_thread(void) {     \
        return CLibraryThreads::CallerIsOwn() ? 1 : 0;                                          \
    }                                                                                           \
    extern "C" __attribute__((visibility("default"))) korv_owns_calling_thread_fn               \
        lib##_meet_library(korv_owns_calling_thread_fn ask) {                                   \
        CLibraryThreads::Met(ask);                                                              \
        return &lib##_owns_calling_thread;                                                      \
    }                                                                                           \
    namespace {                                                                                 \
    [[maybe_unused]] const bool g_metOther =                                                    \
        CLibraryThreads::MeetOther(CLibraryThreads::ELibrary::other, &lib##_owns_calling_thread); \
    }
