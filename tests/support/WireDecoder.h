// Byte-level reader and writer of the front protocol: XMP frames, the compression header, FTDC
// packages and field records. Written from the wire layout alone and sharing no code with the
// framework, so a header that both ends of the framework get wrong still fails a test, and a raw
// peer can speak the protocol without the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korv_test {

using TBytes = std::vector<uint8_t>;

namespace wire {
constexpr size_t kXmpHeaderSize = 4;
constexpr size_t kXmpMaxContent = 4096;
constexpr size_t kXmpMaxExtension = 127;
constexpr uint8_t kXmpControl = 0;     // frame type of heartbeats and announcements
constexpr uint8_t kXmpCompress = 2;    // frame type of the compression layer
constexpr uint8_t kTagHeartbeat = 5;
constexpr uint8_t kTagTimeout = 7;

constexpr uint8_t kCompressFtdc = 1;   // compression header: active id of FTDC
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodZeroRun = 3;

constexpr size_t kFtdcHeaderSize = 32;
constexpr uint8_t kFtdcVersion = 10;
constexpr uint8_t kChainLast = 'L';
constexpr uint8_t kChainContinued = 'C';
} // namespace wire

uint16_t GetBe16(const uint8_t* p);
uint32_t GetBe32(const uint8_t* p);
void PutBe16(uint8_t* p, uint16_t value);
void PutBe32(uint8_t* p, uint32_t value);
void AppendBe16(TBytes& out, uint16_t value);
void AppendBe32(TBytes& out, uint32_t value);

// "0a 00 20 4c ..." for failure messages.
std::string HexDump(const uint8_t* data, size_t size);
inline std::string HexDump(const TBytes& bytes) { return HexDump(bytes.data(), bytes.size()); }
// Parses "0a 00 20" (spaces optional) into bytes; used to write vectors by hand in tests.
TBytes FromHex(const std::string& hex);

struct TXmpFrame {
    uint8_t type = 0;
    TBytes extension;   // the E extension bytes as they came
    TBytes content;     // the N content bytes

    // Tag of the first extension entry, or -1 when the frame has none.
    int Tag() const;
    bool IsHeartbeat() const;
    // A timeout announcement with its 4 data bytes; seconds receives the value.
    bool IsTimeoutAnnouncement(uint32_t* seconds = nullptr) const;
    bool IsControl() const { return type == wire::kXmpControl; }
};

enum class EParse { Frame, NeedMore, Malformed };

// Cuts a byte stream into XMP frames. Bytes of an incomplete frame wait for the next Feed; a
// malformed header stops the parser for good (the stream cannot be resynchronised).
class CXmpStreamParser {
public:
    void Feed(const void* data, size_t size);
    EParse Next(TXmpFrame& frame);
    size_t Pending() const { return m_buffer.size() - m_pos; }
    bool Broken() const { return m_broken; }
    const std::string& Error() const { return m_error; }

private:
    TBytes m_buffer;
    size_t m_pos = 0;
    bool m_broken = false;
    std::string m_error;
};

// Every frame of a complete stream; false (with the reason) when the stream is malformed or ends
// inside a frame.
bool ParseFrames(const TBytes& stream, std::vector<TXmpFrame>& frames, std::string* error);

struct TFieldRecord {
    uint16_t id = 0;
    TBytes data;
};

struct TFtdcHeader {
    uint8_t version = wire::kFtdcVersion;
    uint8_t type = 0;
    uint8_t headerLength = wire::kFtdcHeaderSize;
    uint8_t chain = wire::kChainLast;
    uint16_t contentLength = 0;
    uint16_t sequenceSeries = 0;
    uint32_t transactionId = 0;
    uint32_t sequenceNo = 0;
    uint32_t requestId = 0;
    uint32_t sessionId = 0;
    uint32_t revision = 0;
    uint32_t reserved = 0;
};

struct TFtdcPackage {
    TFtdcHeader header;
    std::vector<TFieldRecord> fields;

    // The nth record with this FieldID, or null.
    const TFieldRecord* Find(uint16_t id, size_t nth = 0) const;
    size_t Count(uint16_t id) const;
    TFtdcPackage& Add(uint16_t id, TBytes data);
};

// Reads the 32 header bytes as they are; false when fewer than 32 bytes are given.
bool DecodeFtdcHeader(const uint8_t* data, size_t size, TFtdcHeader& header);
// One whole package: version 10 or newer, HeaderLength at least 32 and within the bytes,
// ContentLength equal to the bytes after the header, field records filling the content exactly.
bool DecodeFtdc(const uint8_t* data, size_t size, TFtdcPackage& package, std::string* error);
inline bool DecodeFtdc(const TBytes& bytes, TFtdcPackage& package, std::string* error) {
    return DecodeFtdc(bytes.data(), bytes.size(), package, error);
}
// The content of a compression-layer frame: header byte 0 (active id), byte 1 (method) and the
// payload, expanded when the method is the zero-run code.
bool DecodeCompressed(const TBytes& content, uint8_t& activeId, uint8_t& method, TBytes& payload,
                      std::string* error);
// A type-2 frame carrying an FTDC package under active id 1.
bool DecodeFtdcFrame(const TXmpFrame& frame, TFtdcPackage& package, std::string* error);

// The 32 header bytes exactly as given (no length is fixed up).
TBytes EncodeFtdcHeader(const TFtdcHeader& header);
// Header and records; ContentLength is computed unless keepContentLength is set, so tests can
// send a header that lies.
TBytes EncodeFtdc(const TFtdcPackage& package, bool keepContentLength = false);
// A frame with E = extension size and N = content size, whatever those are.
TBytes EncodeXmpFrame(uint8_t type, const TBytes& content, const TBytes& extension = {});
// Four header bytes with arbitrary E and N (for malformed frames).
TBytes EncodeXmpHeader(uint8_t type, uint8_t extLength, uint16_t contentLength);
TBytes HeartbeatFrame();
TBytes TimeoutFrame(uint32_t seconds);
// Compression header and payload; method 3 encodes the payload with the zero-run code.
TBytes EncodeCompressed(uint8_t activeId, uint8_t method, const TBytes& payload);
// The full wire form of a package: XMP type 2, compression header {1, method}, the package.
TBytes FtdcFrame(const TFtdcPackage& package, uint8_t method = wire::kMethodNone);

TBytes ZeroRunEncode(const TBytes& input);
// False when the input ends inside an escape (a trailing E0).
bool ZeroRunDecode(const TBytes& input, TBytes& output);

// Record contents in wire form: members packed in declaration order, numbers big-endian, text
// members in their full size.
class CRecordWriter {
public:
    CRecordWriter& Text(const std::string& text, size_t size);
    CRecordWriter& Char(char c);
    CRecordWriter& Int(int32_t value);
    CRecordWriter& Double(double value);
    const TBytes& Bytes() const { return m_bytes; }

private:
    TBytes m_bytes;
};

// Reads members back; a read past the end yields zeros and clears Ok().
class CRecordReader {
public:
    explicit CRecordReader(const TBytes& bytes) : m_bytes(bytes) {}
    std::string Text(size_t size);   // up to the first zero byte within size
    char Char();
    int32_t Int();
    double Double();
    bool Ok() const { return m_ok; }
    size_t Remaining() const { return m_bytes.size() - m_pos; }

private:
    const uint8_t* Take(size_t size);
    const TBytes& m_bytes;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace korv_test
