/*
 * Tests how CChannel logs each read, write and disconnect to a log file and to a log flow.
 * TScriptedChannel stands in for the transport, returning a result the test sets and counting
 * every call. ReadLog decodes the file as a series of records, each a header of LOG_RECORD_SIZE
 * bytes carrying big-endian id, seconds, milliseconds, event and data length, followed by that
 * many data bytes. The tests check the event sequence, the split of long blocks and that a flow
 * receives the same bytes as the file.
 */
#include "flow/Flow.h"
#include "network/Channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// A channel whose transport answers what the test sets and counts how often it was used.
struct TScriptedChannel : CChannel {
    // Seven is the channel id that every log record must carry.
    TScriptedChannel() : CChannel(CHANNEL_STREAM, 7) {}
    ~TScriptedChannel() override { Disconnect(); }
    // Fills the lesser of result and length with 'a', 'b', 'c', … and returns result, so result 3
    // gives "abc"; a negative result fills nothing.
    int ReadImp(int length, char* buffer) override {
        ++calls;
        for (int i = 0; i < result && i < length; ++i) {
            buffer[i] = static_cast<char>('a' + i % 26);
        }
        return result;
    }
    int WriteImp(int, const char*) override {
        ++calls;
        return result;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }
    // The return value of every read and write; calls counts transport use, so a test can show
    // that a disconnected channel never reaches the transport.
    int result = 0;
    int calls = 0;
};

// Keeps each appended message whole.
struct TRecordingFlow : CFlow {
    std::vector<std::string> messages;
    int GetCount() override { return static_cast<int>(messages.size()); }
    int16_t GetCommPhaseNo() override { return 0; }
    int GetAddress(int, void**) override { return -1; }
    int GetCopy(int, void*, int) override { return -1; }
    void SetCommPhaseNo(int16_t) override {}
    bool Truncate(int) override { return false; }
    // Each append is stored as one message, and its index is returned.
    int Append(const void* data, int length) override {
        messages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return GetCount() - 1;
    }
    int* GetCountPtr() override { return nullptr; }
};

struct TRecord {
    uint32_t id, seconds, millis;
    uint16_t event;
    std::string data;
};

