#include "event/Thread.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/ForkRenewal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <pthread.h>

namespace varno_nkt {

namespace {

// No one sets the prefix, so named threads are displayed as ".name".
const char g_namePrefix[CThread::NAME_SIZE] = "";

// Nothing hands out table entries; a thread holding one clears it when destroyed.
CThread* g_tableThreads[CThread::THREAD_TABLE_SIZE];
uint32_t g_tableIds[CThread::THREAD_TABLE_SIZE];

// The system keeps 15 characters: the start of the display name and the thread's id, for whoever
// reads the threads of the process. Nothing decides by it: the application may rename a thread.
void SystemName(const char* display, uint32_t id, char (&name)[16]) {
    snprintf(name, sizeof name, "%.7s/%u", display, static_cast<unsigned>(id % 10000000u));
}

CMutex*& TableMutex() {
    static CMutex* mutex = new CMutex;
    return mutex;
}

} // namespace

CMutex& ThreadTableMutex() { return *TableMutex(); }

void RenewThreadTableInForkChild() { ReplaceInForkChild(TableMutex()); }

CThread::CThread() : m_IDThread(0), m_szName{}, m_nThreadIndex(-1) {}

CThread::~CThread() {
    if (m_hThread.IsStarted() && !m_hThread.IsJoined()) {
        m_hThread.Detach();
    }
    PrintLine(text::kThreadCloseLine);
    if (m_nThreadIndex >= 0 && m_nThreadIndex < THREAD_TABLE_SIZE) {
        CLockGuard hold(ThreadTableMutex());
        g_tableThreads[m_nThreadIndex] = nullptr;
        g_tableIds[m_nThreadIndex] = 0;
    }
}

bool CThread::Create() {
    if (m_hThread.IsStarted()) {
        return true;
    }
    uint32_t id = 0;
    if (!m_hThread.Start(StartInThread, this, id)) {
        return false;
    }
    m_IDThread.store(id, std::memory_order_relaxed);
    return true;
}

bool CThread::InitInstance() { return true; }

void CThread::ExitInstance() {}

bool CThread::Join() {
    if (!m_hThread.IsStarted()) {
        return true;
    }
    return !m_hThread.Join();
}

bool CThread::IsCurrentThread() const {
    return COsThread::CurrentThreadId() == m_IDThread.load(std::memory_order_relaxed);
}

void CThread::SetName(const char* name) {
    snprintf(m_szName, sizeof m_szName, "%s", name != nullptr ? name : "");
}

void CThread::StartInThread(void* self) noexcept {
    CThread* thread = static_cast<CThread*>(self);
    // Known before any virtual runs, so IsCurrentThread holds from InitInstance on.
    uint32_t id = COsThread::CurrentThreadId();
    thread->m_IDThread.store(id, std::memory_order_relaxed);

    char display[2 * NAME_SIZE];
    if (thread->m_szName[0] != '\0') {
        snprintf(display, sizeof display, "%s.%s", g_namePrefix, thread->m_szName);
    } else {
        snprintf(display, sizeof display, "%s", g_namePrefix);
    }
    char systemName[16];
    SystemName(display, id, systemName);
    pthread_setname_np(pthread_self(), systemName);
    PrintLine(text::kThreadStartLine, static_cast<long>(id), display);
    CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame", text::kThreadStartReport,
                                     "varno_nkt::CThread::StartInThread", COsThread::ProcessId(),
                                     static_cast<long>(id), display);

    // Memory that runs out ends this thread with a line, not the host process (a loop counts
    // itself stopped as its Run unwinds). Any other exception, such as one that an application's
    // callback let escape, ends the process as it would on any thread.
    try {
        if (thread->InitInstance()) {
            thread->Run();
        }
    } catch (const std::bad_alloc&) {
        NKT_RUNTIME_ERROR(text::kThreadUncaught);
    }
    thread->ExitInstance();
}

} // namespace varno_nkt
