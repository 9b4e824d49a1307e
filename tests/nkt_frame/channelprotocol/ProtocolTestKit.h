// Small stand-ins for the protocol tests: a channel that plays scripted reads and takes writes
// at a set pace, a session stand-in that records the events a layer raises, and a top layer that
// records what reaches it.
#pragma once

#include "channelprotocol/Protocol.h"
#include "network/Channel.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace korv_test {

// A channel on no socket. Each queued read is delivered by one Read call (clipped to the
// caller's room, the rest kept for the next); an empty queue reads 0.
class CScriptedChannel : public varno_nkt::CChannel {
public:
    enum { FAKE_ID = 1000 };

    explicit CScriptedChannel(int type = CHANNEL_STREAM) : CChannel(type, FAKE_ID) {}
    ~CScriptedChannel() override { Disconnect(); }

    void QueueRead(const std::string& bytes) { reads.push_back(bytes); }
    // The next reads fail once the queue is drained.
    void FailReadsWhenDrained() { failReads = true; }
    // Plain sockets are drained by a short read; a channel that buffers bytes itself is not.
    bool ShortReadDrains() override { return drains; }
    bool drains = true;

    std::deque<std::string> reads;
    bool failReads = false;
    int readCalls = 0;
    std::vector<int> readRooms;

    std::string written;
    std::vector<int> writeSizes;
    // Bytes taken per write call; negative: every write fails.
    int writeCapacity = 1 << 30;

protected:
    int ReadImp(int length, char* buffer) override {
        readCalls++;
        readRooms.push_back(length);
        if (reads.empty()) {
            return failReads ? -1 : 0;
        }
        std::string& front = reads.front();
        int n = static_cast<int>(front.size()) < length ? static_cast<int>(front.size()) : length;
        front.copy(buffer, static_cast<size_t>(n));
        front.erase(0, static_cast<size_t>(n));
        if (front.empty()) {
            reads.pop_front();
        }
        return n;
    }
    int WriteImp(int length, const char* data) override {
        writeSizes.push_back(length);
        if (writeCapacity < 0) {
            return -1;
        }
        int n = length < writeCapacity ? length : writeCapacity;
        written.append(data, static_cast<size_t>(n));
        return n;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }
};

struct TRaisedEvent {
    int id;
    uint32_t param;
    void* pointer;
};

// Records the events a layer sends its owner; may end the channel on them as a session does.
class CEventRecorder : public varno_nkt::CEventHandler {
public:
    explicit CEventRecorder(varno_nkt::CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, uint32_t param, void* pointer) override {
        events.push_back({id, param, pointer});
        if (channelToClose != nullptr) {
            channelToClose->Disconnect();
        }
        return 0;
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const TRaisedEvent& e : events) {
            ids.push_back(e.id);
        }
        return ids;
    }
    std::vector<TRaisedEvent> events;
    varno_nkt::CChannel* channelToClose = nullptr;
};

// A top layer with no header of its own: keeps the bytes of every package handed to it.
class CRecordingLayer : public varno_nkt::CProtocol {
public:
    explicit CRecordingLayer(varno_nkt::CReactor* reactor)
        : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(varno_nkt::CPackage* package, varno_nkt::CProtocol* lower) override {
        received.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
        lowers.push_back(lower);
        if (consume) {
            package->Pop(package->Length());
        }
        return result;
    }
    std::vector<std::string> received;
    std::vector<varno_nkt::CProtocol*> lowers;
    int result = 0;
    // Takes every byte it is offered, as a layer that found whole packages does.
    bool consume = false;
};

// A package with room for headers in front of the given content, ready to be sent down.
inline varno_nkt::CPackage* MakeOutgoing(const std::string& content, int reserve = 200) {
    auto* package = new varno_nkt::CPackage;
    package->ConstructAllocate(static_cast<int>(content.size()), reserve);
    package->OpenBody();
    if (!content.empty()) {
        content.copy(package->Address(), content.size());
    }
    return package;
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

} // namespace korv_test
