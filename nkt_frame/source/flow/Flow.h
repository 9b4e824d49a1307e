// Flows: ordered sequences of messages addressed by position (0, 1, 2, ...) within a
// communication phase. CReadOnlyFlow is what readers see; CFlow adds the writing side.
#pragma once

#include <cstdint>

namespace varno_nkt {

class CReadOnlyFlow {
public:
    CReadOnlyFlow() = default;
    virtual ~CReadOnlyFlow();

    // Number of messages; ids run from 0 to GetCount() - 1.
    virtual int GetCount() = 0;
    virtual int16_t GetCommPhaseNo() = 0;
    // Length of message id with its address in *address; negative when it is not available.
    virtual int GetAddress(int id, void** address) = 0;
    // Copies message id into buffer and returns its length; negative when it is not available.
    virtual int GetCopy(int id, void* buffer, int length) = 0;
};

class CFlow : public CReadOnlyFlow {
public:
    CFlow() = default;
    ~CFlow() override;

    // A new phase number starts the sequence afresh.
    virtual void SetCommPhaseNo(int16_t commPhaseNo) = 0;
    // Keeps the first count messages.
    virtual bool Truncate(int count) = 0;
    // The new message's id, negative when refused.
    virtual int Append(const void* data, int length) = 0;
    // The address of a count the flow keeps, or null.
    virtual int* GetCountPtr() = 0;
};

} // namespace varno_nkt
