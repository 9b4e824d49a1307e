// The certificate request and response: their records, their length-prefixed field payloads and
// the Base64 text they travel as.
#pragma once

#include "DeepSuperviseUserApi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varno_deep_supervise {

// A certificate request as read from its payload.
struct TDSUserCertificate {
    char PubKey[2048];
    char EncryptType;
    char AppID[31];
    unsigned char Digest[16];
    int32_t DigestLength;
};

// A certificate response: the recipient key encrypted in blocks for the requester.
struct TDSCertificateRsp {
    char AppID[31];
    char PaddingType;
    char EncryptType;
    char KeyInfo[64];
    unsigned char Digest[35];
    int32_t DigestLength;
    char DigestType;
    int32_t BlobLength;
    unsigned char Blob[2048];
};

constexpr char kDigestTypeMD5 = '6';

// The Base64 text of the payload behind its 32-bit little-endian length.
std::string PackCertStream(const unsigned char* payload, size_t length);
// The payload of a certificate text; false for text shorter than 5
// characters, text that is not Base64, or a length prefix beyond what was decoded.
bool UnpackCertStream(const char* text, size_t length, std::vector<unsigned char>& payload);

// The request payload: public key, encrypt type, AppID and digest. Returns its length, or -2 when
// it does not fit the output size (the length is still computed).
int WriteUserCertificate(const TDSUserCertificate& cert, unsigned char* output, int outputSize,
                         int* payloadLength);
// 0, or -1 for a field that runs past the payload or is longer than its member.
int ParseUserCertificate(const unsigned char* payload, size_t length, TDSUserCertificate& cert);

// 0, or -2 when the payload does not fit; the payload length is given out first.
int SerializeCertificateRsp(const TDSCertificateRsp& rsp, unsigned char* output, int outputSize,
                            int* payloadLength);
// 0, or -1 for a field that runs past the payload, a one-character field of another length, or a
// field longer than its member.
int ParseCertificateRsp(const unsigned char* payload, size_t length, TDSCertificateRsp& rsp);

} // namespace varno_deep_supervise
