// A stream channel without a socket: reads come from a script, writes are kept or refused, and
// the test learns when the channel is disconnected and deleted.
#pragma once

#include "network/Channel.h"

#include <string>

namespace korv_test {

struct TFakeChannelLog {
    bool disconnected = false;
    bool deleted = false;
    int disconnects = 0;
    std::string written;
};

class CFakeChannel : public varno_nkt::CChannel {
public:
    // Ids count down from a large number, so that a reactor never watches a real descriptor.
    explicit CFakeChannel(TFakeChannelLog* log) : CChannel(CHANNEL_STREAM, NextId()), m_log(log) {}
    ~CFakeChannel() override {
        Disconnect();
        m_log->deleted = true;
    }

    const char* GetRemoteName() override { return "127.0.0.2"; }

    // Bytes the next reads hand out; once they are gone a read finds nothing, or fails when
    // failWhenDrained is set (the peer closed).
    std::string input;
    bool failWhenDrained = false;
    // When false every write fails.
    bool writable = true;

protected:
    int ReadImp(int length, char* buffer) override {
        if (input.empty()) {
            return failWhenDrained ? -1 : 0;
        }
        int n = length < static_cast<int>(input.size()) ? length : static_cast<int>(input.size());
        input.copy(buffer, static_cast<size_t>(n));
        input.erase(0, static_cast<size_t>(n));
        return n;
    }
    int WriteImp(int length, const char* data) override {
        if (!writable) {
            return -1;
        }
        m_log->written.append(data, static_cast<size_t>(length));
        return length;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override {
        m_log->disconnected = true;
        m_log->disconnects++;
        return false;
    }
    bool CheckConnectionImp() override { return true; }

private:
    static int NextId() {
        static int next = 1 << 20;
        return next--;
    }

    TFakeChannelLog* m_log;
};

} // namespace korv_test
