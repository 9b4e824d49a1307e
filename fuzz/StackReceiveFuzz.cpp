// Feeds one byte stream, as a peer would send it, through the receive path of an FTDC session's
// stack: channel reads into the receive buffer, XMP frames, the compression header and zero-run
// expansion, FTDC validation and routing, and the walk over the field records of what arrives.
#include "channelprotocol/ChannelPackage.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "flow/FieldDescribe.h"
#include "flow/FieldSet.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "network/Channel.h"
#include "xmpprotocol/XMPProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace varno_nkt;

namespace {

enum { MAX_PACKAGE_SIZE = 4358, MAX_READS = 4096 };

// Serves the input in reads of varying size, as a socket would.
class CBufferChannel : public CChannel {
public:
    CBufferChannel(const uint8_t* data, size_t size, uint8_t pace)
        : CChannel(CHANNEL_STREAM, 1000), m_data(data), m_size(size), m_pace(pace) {}
    ~CBufferChannel() override { Disconnect(); }
    bool Drained() const { return m_at >= m_size; }

protected:
    int ReadImp(int length, char* buffer) override {
        static const int kSizes[] = {1, 3, 7, 64, 1000, 4358};
        int chunk = kSizes[(m_pace + m_reads++) % (sizeof kSizes / sizeof kSizes[0])];
        size_t n = m_size - m_at;
        if (n > static_cast<size_t>(chunk)) {
            n = static_cast<size_t>(chunk);
        }
        if (n > static_cast<size_t>(length)) {
            n = static_cast<size_t>(length);
        }
        memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    int WriteImp(int length, const char*) override { return length; }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    uint8_t m_pace;
    int m_reads = 0;
};

// The session's part: any event of a layer ends the link.
class COwner : public CEventHandler {
public:
    using CEventHandler::CEventHandler;
    int HandleEvent(int, uint32_t, void*) override {
        dropped = true;
        return 0;
    }
    bool dropped = false;
};

// Decodes every record that has a description, as the engine's dispatcher and logs would.
void WalkRecords(CFTDCPackage* package) {
    static FILE* sink = fopen("/dev/null", "w");
    alignas(16) static char record[65536];
    const char* begin = package->Address() + FTDCHLEN;
    const char* end = package->GetTail();
    if (package->Length() < FTDCHLEN) {
        return;
    }
    CFieldDescribeMap* registry = GetFtdFieldRegistry();
    CFieldIterator all(begin, end, false);
    for (int seen = 0; all.GetCurrent() != nullptr && seen < 64; seen++, all.Next()) {
        CFieldDescribe* describe = registry->Find(all.GetFieldID());
        if (describe == nullptr || describe->GetStructSize() > sizeof record) {
            continue;
        }
        CFieldIterator one(begin, end, describe, false);
        if (one.Retrieve(record) > 0 && sink != nullptr) {
            describe->DumpToFile(record, "", sink);
        }
    }
}

class CReceiver : public CProtocolCallback, public CFTDCSubscriber {
public:
    int HandlePackage(CPackage* package, CProtocol*) override {
        WalkRecords(static_cast<CFTDCPackage*>(package));
        return 0;
    }
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return 1; }
    int GetReceivedCount() override { return m_received; }
    void HandleMessage(CFTDCPackage* package) override {
        m_received++;
        WalkRecords(package);
    }

private:
    int m_received = 0;
};

CSelectReactor* Reactor() {
    // Never run: stopped at once, so that the layers' timers are not even queued.
    static CSelectReactor* reactor = [] {
        auto* r = new CSelectReactor(false);
        r->Stop();
        return r;
    }();
    return reactor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CReactor* reactor = Reactor();
    uint8_t pace = size > 0 ? data[0] : 0;
    CBufferChannel channel(data, size, pace);
    CChannelPackage buffer(MAX_PACKAGE_SIZE);
    CXMPProtocol xmp(reactor);
    CCompressProtocol compress(reactor);
    CFTDCProtocol ftdc(reactor);
    COwner owner(reactor);
    CReceiver receiver;
    compress.AttachLower(&xmp, 2);
    ftdc.AttachLower(&compress, 1);
    xmp.SetOwner(&owner);
    ftdc.SetOwner(&owner);
    ftdc.SetDefaultHandler(&receiver);
    ftdc.RegisterSubscriber(&receiver);

    // The channel protocol's input loop: read behind what is left, hand the buffer to XMP.
    for (int reads = 0; reads < MAX_READS && !channel.Drained() && !owner.dropped; reads++) {
        if (buffer.ReadFromChannel(&channel) <= 0) {
            break;
        }
        if (xmp.HandlePackage(&buffer, nullptr) < 0) {
            break;
        }
    }
    return 0;
}
