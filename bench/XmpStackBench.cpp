// Frames through the channel protocol and XMP, both ways, with the socket replaced by memory.
#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "xmpprotocol/XMPProtocol.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

using namespace varno_nkt;

namespace {

// Reads hand out the same block of frames again and again; writes are taken whole and dropped.
class CMemoryChannel : public CChannel {
public:
    // Takes the frames by value and keeps them for the life of the channel; every read copies from
    // this one string.
    explicit CMemoryChannel(std::string block)
        : CChannel(CHANNEL_STREAM, 1), m_block(std::move(block)) {}
    ~CMemoryChannel() override { Disconnect(); }
    // Cleared by the benchmark before each HandleInput, so each iteration gets the whole block on
    // its first read and 0 bytes on any read after it.
    bool readOnce = false;

protected:
    int ReadImp(int length, char* buffer) override {
        if (readOnce) {
            return 0;
        }
        readOnce = true;
        // Hands out at most the space offered; in BM_ReceiveFrames the block is built to fit the
        // 4358 bytes given to the channel protocol, so it goes out whole.
        int n = static_cast<int>(m_block.size()) < length ? static_cast<int>(m_block.size()) : length;
        // std::string::copy leaves m_block unchanged, which is why the same frames come back every
        // iteration.
        m_block.copy(buffer, static_cast<size_t>(n));
        return n;
    }
    // Reports every byte as written, so each Flush empties the send cache without a socket.
    int WriteImp(int length, const char*) override { return length; }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    std::string m_block;
};

// The top of the stack: it adds up the lengths of the packages XMP hands up and accepts each one.
class CCountingLayer : public CProtocol {
public:
    explicit CCountingLayer(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override {
        bytes += package->Length();
        return 0;
    }
    long bytes = 0;
};

// Each frame is a four-byte header (2, 0, then the content size big-endian in two bytes) followed
// by the content; 256 gives the size bytes 0x01 0x00, so sizes above 65535 do not fit.
std::string Frames(int contentSize, int count) {
    std::string frame;
    frame.push_back(2);
    frame.push_back(0);
    frame.push_back(static_cast<char>(contentSize >> 8));
    frame.push_back(static_cast<char>(contentSize & 0xFF));
    frame.append(static_cast<size_t>(contentSize), 'x');
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += frame;
    }
    return all;
}

void BM_ReceiveFrames(benchmark::State& state) {
    const int contentSize = static_cast<int>(state.range(0));
    // As many whole frames as fit in 4358 bytes: 16-byte content gives 4358 / 20 = 217 frames, 256
    // gives 16, and 4096 gives 1.
    const int perRead = 4358 / (contentSize + 4);
    CSelectReactor reactor(false);
    CMemoryChannel channel(Frames(contentSize, perRead));
    CChannelProtocol bottom(&reactor, &channel, 4358);
    CXMPProtocol xmp(&reactor);
    CCountingLayer top(&reactor);
    // Stacks channel protocol, XMP and counting layer, so input climbs from bottom to top and
    // sends go down.
    xmp.AttachLower(&bottom, 0);
    top.AttachLower(&xmp, 2);
    for (auto _ : state) {
        channel.readOnce = false;
        bottom.HandleInput();
    }
    // The byte rate comes from what reached the top layer, not from the size of the block that was
    // read.
    state.SetItemsProcessed(state.iterations() * perRead);
    state.SetBytesProcessed(top.bytes);
}
BENCHMARK(BM_ReceiveFrames)->Arg(16)->Arg(256)->Arg(4096);

void BM_SendFrames(benchmark::State& state) {
    const int contentSize = static_cast<int>(state.range(0));
    CSelectReactor reactor(false);
    CMemoryChannel channel("");
    CChannelProtocol bottom(&reactor, &channel, 4358);
    CXMPProtocol xmp(&reactor);
    CCountingLayer top(&reactor);
    xmp.AttachLower(&bottom, 0);
    top.AttachLower(&xmp, 2);
    // Allocated once, with room for XMP's header in front of the body, and sent again on every
    // iteration.
    CPackage package;
    package.ConstructAllocate(contentSize, xmp.GetHeaderReserve());
    package.OpenBody();
    long sent = 0;
    for (auto _ : state) {
        top.Send(&package, nullptr);
        // Drained in batches, as the reactor does when the socket turns writable.
        if (++sent % 8 == 0) {
            while (!bottom.IsSendCacheEmpty()) {
                bottom.Flush();
            }
        }
    }
    // One package per iteration, with only its content counted as bytes.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * contentSize);
}
BENCHMARK(BM_SendFrames)->Arg(16)->Arg(256)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
