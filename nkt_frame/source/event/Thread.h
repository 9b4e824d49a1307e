// The framework's thread object: one operating-system thread whose body is Run, framed by
// InitInstance and ExitInstance. Reactors and the event dispatcher derive from it.
#pragma once

#include "platform/OsThread.h"

#include <atomic>
#include <cstdint>

namespace varno_nkt {

class CThread {
public:
    // What the system keeps of a thread's name, the terminator included.
    enum { NAME_SIZE = 16 };

    CThread();
    // Does not stop or wait for the thread: owners stop it and join first.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread; true and nothing more when it was started before.
    virtual bool Create();
    // Runs first on the new thread; Run follows only when it returns true.
    virtual bool InitInstance();
    // Runs last on the new thread, whatever InitInstance returned.
    virtual void ExitInstance();
    virtual void Run() = 0;

    // Waits for the thread to end: false after a normal end, true when there is no thread or the
    // wait failed.
    bool Join();
    bool IsCurrentThread() const;
    // At most NAME_SIZE - 1 bytes are kept, never part of a character.
    void SetName(const char* name);
    const char* GetName() const { return m_szName; }
    uint32_t GetThreadId() const { return m_IDThread.load(std::memory_order_relaxed); }

private:
    // noexcept: an exception other than memory running out ends the process here, unwound no
    // further.
    static void StartInThread(void* self) noexcept;

    COsThread m_hThread;
    // Written by the owner and the new thread, read by any thread.
    std::atomic<uint32_t> m_IDThread;
    char m_szName[NAME_SIZE];
};

} // namespace varno_nkt
