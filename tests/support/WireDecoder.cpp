/*
 * Builds and checks the byte streams that tests exchange with the code under test, one layer at a
 * time. An XMP frame carries a type, an extension length and a big-endian 16-bit content length,
 * and CXmpStreamParser buffers bytes as they arrive and yields whole frames. A compression-layer
 * frame's content starts with an active id and a method byte, and the rest may be zero-run coded.
 * Inside sits an FTDC package: a 32-byte header followed by id, length and data field records.
 * FtdcFrame builds this stack outward and DecodeFtdcFrame peels it back, while CRecordWriter and
 * CRecordReader handle fixed-width big-endian records.
 */
#include "support/WireDecoder.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace korv_test {

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

std::string Format(const char* fmt, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
    char buf[160];
    // snprintf cuts the text at 159 characters; every argument is widened to unsigned long so one
    // %lu format serves every caller, and unused arguments default to 0.
    snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

} // namespace

// Most significant byte first: bytes 12 34 give 0x1234.
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t GetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void PutBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

void AppendBe16(TBytes& out, uint16_t value) {
    uint8_t b[2];
    PutBe16(b, value);
    out.insert(out.end(), b, b + 2);
}

void AppendBe32(TBytes& out, uint32_t value) {
    uint8_t b[4];
    PutBe32(b, value);
    out.insert(out.end(), b, b + 4);
}

std::string HexDump(const uint8_t* data, size_t size) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        // buf holds a space, two digits and the terminator; the space only separates bytes, e.g.
        // {0x0a, 0xff} gives 0a ff.
        snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", data[i]);
        out += buf;
    }
    return out;
}

// Whitespace is skipped anywhere, so 0A FF and 0aff both give {0x0a, 0xff}; digits pair high
// nibble first, and a lone final digit is dropped.
TBytes FromHex(const std::string& hex) {
    TBytes out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        int v = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return out;
}

// ---- XMP ----

int TXmpFrame::Tag() const { return extension.size() >= 2 ? extension[0] : -1; }

bool TXmpFrame::IsHeartbeat() const { return IsControl() && Tag() == wire::kTagHeartbeat; }

bool TXmpFrame::IsTimeoutAnnouncement(uint32_t* seconds) const {
    // Tag already required two extension bytes, so extension[1] is in range; the second byte must
    // be 4 and a 32-bit count follows, e.g. tag, 04, 00 00 00 1e gives 30 seconds.
    if (!IsControl() || Tag() != wire::kTagTimeout || extension[1] != 4 || extension.size() < 6) {
        return false;
    }
    if (seconds != nullptr) {
        *seconds = GetBe32(&extension[2]);
    }
    return true;
}

void CXmpStreamParser::Feed(const void* data, size_t size) {
    // Drop what has been consumed so the buffer does not grow for the life of a connection.
    if (m_pos > 0 && m_pos * 2 >= m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(m_pos));
        m_pos = 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
}

EParse CXmpStreamParser::Next(TXmpFrame& frame) {
    // Once a header has been judged malformed the stream is out of step, so every later call
    // reports Malformed too.
    if (m_broken) {
        return EParse::Malformed;
    }
    size_t avail = Pending();
    if (avail < wire::kXmpHeaderSize) {
        return EParse::NeedMore;
    }
    const uint8_t* h = m_buffer.data() + m_pos;
    // Both lengths are checked before the whole frame's size, so a bad header fails at once
    // instead of waiting for bytes that may never come.
    size_t e = h[1];
    size_t n = GetBe16(h + 2);
    if (n > wire::kXmpMaxContent) {
        m_broken = true;
        m_error = Format("content length %lu above %lu", n, wire::kXmpMaxContent);
        return EParse::Malformed;
    }
    // An extension of exactly one byte is refused, as is one longer than kXmpMaxExtension; zero is
    // allowed.
    if (e == 1 || e > wire::kXmpMaxExtension) {
        m_broken = true;
        m_error = Format("extension length %lu", e);
        return EParse::Malformed;
    }
    // Nothing is consumed until the whole frame is buffered; e.g. e 2 and n 10 need kXmpHeaderSize
    // + 12 bytes.
    if (avail < wire::kXmpHeaderSize + e + n) {
        return EParse::NeedMore;
    }
    frame.type = h[0];
    frame.extension.assign(h + 4, h + 4 + e);
    frame.content.assign(h + 4 + e, h + 4 + e + n);
    m_pos += wire::kXmpHeaderSize + e + n;
    return EParse::Frame;
}

