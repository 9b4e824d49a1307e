// The FTDC package: a field set whose content starts with the 32-byte FTDC header, whose fields the
// accessors below read and write big-endian at their offsets.
#pragma once

#include "flow/BigEndian.h"
#include "flow/FieldSet.h"

#include <cstdint>
#include <cstring>

namespace varno_nkt {

enum {
    FTDC_VERSION = 10,   // the version this system writes; lower ones are early revisions
    FTDCHLEN = 32,       // the header length this system writes
    FTDC_WORK_AREA_SIZE = 1024,
};

// Where each header field lies in the version-10 header.
enum {
    FTDC_OFFSET_VERSION = 0,
    FTDC_OFFSET_TYPE = 1,
    FTDC_OFFSET_HEADER_LENGTH = 2,
    FTDC_OFFSET_CHAIN = 3,
    FTDC_OFFSET_CONTENT_LENGTH = 4,
    FTDC_OFFSET_SEQUENCE_SERIES = 6,
    FTDC_OFFSET_TRANSACTION_ID = 8,
    FTDC_OFFSET_SEQUENCE_NO = 12,
    FTDC_OFFSET_REQUEST_ID = 16,
    FTDC_OFFSET_SESSION_ID = 20,
    FTDC_OFFSET_REVISION_WORD = 24,
};

class CFTDCPackage : public CFieldSet {
public:
    CFTDCPackage();
    ~CFTDCPackage() override;

    // The header's SequenceSeries; 0 without a header.
    int GetActiveID() override;
    // Length of the one complete package in the window; -1 when more bytes are needed, -2 when
    // malformed.
    int ValidPackage() override {
        m_pHeader = nullptr;
        const int length = Length();
        if (length <= 0) {
            return -1;
        }
        const unsigned char* head = reinterpret_cast<const unsigned char*>(m_pHead);
        const int version = head[FTDC_OFFSET_VERSION];
        if (version < FTDC_VERSION) {
            return ValidEarlyPackage(EarlyRevisionSetting());
        }
        if (length <= FTDC_OFFSET_HEADER_LENGTH) {
            return -1;
        }
        const int headerLength = head[FTDC_OFFSET_HEADER_LENGTH];
        // A shorter header would leave the fixed fields outside what the peer declared as header.
        if (headerLength < FTDCHLEN) {
            return -2;
        }
        if (length < headerLength) {
            return -1;
        }
        m_pHeader = m_pHead;
        const int contentLength = GetContentLength();
        if (contentLength != length - headerLength) {
            return RefuseBodyLength(contentLength, length, headerLength);
        }
        if (version > FTDC_VERSION && !AcceptsNewerVersion(version)) {
            return -2;
        }
        m_nValidHeaderLength = headerLength;
        return contentLength + headerLength;
    }
    // Writes ContentLength from the window; returns 0.
    int MakePackage() override {
        SetContentLength(static_cast<uint16_t>(Length() - FTDCHLEN));
        return 0;
    }

    // Starts a new package in the same buffer: only a fresh header of version 10 is left.
    void PreparePackage(uint32_t tid, char chain) {
        m_pHeader = nullptr;
        OpenBody();
        Truncate(0);
        char* header = Push(FTDCHLEN);
        if (header == nullptr) {
            NoHeaderRoom();
        }
        // Written through the local pointer: a byte store through the member would make the
        // compiler reload and test it before every field.
        memset(header, 0, FTDCHLEN);
        header[FTDC_OFFSET_VERSION] = static_cast<char>(FTDC_VERSION);
        header[FTDC_OFFSET_HEADER_LENGTH] = static_cast<char>(FTDCHLEN);
        header[FTDC_OFFSET_CHAIN] = chain;
        StoreBigEndian<uint32_t>(header + FTDC_OFFSET_TRANSACTION_ID, tid);
        m_pHeader = header;
    }

    // The current header, or null before PreparePackage or a validation that reached it. It stays
    // valid while the package holds the buffer it lies in.
    const char* GetHeader() const { return m_pHeader; }

