// Things the monitor can look at, and the process-wide registry of them.
#pragma once

namespace varno_nkt {

class CEventMonitor;

class IMonitorIndex {
public:
    virtual ~IMonitorIndex() = default;
    virtual void Monitor(CEventMonitor* monitor) = 0;
};

class CMonitorIndex : public IMonitorIndex {
public:
    // The first one made creates the registry and its critical section.
    CMonitorIndex();
    // Leaves the registry.
    ~CMonitorIndex() override;
    CMonitorIndex(const CMonitorIndex&) = delete;
    CMonitorIndex& operator=(const CMonitorIndex&) = delete;

    // In a fork child: a fresh registry, for a thread of the parent may have held the old one's
    // critical section. Nothing enters the registry, so nothing is lost with the old one.
    static void RenewInForkChild();
};

} // namespace varno_nkt