// Reads n big-endian bytes: {0, 0, 0, 7} gives 7.
uint32_t Big(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Decodes the log file from its start; a record cut short fails the test.
std::vector<TRecord> ReadLog(FILE* file) {
    // Writes have left the stream at its end, so decoding starts from the beginning.
    rewind(file);
    std::vector<TRecord> records;
    unsigned char head[CChannel::LOG_RECORD_SIZE];
    // The loop ends at end of file or at a partial header; a short data part is caught by the
    // check below.
    while (fread(head, 1, sizeof head, file) == sizeof head) {
        TRecord r{Big(head, 4), Big(head + 4, 4), Big(head + 8, 4),
                  static_cast<uint16_t>(Big(head + 12, 2)), std::string()};
        // The length field is two bytes, so a record holds at most 65535 data bytes.
        r.data.resize(Big(head + 14, 2));
        EXPECT_EQ(fread(&r.data[0], 1, r.data.size(), file), r.data.size());
        records.push_back(r);
    }
    return records;
}

class ChannelLog : public ::testing::Test {
protected:
    // tmpfile removes the file when it is closed.
    void SetUp() override {
        file = tmpfile();
        ASSERT_NE(file, nullptr);
        channel.SetLogFile(file);
    }
    void TearDown() override {
        // Detached before closing, so nothing the channel logs later, including from its
        // destructor, reaches a closed stream.
        channel.SetLogFile(nullptr);
        fclose(file);
    }
    FILE* file = nullptr;
    TScriptedChannel channel;
};

// Expects eight records: a failed operation logs a record without data, only the first Disconnect
// is logged, and Available and CheckConnection on a disconnected channel log nothing.
TEST_F(ChannelLog, EachOperationWritesItsRecordAndADisconnectedChannelStaysUntouched) {
    char buf[8];
    // Each record's seconds must be no earlier than this, and its milliseconds must be below 1000.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    channel.result = 3;
    EXPECT_EQ(channel.Read(sizeof buf, buf), 3);
    channel.result = 0;
    EXPECT_EQ(channel.Read(sizeof buf, buf), 0);
    channel.result = -1;
    EXPECT_EQ(channel.Read(sizeof buf, buf), -1);
    channel.result = 2;
    EXPECT_EQ(channel.Write(2, "xy"), 2);
    channel.result = -1;
    EXPECT_EQ(channel.Write(2, "xy"), -1);
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_FALSE(channel.Disconnect());
    // From here on, the channel is disconnected and must not call its transport.
    const int callsBefore = channel.calls;
    EXPECT_EQ(channel.Read(sizeof buf, buf), -1);
    EXPECT_EQ(channel.Write(2, "xy"), -1);
    EXPECT_FALSE(channel.Available());
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_EQ(channel.calls, callsBefore);

    const struct {
        uint16_t event;
        std::string data;
    } expected[] = {{CChannel::EVENT_READ, "abc"},
                    {CChannel::EVENT_READ, ""},
                    {CChannel::EVENT_READ_FAILED, ""},
                    {CChannel::EVENT_WRITE, "xy"},
                    {CChannel::EVENT_WRITE_FAILED, ""},
                    {CChannel::EVENT_DISCONNECT, ""},
                    {CChannel::EVENT_READ_DISCONNECTED, ""},
                    {CChannel::EVENT_WRITE_DISCONNECTED, ""}};
    auto records = ReadLog(file);
    ASSERT_EQ(records.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].id, 7u) << i;
        EXPECT_EQ(records[i].event, expected[i].event) << i;
        EXPECT_EQ(records[i].data, expected[i].data) << i;
        EXPECT_LT(records[i].millis, 1000u) << i;
        EXPECT_GE(records[i].seconds, before) << i;
    }
}

// 70000 bytes read at once become two records of 65535 and 4465 bytes whose data, joined, is the
// whole buffer.
TEST_F(ChannelLog, ABlockLongerThanTheLengthFieldIsSplitWithoutLosingBytes) {
    std::vector<char> buf(70000);
    channel.result = static_cast<int>(buf.size());
    ASSERT_EQ(channel.Read(static_cast<int>(buf.size()), buf.data()), channel.result);
    auto records = ReadLog(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data.size(), 65535u);
    EXPECT_EQ(records[1].data.size(), 70000u - 65535u);
    EXPECT_EQ(records[0].data + records[1].data, std::string(buf.begin(), buf.end()));
}

// Each record reaches the flow as its header, then its data if it has any, so a read of three
// bytes plus a failed write make three messages.
TEST_F(ChannelLog, AFlowGetsTheRecordAndItsDataAsSeparateMessagesLikeTheFile) {
    TRecordingFlow flow;
    channel.SetLogFlow(&flow);
    char buf[8];
    channel.result = 3;
    channel.Read(sizeof buf, buf);
    channel.result = -1;
    channel.Write(1, "x");
    channel.SetLogFlow(nullptr);
    ASSERT_EQ(flow.messages.size(), 3u);
    EXPECT_EQ(flow.messages[0].size(), size_t(CChannel::LOG_RECORD_SIZE));
    EXPECT_EQ(flow.messages[1], "abc");
    EXPECT_EQ(flow.messages[2].size(), size_t(CChannel::LOG_RECORD_SIZE));
    // The file saw the same records, byte for byte.
    rewind(file);
    std::string fileBytes(64, '\0');
    fileBytes.resize(fread(&fileBytes[0], 1, fileBytes.size(), file));
    EXPECT_EQ(fileBytes, flow.messages[0] + flow.messages[1] + flow.messages[2]);
}

} // namespace