// Parses a complete capture: NeedMore with bytes left means the stream stopped mid-frame and
// counts as an error, while NeedMore with nothing left is a clean end.
bool ParseFrames(const TBytes& stream, std::vector<TXmpFrame>& frames, std::string* error) {
    CXmpStreamParser parser;
    parser.Feed(stream.data(), stream.size());
    frames.clear();
    TXmpFrame frame;
    for (;;) {
        EParse r = parser.Next(frame);
        if (r == EParse::Frame) {
            frames.push_back(frame);
            continue;
        }
        if (r == EParse::Malformed) {
            SetError(error, parser.Error());
            return false;
        }
        if (parser.Pending() != 0) {
            SetError(error, Format("stream ends inside a frame, %lu bytes left", parser.Pending()));
            return false;
        }
        return true;
    }
}

TBytes EncodeXmpHeader(uint8_t type, uint8_t extLength, uint16_t contentLength) {
    TBytes out{type, extLength};
    AppendBe16(out, contentLength);
    return out;
}

TBytes EncodeXmpFrame(uint8_t type, const TBytes& content, const TBytes& extension) {
    TBytes out = EncodeXmpHeader(type, static_cast<uint8_t>(extension.size()),
                                 static_cast<uint16_t>(content.size()));
    // Extension bytes come before the content, the order Next reads them in.
    out.insert(out.end(), extension.begin(), extension.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

TBytes HeartbeatFrame() { return EncodeXmpFrame(wire::kXmpControl, {}, {wire::kTagHeartbeat, 0}); }

TBytes TimeoutFrame(uint32_t seconds) {
    TBytes ext{wire::kTagTimeout, 4};
    AppendBe32(ext, seconds);
    return EncodeXmpFrame(wire::kXmpControl, {}, ext);
}

// ---- compression ----

TBytes ZeroRunEncode(const TBytes& input) {
    // Zero runs of 1 to 15 become one byte 0xE0 + run, bytes 0xE0 to 0xEF are escaped by a
    // preceding 0xE0, and every other byte passes through; e.g. 00 00 00 41 E5 gives E3 41 E0 E5,
    // and 20 zeros give EF E5.
    TBytes out;
    size_t i = 0;
    while (i < input.size()) {
        uint8_t b = input[i];
        if (b >= 0xE0 && b <= 0xEF) {
            out.push_back(0xE0);
            out.push_back(b);
            ++i;
        } else if (b != 0) {
            out.push_back(b);
            ++i;
        } else {
            size_t run = 0;
            while (run < 15 && i + run < input.size() && input[i + run] == 0) {
                ++run;
            }
            out.push_back(static_cast<uint8_t>(0xE0 + run));
            i += run;
        }
    }
    return out;
}

bool ZeroRunDecode(const TBytes& input, TBytes& output) {
    output.clear();
    for (size_t i = 0; i < input.size(); ++i) {
        uint8_t b = input[i];
        // 0xE0 takes the next byte literally, so a 0xE0 with nothing after it makes the input
        // invalid; 0xE1 to 0xEF expand to 1 to 15 zeros.
        if (b == 0xE0) {
            if (i + 1 >= input.size()) {
                return false;
            }
            output.push_back(input[++i]);
        } else if (b > 0xE0 && b <= 0xEF) {
            output.insert(output.end(), static_cast<size_t>(b - 0xE0), 0);
        } else {
            output.push_back(b);
        }
    }
    return true;
}

TBytes EncodeCompressed(uint8_t activeId, uint8_t method, const TBytes& payload) {
    TBytes out{activeId, method};
    // Only the zero-run method transforms the payload; any other method byte, known or not, copies
    // it unchanged.
    if (method == wire::kMethodZeroRun) {
        TBytes coded = ZeroRunEncode(payload);
        out.insert(out.end(), coded.begin(), coded.end());
    } else {
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

bool DecodeCompressed(const TBytes& content, uint8_t& activeId, uint8_t& method, TBytes& payload,
                      std::string* error) {
    // Content shorter than the two header bytes is rejected; for methods other than zero-run the
    // rest is the payload as is, and checking the method is left to the caller.
    if (content.size() < 2) {
        SetError(error, Format("compression header needs 2 bytes, %lu present", content.size()));
        return false;
    }
    activeId = content[0];
    method = content[1];
    TBytes rest(content.begin() + 2, content.end());
    if (method == wire::kMethodZeroRun) {
        if (!ZeroRunDecode(rest, payload)) {
            SetError(error, "zero-run code ends inside an escape");
            return false;
        }
    } else {
        payload = std::move(rest);
    }
    return true;
}

// ---- FTDC ----

const TFieldRecord* TFtdcPackage::Find(uint16_t id, size_t nth) const {
    // Returns the nth record with this id, counting from 0 in wire order, or null; nth is
    // decremented only on matching records.
    for (const TFieldRecord& f : fields) {
        if (f.id == id && nth-- == 0) {
            return &f;
        }
    }
    return nullptr;
}

size_t TFtdcPackage::Count(uint16_t id) const {
    size_t n = 0;
    for (const TFieldRecord& f : fields) {
        n += f.id == id ? 1 : 0;
    }
    return n;
}

// Returns the package itself so that calls chain, e.g. package.Add(1, a).Add(2, b).
TFtdcPackage& TFtdcPackage::Add(uint16_t id, TBytes data) {
    fields.push_back(TFieldRecord{id, std::move(data)});
    return *this;
}

bool DecodeFtdcHeader(const uint8_t* data, size_t size, TFtdcHeader& h) {
    if (size < wire::kFtdcHeaderSize) {
        return false;
    }
    // Fixed offsets in network byte order: four single bytes, 16-bit values at 4 and 6, then six
    // 32-bit values from 8 to 28.
    h.version = data[0];
    h.type = data[1];
    h.headerLength = data[2];
    h.chain = data[3];
    h.contentLength = GetBe16(data + 4);
    h.sequenceSeries = GetBe16(data + 6);
    h.transactionId = GetBe32(data + 8);
    h.sequenceNo = GetBe32(data + 12);
    h.requestId = GetBe32(data + 16);
    h.sessionId = GetBe32(data + 20);
    h.revision = GetBe32(data + 24);
    h.reserved = GetBe32(data + 28);
    return true;
}

bool DecodeFtdc(const uint8_t* data, size_t size, TFtdcPackage& package, std::string* error) {
    package = TFtdcPackage();
    if (!DecodeFtdcHeader(data, size, package.header)) {
        SetError(error, Format("FTDC package of %lu bytes, header needs 32", size));
        return false;
    }
    const TFtdcHeader& h = package.header;
    // Versions below kFtdcVersion are refused; later ones are accepted.
    if (h.version < wire::kFtdcVersion) {
        SetError(error, Format("version %lu is an early revision", h.version));
        return false;
    }
    // HeaderLength may exceed 32, and the extra header bytes are then skipped, but it may not
    // exceed the package size.
    if (h.headerLength < wire::kFtdcHeaderSize || h.headerLength > size) {
        SetError(error, Format("HeaderLength %lu with %lu bytes", h.headerLength, size));
        return false;
    }
    // ContentLength must match the bytes after the header exactly; e.g. 40 bytes with HeaderLength
    // 32 need ContentLength 8.
    size_t body = size - h.headerLength;
    if (h.contentLength != body) {
        SetError(error, Format("ContentLength %lu but %lu bytes follow the header",
                               h.contentLength, body));
        return false;
    }
    size_t pos = h.headerLength;
    // Each field is a 16-bit id, a 16-bit length and that many data bytes; e.g. 00 01 00 04
    // followed by four bytes moves pos from 32 to 40.
    while (pos < size) {
        if (size - pos < 4) {
            SetError(error, Format("%lu stray bytes at offset %lu", size - pos, pos));
            return false;
        }
        uint16_t id = GetBe16(data + pos);
        size_t len = GetBe16(data + pos + 2);
        // The stray-bytes check above guarantees size - pos - 4 cannot wrap below zero.
        if (size - pos - 4 < len) {
            SetError(error, Format("field 0x%04lx of size %lu runs past the end at offset %lu",
                                   id, len, pos));
            return false;
        }
        package.fields.push_back(
            TFieldRecord{id, TBytes(data + pos + 4, data + pos + 4 + len)});
        pos += 4 + len;
    }
    return true;
}

bool DecodeFtdcFrame(const TXmpFrame& frame, TFtdcPackage& package, std::string* error) {
    // Checks run from the outside in: frame type, then the compression header, active id and
    // method, and finally the FTDC package itself.
    if (frame.type != wire::kXmpCompress) {
        SetError(error, Format("frame type %lu is not the compression layer's", frame.type));
        return false;
    }
    uint8_t activeId = 0;
    uint8_t method = 0;
    TBytes payload;
    if (!DecodeCompressed(frame.content, activeId, method, payload, error)) {
        return false;
    }
    if (activeId != wire::kCompressFtdc) {
        SetError(error, Format("compression header names active id %lu", activeId));
        return false;
    }
    if (method != wire::kMethodNone && method != wire::kMethodZeroRun) {
        SetError(error, Format("unknown compression method %lu", method));
        return false;
    }
    return DecodeFtdc(payload, package, error);
}

TBytes EncodeFtdcHeader(const TFtdcHeader& h) {
    // Inverse of DecodeFtdcHeader; headerLength is copied as given, but only 32 header bytes are
    // ever written.
    TBytes out(wire::kFtdcHeaderSize, 0);
    out[0] = h.version;
    out[1] = h.type;
    out[2] = h.headerLength;
    out[3] = h.chain;
    PutBe16(&out[4], h.contentLength);
    PutBe16(&out[6], h.sequenceSeries);
    PutBe32(&out[8], h.transactionId);
    PutBe32(&out[12], h.sequenceNo);
    PutBe32(&out[16], h.requestId);
    PutBe32(&out[20], h.sessionId);
    PutBe32(&out[24], h.revision);
    PutBe32(&out[28], h.reserved);
    return out;
}

TBytes EncodeFtdc(const TFtdcPackage& package, bool keepContentLength) {
    TBytes body;
    for (const TFieldRecord& f : package.fields) {
        AppendBe16(body, f.id);
        AppendBe16(body, static_cast<uint16_t>(f.data.size()));
        body.insert(body.end(), f.data.begin(), f.data.end());
    }
    TFtdcHeader h = package.header;
    // Unless keepContentLength is set, ContentLength is recomputed from the encoded fields; with
    // it set the header's own value is sent even if it disagrees with the body.
    if (!keepContentLength) {
        h.contentLength = static_cast<uint16_t>(body.size());
    }
    TBytes out = EncodeFtdcHeader(h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TBytes FtdcFrame(const TFtdcPackage& package, uint8_t method) {
    // Builds the stack outward: FTDC bytes, then the compression header with the FTDC active id
    // and the method, then an XMP compression frame.
    return EncodeXmpFrame(wire::kXmpCompress,
                          EncodeCompressed(wire::kCompressFtdc, method, EncodeFtdc(package)));
}

// ---- records ----

CRecordWriter& CRecordWriter::Text(const std::string& text, size_t size) {
    // Fixed-width text, cut to size or padded with zeros, e.g. abc at width 5 gives 61 62 63 00
    // 00.
    size_t n = text.size() < size ? text.size() : size;
    m_bytes.insert(m_bytes.end(), text.begin(), text.begin() + static_cast<long>(n));
    m_bytes.insert(m_bytes.end(), size - n, 0);
    return *this;
}

CRecordWriter& CRecordWriter::Char(char c) {
    m_bytes.push_back(static_cast<uint8_t>(c));
    return *this;
}

CRecordWriter& CRecordWriter::Int(int32_t value) {
    AppendBe32(m_bytes, static_cast<uint32_t>(value));
    return *this;
}

// Writes the IEEE bit pattern big-endian, high 32 bits first, the order CRecordReader::Double
// reads.
CRecordWriter& CRecordWriter::Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    AppendBe32(m_bytes, static_cast<uint32_t>(bits >> 32));
    AppendBe32(m_bytes, static_cast<uint32_t>(bits));
    return *this;
}

const uint8_t* CRecordReader::Take(size_t size) {
    // Once a read runs short m_ok stays false and every later read fails too, so one check after
    // reading a whole record covers every field.
    if (!m_ok || Remaining() < size) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* p = m_bytes.data() + m_pos;
    m_pos += size;
    return p;
}

std::string CRecordReader::Text(size_t size) {
    const uint8_t* p = Take(size);
    if (p == nullptr) {
        return std::string();
    }
    // The text ends at the first zero byte, undoing the padding CRecordWriter::Text adds; all size
    // bytes are consumed either way.
    const void* zero = std::memchr(p, 0, size);
    size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : size;
    return std::string(reinterpret_cast<const char*>(p), n);
}

char CRecordReader::Char() {
    const uint8_t* p = Take(1);
    // A failed read returns 0 here, as Text returns an empty string, rather than leftover data.
    return p != nullptr ? static_cast<char>(*p) : 0;
}

int32_t CRecordReader::Int() {
    const uint8_t* p = Take(4);
    return p != nullptr ? static_cast<int32_t>(GetBe32(p)) : 0;
}

double CRecordReader::Double() {
    const uint8_t* p = Take(8);
    if (p == nullptr) {
        return 0;
    }
    // Reassembles the high and low words into the bit pattern, then copies it into a double with
    // memcpy rather than a pointer cast.
    uint64_t bits = (static_cast<uint64_t>(GetBe32(p)) << 32) | GetBe32(p + 4);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace korv_test
