// Whether the calling thread is one that either library started, in any copy of it loaded: a
// Release or a Join asks it before it waits, for a wait on such a thread may be a wait for itself
// or for a thread that waits for it. Each copy answers for its own threads through a function it
// exports, and every copy learns the others' as it loads, so that no call looks anything up.
#pragma once

extern "C" {
// Nonzero when the trading library, or the market-data library, started the calling thread.
int korvtraderapi_owns_calling_thread(void);
int korvmduserapi_owns_calling_thread(void);
typedef int (*korv_owns_calling_thread_fn)(void);
// What one copy tells another as they meet: how to ask it, and where it keeps the end of the
// wait for standard output at exit (shared by every copy, so that the wait is bounded once).
struct korv_library_copy {
    korv_owns_calling_thread_fn owns_calling_thread;
    void* output_stall;
};
// Told by the other library, as it loads, what it is; gives what this one is.
// Named apart from the meet functions of earlier builds, which passed a bare function: a copy of
// such a build loaded beside this one finds nothing to misread.
const korv_library_copy* korvtraderapi_meet_copy(const korv_library_copy* other);
const korv_library_copy* korvmduserapi_meet_copy(const korv_library_copy* other);
}

class CLibraryThreads {
public:
    using TAsk = korv_owns_calling_thread_fn;
    using TMeet = const korv_library_copy* (*)(const korv_library_copy*);

    // The copy asking answers for itself; every other copy met, of either library, through its
    // export. None looks anything up, takes a lock or allocates.
    static bool CallerIsEitherLibrarys();
    // This copy's own threads only.
    static bool CallerIsOwn();

    // When a copy loads: every copy of either library loaded already, however and from wherever
    // it was loaded, is told how to ask this one (own) through its meet function, and how to ask
    // it is kept, with the place of the wait at exit of the first. A copy loaded later does the
    // same in its turn. True when any was met.
    static bool MeetOthers(TMeet ownMeet, TAsk own);
    // Another copy, told by it when it loaded, kept once; gives this copy (own) in return.
    static const korv_library_copy* Met(const korv_library_copy* other, TAsk own);
};

// One library's side, named after it (lib): its answer for its own threads, asked by every other
// copy of either library before it waits; the meet function that a copy calls as it loads after
// this one; and, at this one's load, before any facade, the meeting with every copy loaded
// already, so that no call looks anything up.
#define KORV_LIBRARY_THREADS(lib)                                                                  \
    extern "C" __attribute__((visibility("default"))) int lib##_owns_calling_thread(void) {        \
        return CLibraryThreads::CallerIsOwn() ? 1 : 0;                                             \
    }                                                                                              \
    extern "C" __attribute__((visibility("default")))                                              \
    const korv_library_copy* lib##_meet_copy(const korv_library_copy* other) {                  \
        return CLibraryThreads::Met(other, &lib##_owns_calling_thread);                            \
    }                                                                                              \
    namespace {                                                                                    \
    [[maybe_unused]] const bool g_metOthers =                                                      \
        CLibraryThreads::MeetOthers(&lib##_meet_copy, &lib##_owns_calling_thread);              \
    }
