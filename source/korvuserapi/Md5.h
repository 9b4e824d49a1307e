// The MD5 message digest (RFC 1321) behind the login's password digest.
#pragma once

#include <cstddef>
#include <cstdint>

class CMD5 {
public:
    enum { DIGEST_SIZE = 16, BLOCK_SIZE = 64 };

    CMD5();
    void Reset();
    void Update(const void* data, size_t length);
    // The digest of everything added so far; more data may still be added afterwards. Valid until
    // the next Update.
    const uint8_t* GetDigest();

private:
    void Transform(const uint8_t block[BLOCK_SIZE]);

    uint32_t m_state[4];
    uint64_t m_nBitCount;
    uint8_t m_buffer[BLOCK_SIZE];
    uint8_t m_digest[DIGEST_SIZE];
    bool m_bFinished;
};

// The MD5 of text1 followed by those of text2 to text4 that are not null (each without its
// terminator), as 32 lower-case hex digits and a terminator in output (at least 33 bytes).
bool Md5HexString(char* output, const char* text1, const char* text2 = nullptr,
                  const char* text3 = nullptr, const char* text4 = nullptr);
