/*
 * Converts certificate records to and from payloads of length-prefixed fields, and payloads to and
 * from Base64 text behind a 4-byte length. Writers first compute the full payload size and refuse
 * an output that is too small, so CFieldWriter never checks bounds. Parsers walk the payload with
 * CFieldReader, which stops at the first field that overruns the payload or its destination. Text
 * members are written up to their first zero byte and read back with a terminator added.
 */
#include "deep_supervise/CertStream.h"

#include "deep_supervise/RsaBlockCipher.h"

#include <cstring>

namespace varno_deep_supervise {
namespace {

// Reads the fields of a payload: a 16-bit little-endian length, then that many bytes.
class CFieldReader {
public:
    CFieldReader(const unsigned char* data, size_t length) : m_data(data), m_length(length) {}

    // The next field, when it lies inside the payload and has at most maxLength bytes.
    bool Next(const unsigned char*& field, size_t& fieldLength, size_t maxLength)
    {
        // m_at never passes m_length, so this subtraction cannot wrap. Fewer than two bytes left
        // means there is no length field.
        if (m_length - m_at < 2)
            return false;
        // Low byte first: the bytes 0x05 0x01 give 261.
        fieldLength = static_cast<size_t>(m_data[m_at]) | (static_cast<size_t>(m_data[m_at + 1]) << 8);
        m_at += 2;
        if (fieldLength > m_length - m_at || fieldLength > maxLength)
            return false;
        field = m_data + m_at;
        m_at += fieldLength;
        return true;
    }

    // A one-character field: its length must be 1.
    bool NextChar(char& value)
    {
        const unsigned char* field = nullptr;
        size_t n = 0;
        // A length-0 field passes Next's limit of 1 and is rejected here.
        if (!Next(field, n, 1) || n != 1)
            return false;
        value = static_cast<char>(field[0]);
        return true;
    }

    // A text field into a member of maxLength + 1 bytes, terminated.
    bool NextText(char* member, size_t maxLength)
    {
        const unsigned char* field = nullptr;
        size_t n = 0;
        if (!Next(field, n, maxLength))
            return false;
        // member must hold maxLength + 1 bytes, because n can reach maxLength and the terminator
        // goes after it.
        std::memcpy(member, field, n);
        member[n] = 0;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_length;
    size_t m_at = 0;
};

// Appends fields to an output that was checked to be large enough.
class CFieldWriter {
public:
    explicit CFieldWriter(unsigned char* output) : m_out(output) {}

