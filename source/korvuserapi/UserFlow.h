// The counter flow of a subscribed topic: keeps no packages, only how many came in the current
// communication phase, in a one-line ".con" file that survives restarts.
#pragma once

#include "event/EventDispatcher.h"
#include "event/EventHandler.h"
#include "flow/AnchoredName.h"
#include "flow/Flow.h"
#include "korvuserapi/FileFault.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace varno_nkt {

class CUserFlow : public CFlow, private CTurnEndTask {
public:
    // How long, in milliseconds, a turn's end leaves the name unlooked at after a look: a file
    // renamed, removed or cut by another process is mended within about as long.
    static constexpr int64_t kNameLookInterval = 1000;
    // Room for "%5d,%10d\n" with any 16-bit phase and 32-bit count.
    static constexpr int kLineMax = 32;

    CUserFlow();
    // On the thread of the loop that counts into it, or once that loop has stopped: the name is
    // looked at a last time, so that the file under it holds the count the flow ends with.
    ~CUserFlow() override;

    CUserFlow(const CUserFlow&) = delete;
    CUserFlow& operator=(const CUserFlow&) = delete;

    // Opens "<flowPath><name>.con" (created when missing); a relative name leads from the working
    // folder of now for the life of the file. With restore on, a file holding "phase,count"
    // gives both; otherwise the current ones are written. False, with the runtime-error line
    // printed, when the file cannot be opened, or when something else than a plain file (a
    // symbolic link) stands at the name: the flow then counts in memory only, from the count of a
    // file that could only be read (read-only, or on a read-only file system). A folder that
    // cannot hold the file fails it without a line: that is the flow path's, told by the engine.
    // False too when the line is not written, but the file stays open and takes the count once it
    // can, as while counting.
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
    // Counts one package and returns its id; the data is not kept. The line is written at once,
    // by one positioned write. The file is mended (cut, replaced, removed or moved away by another
    // process) on a loop's own thread at the end of a turn that counted, once a second at most,
    // and after a write that failed at the end of that turn, and by LookOnLoop's timer while no
    // package comes; off a loop at once.
    int Append(const void* data, int length) override;
    // Null: the count is read from the login's thread while the reactor counts, so it is kept
    // atomic and never handed out as a plain int.
    int* GetCountPtr() override { return nullptr; }

    // The reactor that counts into the flow looks at the name about once a second from now on
    // while the file is open, packages or none: its timer looks whenever no turn end has for half
    // a second. Flows subscribed together share their timer's turns, so an idle loop wakes about
    // once a second for all of them. Once per flow, from any thread; the flow ends before the
    // reactor does.
    void LookOnLoop(CReactor* reactor);

    bool IsOpen() const { return m_fp != nullptr; }
    const std::string& GetFileName() const { return m_strFileName; }

private:
    class CLookTimer final : public CEventHandler {
    public:
        CLookTimer(CReactor* reactor, CUserFlow* flow) : CEventHandler(reactor), m_pFlow(flow) {}
        void OnTimer(int) override { m_pFlow->OnLookTimer(); }

    private:
        CUserFlow* m_pFlow;
    };

    // The end of the turn of the loop that counted: the mending step.
    void OnTurnEnd() override;
    void OnLookTimer();
    // Mends now when the loop's turn end was still to, or when the file is behind the count; on
    // that loop's thread, or after it stopped.
    void MendNowIfDue();
    void Close();
    // Reads "phase,count" from the start of fp; false when it holds no such line.
    bool Restore(FILE* fp);

    // The write of every count: the line from offset 0 of the open file, and nothing more. False
    // when it was not written whole: the fault is told, and the mending step writes again.
    bool WriteCount();
    // One positioned write of the line at offset 0; false when it was not taken whole.
    bool WriteLine(int fd, const char* line, int length);
    // The mending step. Looks at the name (the time of the look is kept), and writes the line again only when the name no longer
    // leads to the open file (it is opened again), the file is no longer as long as the line (it
    // is cut back to it), or the last write failed. False when the file under the name may not
    // hold the count.
    bool Mend();
    // A change made outside the per-package road (open, truncate, new phase): written and mended
    // at once. False when the file under the name may not hold the count.
    bool WriteCountAndMend();
    // Opens the name again for a file that lost it; false, keeping the old one, when that fails.
    // Something else than a plain file found there (a symbolic link) is never opened: the flow
    // counts in memory from then on.
    bool ReopenName();
    // Notes which file is open, for the mending step to find it under the name.
    void NoteOpenFile();

    FILE* m_fp;
    // Written on the reactor thread, read by the login on the caller's thread.
    std::atomic<int32_t> m_nCount;
    std::atomic<uint16_t> m_nCommPhaseNo;
    // The loop that mends the file at its turn end, or null when none is to.
    CEventDispatcher* m_pMendLoop;
    // The line last written whole and its length, 0 when the file's start is not known to hold
    // it; the file is mended when it is not that long.
    char m_szLine[kLineMax];
    ssize_t m_nLineLength;
    // A write failed, or the name lost the file and could not be opened again: the mending step
    // writes the line whatever the file looks like.
    bool m_bBehind;
    // Monotonic milliseconds of the last look at the name.
    int64_t m_nLastLook;
    // Told until the file under the name holds the count again.
    CFileFault m_fault;
    std::string m_strFileName;
    // The name as the open went to it, and the file it led to then.
    CAnchoredName m_name;
    dev_t m_nDevice;
    ino_t m_nInode;
    // The loop's look while no package comes; ended with the flow, before its loop is.
    std::unique_ptr<CLookTimer> m_pLookTimer;
};

} // namespace varno_nkt
