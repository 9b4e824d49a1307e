// A package: a window over a shared, reference-counted byte buffer, with room in front of the window
// so that each protocol layer can prepend or strip its header without copying.
#pragma once

#include <cstdint>
#include <cstring>

namespace varno_nkt {

class CPackage;

// The memory block behind one or more packages. Only CPackage creates and shares it.
class CPackageBuffer {
public:
    char* Data() const { return m_pData; }
    int Length() const { return m_nLength; }
    int GetRefCount() const { return m_nRefCount; }

private:
    friend class CPackage;

    // Takes ownership of a zero-filled block of length bytes.
    CPackageBuffer(char* data, int length);
    virtual ~CPackageBuffer();
    CPackageBuffer(const CPackageBuffer&) = delete;
    CPackageBuffer& operator=(const CPackageBuffer&) = delete;

    void AddRef() { m_nRefCount++; }
    // Drops one reference and destroys the buffer when none is left.
    void DecRef();

    char* m_pData;
    int m_nLength;
    int m_nRefCount;
    bool m_bOwnsData;
};

class CPackage {
public:
    CPackage();

    // The upper protocol layer that the content belongs to.
    virtual int GetActiveID();
    // Total length of the package in the window when complete, -1 when more bytes are needed,
    // another negative value when malformed.
    virtual int ValidPackage();
    // Completes the layer's header before sending.
    virtual int MakePackage();
    virtual ~CPackage();

    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // A fresh zero-filled buffer of size + reserve bytes; the empty window sits at its very end.
    void ConstructAllocate(int size, int reserve);
    // Window over the whole body behind the header reserve; returns the new head.
    char* OpenBody() {
        if (m_pPackageBuffer == nullptr) {
            return nullptr;
        }
        char* data = m_pPackageBuffer->Data();
        int length = m_pPackageBuffer->Length();
        m_pHead = data + (m_nReserve < length ? m_nReserve : length);
        m_pTail = m_pLimit = data + length;
        return m_pHead;
    }
    void Truncate(int len) {
        // A negative length would put the tail in front of the head.
        if (len >= 0 && len < Length()) {
            m_pTail = m_pHead + len;
        }
    }
    // Header room in front of the window; null when there is none.
    char* Push(int len) {
        if (len <= 0 || m_pPackageBuffer == nullptr) {
            return nullptr;
        }
        // Compared as addresses: a window attached to foreign memory has no room in this buffer.
        uintptr_t start = reinterpret_cast<uintptr_t>(m_pPackageBuffer->Data());
        uintptr_t end = start + static_cast<uintptr_t>(m_pPackageBuffer->Length());
        uintptr_t head = reinterpret_cast<uintptr_t>(m_pHead);
        if (head < start || head > end || head - start < static_cast<uintptr_t>(len)) {
            return nullptr;
        }
        m_pHead -= len;
        return m_pHead;
    }
    // Consumes len bytes from the front; returns the old head, or null when too few are there.
    char* Pop(int len) {
        // A negative length would move the head back over bytes already consumed.
        if (len < 0 || Length() < len) {
            return nullptr;
        }
        char* old = m_pHead;
        m_pHead += len;
        return old;
    }
    bool AppendData(const char* data, int len) {
        if (len < 0 || m_pLimit - m_pTail < len) {
            return false;
        }
        if (len > 0) {
            memcpy(m_pTail, data, static_cast<size_t>(len));
            m_pTail += len;
        }
        return true;
    }
    void ShareBuffer(CPackage* other);
    void ReleaseBuffer();
    // Window over memory the package does not own.
    void AttachData(char* data, int len);
    // Drops one package reference and deletes the package when none is left.
    void Release();

    char* Address() const { return m_pHead; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    char* GetTail() const { return m_pTail; }
    char* GetLimit() const { return m_pLimit; }
    CPackageBuffer* GetPackageBuffer() const { return m_pPackageBuffer; }
    int GetReserve() const { return m_nReserve; }
    int GetValidHeaderLength() const { return m_nValidHeaderLength; }

protected:
    CPackageBuffer* m_pPackageBuffer;
    char* m_pHead;
    char* m_pTail;
    char* m_pLimit;
    int m_nRefCount;
    int m_nReserve;
    int m_nValidHeaderLength;
};

} // namespace varno_nkt
