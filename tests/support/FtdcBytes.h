// Builds and reads FTDC packages byte by byte, independently of the framework's package classes,
// so that a header written wrongly on both sides cannot pass a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korv_test {

inline void PutBig(std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline uint32_t GetBig(const char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) {
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    }
    return value;
}

struct TFtdcView {
    bool valid = false;
    int version = 0;
    char type = 0;
    char chain = 0;
    uint32_t contentLength = 0;
    uint32_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNo = 0;
    uint32_t requestId = 0;
    std::string content;  // the field records after the header
};

// A version-10 package: the 32-byte header and one field record of FieldID 0x3001 holding payload.
inline std::string FtdcPackage(uint32_t tid, uint32_t requestId, const std::string& payload,
                               char type = 0, uint32_t series = 0, uint32_t sequenceNo = 0) {
    std::string record;
    PutBig(record, 0x3001, 2);
    PutBig(record, static_cast<uint32_t>(payload.size()), 2);
    record += payload;
    std::string out;
    out.push_back(10);
    out.push_back(type);
    out.push_back(32);
    out.push_back('L');
    PutBig(out, static_cast<uint32_t>(record.size()), 2);
    PutBig(out, series, 2);
    PutBig(out, tid, 4);
    PutBig(out, sequenceNo, 4);
    PutBig(out, requestId, 4);
    out.append(12, '\0');
    return out + record;
}

// The same package in its XMP frame and compression header, as it travels.
inline std::string OnTheWire(const std::string& ftdc) {
    std::string out;
    out.push_back(2);
    out.push_back(0);
    PutBig(out, static_cast<uint32_t>(ftdc.size() + 2), 2);
    out.push_back(1);
    out.push_back(0);
    return out + ftdc;
}

inline TFtdcView ReadFtdc(const char* p, int length) {
    TFtdcView view;
    if (length < 32 || p[2] != 32) {
        return view;
    }
    view.version = p[0];
    view.type = p[1];
    view.chain = p[3];
    view.contentLength = GetBig(p + 4, 2);
    view.series = GetBig(p + 6, 2);
    view.tid = GetBig(p + 8, 4);
    view.sequenceNo = GetBig(p + 12, 4);
    view.requestId = GetBig(p + 16, 4);
    view.content.assign(p + 32, static_cast<size_t>(length - 32));
    view.valid = view.contentLength == view.content.size();
    return view;
}

// The FTDC packages in a run of XMP frames; heartbeats and other control frames are skipped.
inline std::vector<TFtdcView> ReadWire(const std::string& bytes) {
    std::vector<TFtdcView> packages;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        int type = static_cast<unsigned char>(bytes[at]);
        size_t extended = static_cast<unsigned char>(bytes[at + 1]);
        size_t content = GetBig(bytes.data() + at + 2, 2);
        size_t body = at + 4 + extended;
        if (body + content > bytes.size()) {
            break;
        }
        if (type == 2 && content >= 2 && bytes[body] == 1 && bytes[body + 1] == 0) {
            packages.push_back(ReadFtdc(bytes.data() + body + 2, static_cast<int>(content - 2)));
        }
        at = body + content;
    }
    return packages;
}

} // namespace korv_test
