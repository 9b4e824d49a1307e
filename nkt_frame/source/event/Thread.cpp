#include "event/Thread.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <pthread.h>

namespace varno_nkt {

namespace {

// The bytes of text that fit in max, not ending inside a UTF-8 sequence, so that a cut name
// shows no broken character.
int WholeCharacters(const char* text, size_t max) {
    size_t cut = strnlen(text, max + 1);
    if (cut > max) {
        cut = max;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
    }
    return static_cast<int>(cut);
}

// The system keeps 15 characters: the start of the display name and the thread's id, for whoever
// reads the threads of the process. Nothing decides by it: the application may rename a thread.
void SystemName(const char* display, uint32_t id, char (&name)[16]) {
    snprintf(name, sizeof name, "%.*s/%u", WholeCharacters(display, 7), display,
             static_cast<unsigned>(id % 10000000u));
}

} // namespace

CThread::CThread() : m_IDThread(0), m_szName{} {}

CThread::~CThread() {
    if (m_hThread.IsStarted() && !m_hThread.IsJoined()) {
        m_hThread.Detach();
    }
    PrintLine(text::kThreadCloseLine);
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
    const char* given = name != nullptr ? name : "";
    snprintf(m_szName, sizeof m_szName, "%.*s", WholeCharacters(given, NAME_SIZE - 1), given);
}

void CThread::StartInThread(void* self) noexcept {
    CThread* thread = static_cast<CThread*>(self);
    // Known before any virtual runs, so IsCurrentThread holds from InitInstance on.
    uint32_t id = COsThread::CurrentThreadId();
    thread->m_IDThread.store(id, std::memory_order_relaxed);

    // Named threads are shown as ".name": the prefix before the dot is empty.
    char display[NAME_SIZE + 1] = "";
    if (thread->m_szName[0] != '\0') {
        snprintf(display, sizeof display, ".%s", thread->m_szName);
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
