/*
 * CPackageBuffer counts the packages sharing one calloc'd block and frees the block when the count
 * reaches zero. CPackage points head, tail and limit into that block. ConstructAllocate makes a
 * new buffer, ShareBuffer copies another package's window and adds a reference, and ReleaseBuffer
 * drops it. A package also has its own reference count, which Release uses.
 */
#include "flow/Package.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace varno_nkt {

CPackageBuffer::CPackageBuffer(char* data, int length)
    : m_pData(data), m_nLength(length), m_nRefCount(1), m_bOwnsData(true) {}

CPackageBuffer::~CPackageBuffer() {
    if (m_bOwnsData) {
        free(m_pData);
    }
}

// The object deletes itself, so nothing may touch the buffer after the last DecRef.
void CPackageBuffer::DecRef() {
    if (--m_nRefCount <= 0) {
        delete this;
    }
}

CPackage::CPackage()
    : m_pPackageBuffer(nullptr), m_pHead(nullptr), m_pTail(nullptr), m_pLimit(nullptr),
      m_nRefCount(1), m_nReserve(0), m_nValidHeaderLength(0) {}

CPackage::~CPackage() { ReleaseBuffer(); }

int CPackage::GetActiveID() { return 0; }

// The base layer takes the whole window as one complete package.
int CPackage::ValidPackage() {
    m_nValidHeaderLength = 0;
    return Length();
}

int CPackage::MakePackage() { return 0; }

void CPackage::ConstructAllocate(int size, int reserve) {
    ReleaseBuffer();
    m_nReserve = reserve;
    m_pHead = m_pTail = m_pLimit = nullptr;
    // The sum is done in 64 bits, so 2,000,000,000 + 200,000,000 exceeds INT32_MAX and leaves the
    // package without a buffer instead of wrapping.
    long long total = static_cast<long long>(size) + reserve;
    if (size < 0 || reserve < 0 || total > INT32_MAX) {
        return;
    }
    // One byte at least, so that an empty buffer still has an address of its own.
    char* data = static_cast<char*>(calloc(total > 0 ? static_cast<size_t>(total) : 1, 1));
    if (data == nullptr) {
        return;
    }
    m_pPackageBuffer = new (std::nothrow) CPackageBuffer(data, static_cast<int>(total));
    if (m_pPackageBuffer == nullptr) {
        free(data);
        return;
    }
    // The window is empty at the end with no room to append, so OpenBody or Push must move the
    // head first.
    m_pHead = m_pTail = m_pLimit = data + total;
}

void CPackage::ShareBuffer(CPackage* other) {
    if (other == this) {
        return;
    }
    // Taken before ours is dropped, so sharing the buffer we already hold cannot free it.
    CPackageBuffer* buffer = other->m_pPackageBuffer;
    if (buffer != nullptr) {
        buffer->AddRef();
    }
    ReleaseBuffer();
    m_pPackageBuffer = buffer;
    if (buffer == nullptr) {
        m_pHead = m_pTail = m_pLimit = nullptr;
        return;
    }
    // The window is copied by value, so each package then moves its own pointers over the same
    // bytes.
    m_pHead = other->m_pHead;
    m_pTail = other->m_pTail;
    m_pLimit = other->m_pLimit;
}

void CPackage::ReleaseBuffer() {
    if (m_pPackageBuffer == nullptr) {
        return;
    }
    m_pPackageBuffer->DecRef();
    m_pPackageBuffer = nullptr;
    m_pHead = m_pTail = m_pLimit = nullptr;
}

// The buffer reference stays, but Push refuses header room unless the head lies inside that
// buffer. The limit equals the tail, so AppendData cannot add bytes.
void CPackage::AttachData(char* data, int len) {
    if (len < 0) {
        return;
    }
    m_pHead = data;
    m_pTail = m_pLimit = data + len;
}

// This count is separate from the buffer's. The destructor gives back the buffer reference.
void CPackage::Release() {
    if (--m_nRefCount <= 0) {
        delete this;
    }
}

} // namespace varno_nkt
