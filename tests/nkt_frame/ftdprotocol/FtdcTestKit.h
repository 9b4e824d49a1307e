// Stand-ins for the FTDC tests: packages built and frames cut byte by byte (independently of the
// code under test), a subscriber and a session stand-in that record what reaches them, and the
// stack of an FTDC session on a scripted channel.
#pragma once

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/SelectReactor.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "xmpprotocol/XMPProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korv_test {

inline void PutBig(std::string& s, size_t at, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        s[at + static_cast<size_t>(k)] = static_cast<char>(value >> (8 * (bytes - 1 - k)));
    }
}

inline uint32_t GetBig(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(k)]);
    }
    return v;
}

// One field record: FieldID, size, content.
inline std::string Record(uint16_t fieldId, const std::string& content) {
    std::string r(4, '\0');
    PutBig(r, 0, fieldId, 2);
    PutBig(r, 2, content.size(), 2);
    return r + content;
}

// A version-10 package with a consistent ContentLength.
inline std::string FtdcPackage(uint16_t series, uint32_t sequenceNo, uint32_t tid,
                               const std::string& records) {
    std::string p(32, '\0');
    p[0] = 10;
    p[2] = 32;
    p[3] = 'L';
    PutBig(p, 4, records.size(), 2);
    PutBig(p, 6, series, 2);
    PutBig(p, 8, tid, 4);
    PutBig(p, 12, sequenceNo, 4);
    return p + records;
}

// An XMP frame of type 2 carrying a compression header and a package.
inline std::string Frame(const std::string& package, int method = 0) {
    std::string content = Bytes({0x01, method}) + package;
    std::string f = Bytes({0x02, 0x00, 0x00, 0x00});
    PutBig(f, 2, content.size(), 2);
    return f + content;
}

// The XMP contents of the type-2 frames in a byte stream (control frames skipped).
inline std::vector<std::string> Contents(const std::string& wire) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 4 <= wire.size()) {
        size_t ext = static_cast<unsigned char>(wire[at + 1]);
        size_t n = GetBig(wire, at + 2, 2);
        if (at + 4 + ext + n > wire.size()) {
            break;
        }
        if (wire[at] == 2) {
            out.push_back(wire.substr(at + 4 + ext, n));
        }
        at += 4 + ext + n;
    }
    return out;
}

// Header fields of a received package, read from its bytes.
struct TSeen {
    uint16_t series;
    uint32_t sequenceNo;
    uint32_t tid;
    std::string bytes;  // header and records
};

inline TSeen Seen(varno_nkt::CPackage* package) {
    std::string bytes(package->Address(), static_cast<size_t>(package->Length()));
    TSeen s{0, 0, 0, bytes};
    if (bytes.size() >= 32) {
        s.series = static_cast<uint16_t>(GetBig(bytes, 6, 2));
        s.tid = GetBig(bytes, 8, 4);
        s.sequenceNo = GetBig(bytes, 12, 4);
    }
    return s;
}

class CRecordingSubscriber : public varno_nkt::CFTDCSubscriber {
public:
    explicit CRecordingSubscriber(uint16_t series, int received = 0)
        : m_series(series), m_received(received) {}
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return m_received; }
    void HandleMessage(varno_nkt::CFTDCPackage* package) override {
        m_received++;
        seen.push_back(Seen(package));
    }
    std::vector<TSeen> seen;

private:
    uint16_t m_series;
    int m_received;
};

// The session's part as the FTDC layer's default handler.
class CRecordingHandler : public varno_nkt::CProtocolCallback {
public:
    int HandlePackage(varno_nkt::CPackage* package, varno_nkt::CProtocol* lower) override {
        seen.push_back(Seen(package));
        lowers.push_back(lower);
        return 0;
    }
    std::vector<TSeen> seen;
    std::vector<varno_nkt::CProtocol*> lowers;
};

// Channel, XMP, compression and FTDC on one scripted channel, as an FTDC session stacks them;
// every event a layer raises is recorded and, as in a session, ends the channel.
struct CFtdcStack {
    varno_nkt::CSelectReactor reactor{false};
    CScriptedChannel channel;
    varno_nkt::CChannelProtocol bottom{&reactor, &channel, 4358};
    varno_nkt::CXMPProtocol xmp{&reactor};
    varno_nkt::CCompressProtocol compress{&reactor};
    varno_nkt::CFTDCProtocol ftdc{&reactor};
    CEventRecorder owner{&reactor};
    CRecordingHandler session;

    CFtdcStack() {
        xmp.AttachLower(&bottom, 0);
        compress.AttachLower(&xmp, 2);
        ftdc.AttachLower(&compress, 1);
        for (varno_nkt::CProtocol* layer :
             std::vector<varno_nkt::CProtocol*>{&bottom, &xmp, &ftdc}) {
            layer->SetOwner(&owner);
        }
        ftdc.SetDefaultHandler(&session);
        owner.channelToClose = &channel;
    }
    // One readiness notice with these bytes waiting.
    void Receive(const std::string& bytes) {
        channel.QueueRead(bytes);
        bottom.HandleInput();
    }
    std::string Written() {
        bottom.Flush();
        std::string out = channel.written;
        channel.written.clear();
        return out;
    }
};

} // namespace korv_test
