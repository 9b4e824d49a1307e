// A reader's position in a flow: the next message to read, within the flow's communication phase.
#pragma once

#include <cstdint>

namespace varno_nkt {

class CPackage;
class CReadOnlyFlow;

class CFlowReader {
public:
    CFlowReader();
    virtual ~CFlowReader();

    // Reads flow from startId on, in the flow's present phase; returns 0.
    int AttachFlow(CReadOnlyFlow* flow, int startId);
    // Puts the next message into package: copied into its window (cut to the message), or with
    // zeroCopy the window is laid over the flow's own memory. False when there is none yet.
    bool GetNext(CPackage* package, bool zeroCopy);

    void SetId(int id) { m_nNextId = id; }
    int GetId() const { return m_nNextId; }
    CReadOnlyFlow* GetFlow() const { return m_pFlow; }

private:
    CReadOnlyFlow* m_pFlow;
    int16_t m_nCommPhaseNo;
    int m_nNextId;
};

} // namespace varno_nkt
