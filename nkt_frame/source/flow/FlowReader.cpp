#include "flow/FlowReader.h"

namespace varno_nkt {

CFlowReader::CFlowReader() : m_pFlow(nullptr), m_nCommPhaseNo(0), m_nNextId(0) {}

int CFlowReader::AttachFlow(CReadOnlyFlow* flow, int startId) {
    m_pFlow = flow;
    m_nCommPhaseNo = flow != nullptr ? flow->GetCommPhaseNo() : 0;
    m_nNextId = startId;
    return 0;
}

bool CFlowReader::GetNext(CPackage* package, bool zeroCopy) {
    if (m_pFlow == nullptr || package == nullptr) {
        return false;
    }
    int16_t phase = m_pFlow->GetCommPhaseNo();
    if (phase != m_nCommPhaseNo) {
        m_nNextId = 0;
        m_nCommPhaseNo = phase;
    }
    if (m_nNextId >= m_pFlow->GetCount()) {
        return false;
    }

    int length;
    if (zeroCopy) {
        void* address = nullptr;
        length = m_pFlow->GetAddress(m_nNextId, &address);
        if (length < 0) {
            return false;
        }
        package->AttachData(static_cast<char*>(address), length);
    } else {
        // A package without a window has nowhere to take the copy.
        if (package->Address() == nullptr) {
            return false;
        }
        length = m_pFlow->GetCopy(m_nNextId, package->Address(), package->Length());
        if (length < 0) {
            return false;
        }
        package->Truncate(length);
    }
    ++m_nNextId;
    // Sets the package's header fields; whether the message is well formed is not this
    // reader's concern.
    package->ValidPackage();
    return true;
}

} // namespace varno_nkt