    // Header fields in host order; 0 without a header. Setters do nothing without a header.
    uint8_t GetVersion() const { return GetByte(FTDC_OFFSET_VERSION); }
    uint8_t GetType() const { return GetByte(FTDC_OFFSET_TYPE); }
    uint8_t GetHeaderLength() const { return GetByte(FTDC_OFFSET_HEADER_LENGTH); }
    char GetChain() const { return static_cast<char>(GetByte(FTDC_OFFSET_CHAIN)); }
    uint16_t GetContentLength() const { return GetWord(FTDC_OFFSET_CONTENT_LENGTH); }
    uint16_t GetSequenceSeries() const { return GetWord(FTDC_OFFSET_SEQUENCE_SERIES); }
    uint32_t GetTransactionId() const { return GetDword(FTDC_OFFSET_TRANSACTION_ID); }
    uint32_t GetSequenceNo() const { return GetDword(FTDC_OFFSET_SEQUENCE_NO); }
    int GetRequestID() const { return static_cast<int>(GetDword(FTDC_OFFSET_REQUEST_ID)); }
    uint32_t GetSessionID() const { return GetDword(FTDC_OFFSET_SESSION_ID); }
    uint32_t GetRevisionWord() const { return GetDword(FTDC_OFFSET_REVISION_WORD); }

    void SetVersion(uint8_t v) { SetByte(FTDC_OFFSET_VERSION, v); }
    void SetType(uint8_t v) { SetByte(FTDC_OFFSET_TYPE, v); }
    void SetHeaderLength(uint8_t v) { SetByte(FTDC_OFFSET_HEADER_LENGTH, v); }
    void SetChain(char v) { SetByte(FTDC_OFFSET_CHAIN, static_cast<uint8_t>(v)); }
    void SetContentLength(uint16_t v) { SetWord(FTDC_OFFSET_CONTENT_LENGTH, v); }
    void SetSequenceSeries(uint16_t v) { SetWord(FTDC_OFFSET_SEQUENCE_SERIES, v); }
    void SetTransactionId(uint32_t v) { SetDword(FTDC_OFFSET_TRANSACTION_ID, v); }
    void SetSequenceNo(uint32_t v) { SetDword(FTDC_OFFSET_SEQUENCE_NO, v); }
    void SetRequestID(int v) { SetDword(FTDC_OFFSET_REQUEST_ID, static_cast<uint32_t>(v)); }
    void SetSessionID(uint32_t v) { SetDword(FTDC_OFFSET_SESSION_ID, v); }
    void SetRevisionWord(uint32_t v) { SetDword(FTDC_OFFSET_REVISION_WORD, v); }

protected:
    // The early-revision branch of ValidPackage, for a window whose version byte is below 10, as
    // spoken by the given revision: on success the header is a substitute in the work area.
    int ValidEarlyPackage(int earlyRevision);
    // The early revision this build speaks.
    static int EarlyRevisionSetting();

    char* m_pHeader;
    // Holds the substitute header of an early-revision package.
    char m_WorkArea[FTDC_WORK_AREA_SIZE];

private:
    // Prints its line and stops the process.
    [[noreturn]] static void NoHeaderRoom();
    // The rare ends of ValidPackage, out of line with their reports: a content length that
    // disagrees with the window (-2), and a version above ours, which a build may refuse.
    static int RefuseBodyLength(int contentLength, int length, int headerLength);
    static bool AcceptsNewerVersion(int version);

    uint8_t GetByte(int offset) const {
        return m_pHeader != nullptr ? static_cast<uint8_t>(m_pHeader[offset]) : 0;
    }
    uint16_t GetWord(int offset) const {
        return m_pHeader != nullptr ? LoadBigEndian<uint16_t>(m_pHeader + offset) : 0;
    }
    uint32_t GetDword(int offset) const {
        return m_pHeader != nullptr ? LoadBigEndian<uint32_t>(m_pHeader + offset) : 0;
    }
    void SetByte(int offset, uint8_t v) {
        if (m_pHeader != nullptr) {
            m_pHeader[offset] = static_cast<char>(v);
        }
    }
    void SetWord(int offset, uint16_t v) {
        if (m_pHeader != nullptr) {
            StoreBigEndian<uint16_t>(m_pHeader + offset, v);
        }
    }
    void SetDword(int offset, uint32_t v) {
        if (m_pHeader != nullptr) {
            StoreBigEndian<uint32_t>(m_pHeader + offset, v);
        }
    }
};

} // namespace varno_nkt
