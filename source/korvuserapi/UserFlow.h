// The counter flow of a subscribed topic: keeps no packages, only how many came in the current
// communication phase, in a one-line ".con" file that survives restarts.
#pragma once

#include "flow/Flow.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace varno_nkt {

class CUserFlow : public CFlow {
public:
    CUserFlow();
    ~CUserFlow() override;

    CUserFlow(const CUserFlow&) = delete;
    CUserFlow& operator=(const CUserFlow&) = delete;

    // Opens "<flowPath><name>.con" (created when missing). With restore on, a file holding
    // "phase,count" gives both; otherwise the current ones are written. False, with the
    // runtime-error line printed, when the file cannot be opened or its line not written; the
    // flow then counts in memory only.
    bool Open(const char* name, const char* flowPath, bool restore);

    int GetCount() override { return m_nCount.load(std::memory_order_relaxed); }
    int16_t GetCommPhaseNo() override {
        return static_cast<int16_t>(m_nCommPhaseNo.load(std::memory_order_relaxed));
    }
    // A counter has no messages to hand out: asking is a broken rule and stops the process.
    int GetAddress(int id, void** address) override;
    int GetCopy(int id, void* buffer, int length) override;
    void SetCommPhaseNo(int16_t commPhaseNo) override;
    bool Truncate(int count) override;
    // Counts one package and returns its id; the data is not kept.
    int Append(const void* data, int length) override;
    // Null: the count is read from the login's thread while the reactor counts, so it is kept
    // atomic and never handed out as a plain int.
    int* GetCountPtr() override { return nullptr; }

    bool IsOpen() const { return m_fp != nullptr; }
    const std::string& GetFileName() const { return m_strFileName; }

private:
    void Close();
    // Reads "phase,count" from the start of the file; false when it holds no such line.
    bool Restore();
    // Rewrites the line from offset 0; false when nothing could be written.
    bool Write();
    // Writes the line through the file, sizing the file to it.
    bool WriteThroughFile(const char* line, int length);
    void MapFile();

    FILE* m_fp;
    // The file's first page, shared with the file: while the line keeps its length, a change is
    // one store there, which outlives a crash of the process as a flushed write does. Null when
    // the file cannot be mapped; every change then goes through the file.
    char* m_pMapped;
    size_t m_nMappedLength;
    // Written on the reactor thread, read by the login on the caller's thread.
    std::atomic<int32_t> m_nCount;
    std::atomic<uint16_t> m_nCommPhaseNo;
    // What the file held after the last write, so a shorter line leaves nothing stale behind.
    long m_nFileLength;
    std::string m_strFileName;
};

} // namespace varno_nkt
