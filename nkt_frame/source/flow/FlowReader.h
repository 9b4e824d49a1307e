// A reading position in a flow: delivers its messages in order into a package, starting afresh
// when the flow's communication phase changes.
#pragma once

#include "flow/Flow.h"
#include "flow/Package.h"

#include <cstdint>

namespace varno_nkt {

class CFlowReader {
public:
    CFlowReader();
    virtual ~CFlowReader() = default;

    // The flow is not owned. Returns 0.
    int AttachFlow(CReadOnlyFlow* flow, int startId);

    // Delivers the next message into package; false when there is none (yet). The copying form
    // writes into the package's current window and cuts the window to the message. The zero-copy
    // form makes the package a window over the flow's own memory, valid only as long as the flow
    // keeps the message.
    bool GetNext(CPackage* package, bool zeroCopy);

    int GetId() const { return m_nNextId; }
    void SetId(int id) { m_nNextId = id; }

private:
    CReadOnlyFlow* m_pFlow;
    int16_t m_nCommPhaseNo;
    int m_nNextId;
};

} // namespace varno_nkt
