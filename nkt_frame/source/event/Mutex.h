// The framework's locks: the lock interface, its mutex, the critical section beside registries
// and loggers, and scoped holders for both. All may be taken again by the thread that holds them.
#pragma once

#include "platform/OsMutex.h"

namespace varno_nkt {

class CBaseLock {
public:
    virtual ~CBaseLock() = default;
    virtual int Lock() = 0;
    virtual bool UnLock() = 0;
};

class CMutex : public CBaseLock {
public:
    CMutex() = default;
    ~CMutex() override;
    // Waits without a time limit; 0 when acquired.
    int Lock() override;
    // True when acquired without waiting.
    bool TryLock();
    bool UnLock() override;

private:
    COsMutex m_mutex;
};

class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    COsMutex m_mutex;
};

class CLockGuard {
public:
    explicit CLockGuard(CBaseLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.UnLock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CBaseLock& m_lock;
};

class CCriticalSectionGuard {
public:
    explicit CCriticalSectionGuard(CCriticalSection& section) : m_section(section) {
        m_section.Enter();
    }
    ~CCriticalSectionGuard() { m_section.Leave(); }
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

private:
    CCriticalSection& m_section;
};

} // namespace varno_nkt
