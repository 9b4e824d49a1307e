// Whether the calling thread is one that either library started: a Release or a Join asks it
// before it waits, for a wait on such a thread may be a wait for itself or for a thread that
// waits for it. Each library answers for its own threads through a function it exports.
#pragma once

extern "C" {
// Nonzero when the trading library, or the market-data library, started the calling thread.
int korvtraderapi_owns_calling_thread(void);
int korvmduserapi_owns_calling_thread(void);
}

class CLibraryThreads {
public:
    // The copy asking answers for itself; the other library, when it is loaded, however it was
    // loaded, is asked through its export.
    static bool CallerIsEitherLibrarys();
    // This copy's own threads only.
    static bool CallerIsOwn();
};