    void Put(const void* data, size_t length)
    {
        // Only the low 16 bits of length are written. The member sizes of the records keep every
        // field below 65536 bytes.
        m_out[m_at] = static_cast<unsigned char>(length & 0xFF);
        m_out[m_at + 1] = static_cast<unsigned char>(length >> 8);
        if (length > 0)
            std::memcpy(m_out + m_at + 2, data, length);
        m_at += 2 + length;
    }
    void PutChar(char value) { Put(&value, 1); }

private:
    unsigned char* m_out;
    size_t m_at = 0;
};

size_t TextLength(const char* member, size_t width)
{
    // Capped at width - 1 so the field fits back into the same member with a terminator. An
    // unterminated 31-byte AppID counts as 30.
    return strnlen(member, width - 1);
}

} // namespace

std::string PackCertStream(const unsigned char* payload, size_t length)
{
    // Four little-endian length bytes, then the payload. A 300-byte payload starts with 0x2C 0x01
    // 0x00 0x00.
    std::vector<unsigned char> stream(length + 4);
    for (int i = 0; i < 4; ++i)
        stream[static_cast<size_t>(i)] = static_cast<unsigned char>((length >> (8 * i)) & 0xFF);
    if (length > 0)
        std::memcpy(stream.data() + 4, payload, length);
    return Base64Encode(stream.data(), stream.size());
}

bool UnpackCertStream(const char* text, size_t length, std::vector<unsigned char>& payload)
{
    // Four Base64 characters decode to at most 3 bytes, too few for the length prefix.
    if (text == nullptr || length < 5)
        return false;
    long decoded = 0;
    std::vector<unsigned char> bytes = Base64Decode(text, length, &decoded);
    if (decoded < 4)
        return false;
    uint64_t declared = static_cast<uint64_t>(bytes[0]) | (static_cast<uint64_t>(bytes[1]) << 8) |
                        (static_cast<uint64_t>(bytes[2]) << 16) |
                        (static_cast<uint64_t>(bytes[3]) << 24);
    // Bytes after the declared length are dropped. With 10 decoded bytes and a prefix of 3, the
    // payload is bytes 4 to 6.
    if (declared > static_cast<uint64_t>(decoded - 4))
        return false;
    payload.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(declared));
    return true;
}

int WriteUserCertificate(const TDSUserCertificate& cert, unsigned char* output, int outputSize,
                         int* payloadLength)
{
    // The payload is keyLength + appIdLength + 25 bytes: four 2-byte prefixes, 1 type byte and a
    // fixed 16-byte digest.
    size_t keyLength = TextLength(cert.PubKey, sizeof(cert.PubKey));
    size_t appIdLength = TextLength(cert.AppID, sizeof(cert.AppID));
    *payloadLength = static_cast<int>(keyLength + appIdLength + 25);
    // The length is given out before this check, so a caller can size a new output from it.
    if (outputSize < *payloadLength)
        return -2;
    CFieldWriter out(output);
    out.Put(cert.PubKey, keyLength);
    out.PutChar(cert.EncryptType);
    out.Put(cert.AppID, appIdLength);
    // All 16 Digest bytes go out; DigestLength is not consulted.
    out.Put(cert.Digest, 16);
    return 0;
}

int ParseUserCertificate(const unsigned char* payload, size_t length, TDSUserCertificate& cert)
{
    CFieldReader in(payload, length);
    const unsigned char* field = nullptr;
    size_t n = 0;
    if (!in.NextText(cert.PubKey, sizeof(cert.PubKey) - 1))
        return -1;
    // The one byte after its length field, whatever that length says.
    if (!in.Next(field, n, 0xFFFF) || n < 1)
        return -1;
    cert.EncryptType = static_cast<char>(field[0]);
    if (!in.NextText(cert.AppID, sizeof(cert.AppID) - 1))
        return -1;
    // Up to 16 digest bytes are taken. DigestLength records how many arrived, 0 included.
    if (!in.Next(field, n, sizeof(cert.Digest)))
        return -1;
    std::memcpy(cert.Digest, field, n);
    cert.DigestLength = static_cast<int32_t>(n);
    return 0;
}

int SerializeCertificateRsp(const TDSCertificateRsp& rsp, unsigned char* output, int outputSize,
                            int* payloadLength)
{
    size_t appIdLength = TextLength(rsp.AppID, sizeof(rsp.AppID));
    size_t keyInfoLength = TextLength(rsp.KeyInfo, sizeof(rsp.KeyInfo));
    // Negative lengths count as zero and larger ones are cut to their arrays, so the memcpy in Put
    // stays inside rsp.
    size_t digestLength = rsp.DigestLength < 0 ? 0 : static_cast<size_t>(rsp.DigestLength);
    size_t blobLength = rsp.BlobLength < 0 ? 0 : static_cast<size_t>(rsp.BlobLength);
    if (digestLength > sizeof(rsp.Digest))
        digestLength = sizeof(rsp.Digest);
    if (blobLength > sizeof(rsp.Blob))
        blobLength = sizeof(rsp.Blob);
    *payloadLength = static_cast<int>(appIdLength + keyInfoLength + digestLength + blobLength + 17);
    // Seven 2-byte prefixes and three character bytes make the 17. For example, AppID 4, KeyInfo
    // 1, digest 16 and blob 128 give 166.
    if (outputSize < *payloadLength)
        return -2;
    CFieldWriter out(output);
    out.Put(rsp.AppID, appIdLength);
    out.PutChar(rsp.PaddingType);
    out.PutChar(rsp.EncryptType);
    out.Put(rsp.KeyInfo, keyInfoLength);
    out.Put(rsp.Digest, digestLength);
    out.PutChar(rsp.DigestType);
    out.Put(rsp.Blob, blobLength);
    return 0;
}

int ParseCertificateRsp(const unsigned char* payload, size_t length, TDSCertificateRsp& rsp)
{
    CFieldReader in(payload, length);
    const unsigned char* field = nullptr;
    size_t n = 0;
    // The field order must match SerializeCertificateRsp: AppID, padding type, encrypt type,
    // KeyInfo, digest, digest type, blob.
    if (!in.NextText(rsp.AppID, sizeof(rsp.AppID) - 1) || !in.NextChar(rsp.PaddingType) ||
        !in.NextChar(rsp.EncryptType) || !in.NextText(rsp.KeyInfo, sizeof(rsp.KeyInfo) - 1))
        return -1;
    if (!in.Next(field, n, sizeof(rsp.Digest)))
        return -1;
    std::memcpy(rsp.Digest, field, n);
    rsp.DigestLength = static_cast<int32_t>(n);
    if (!in.NextChar(rsp.DigestType) || !in.Next(field, n, sizeof(rsp.Blob)))
        return -1;
    std::memcpy(rsp.Blob, field, n);
    rsp.BlobLength = static_cast<int32_t>(n);
    return 0;
}

} // namespace varno_deep_supervise
