/*
 * Computes MD5 step by step. Update copies input into a 64-byte buffer and runs Transform on each
 * full block, keeping a running bit count. GetDigest pads a copy of the buffered state and then
 * restores it, so hashing can go on after a digest is taken. Md5HexString hashes up to four texts
 * in a row and hex-encodes the 16-byte result.
 */
#include "korvuserapi/Md5.h"

#include "korvuserapi/HexEncoder.h"

#include <cstring>
#include <initializer_list>

namespace {

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotate amounts for each of the 64 steps: four per round, repeated four times within the round.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Callers pass n from kShift only, 4 to 23, so neither shift reaches 32, which would be undefined
// for a 32-bit value.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

} // namespace

CMD5::CMD5() { Reset(); }

// Also clears the buffered bytes and the cached digest; the cleared m_bFinished makes the next
// GetDigest compute afresh.
void CMD5::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_nBitCount = 0;
    memset(m_buffer, 0, sizeof m_buffer);
    memset(m_digest, 0, sizeof m_digest);
    m_bFinished = false;
}

void CMD5::Transform(const uint8_t block[BLOCK_SIZE]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read low byte first: bytes 01 02 03 04 give 0x04030201.
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // Four rounds of 16 steps each; f is the round's mixing function and g picks the message word,
    // for example i = 17 gives g = (85 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Rotates the registers: d moves to a, a to b's place via the new sum, b to c, and c to d.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    // The block's result is added onto the running state, not put in its place.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Any new data makes the cached digest stale.
    m_bFinished = false;
    // Bytes already waiting in the buffer, for example 6 after 70 bytes in all; the count is
    // advanced before copying, and the copy loop uses only the local used.
    size_t used = size_t(m_nBitCount / 8 % BLOCK_SIZE);
    m_nBitCount += uint64_t(length) * 8;
    while (length > 0) {
        // Takes no more than fills the buffer, so each full block is transformed before more bytes
        // are copied.
        size_t take = BLOCK_SIZE - used < length ? BLOCK_SIZE - used : length;
        memcpy(m_buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used == BLOCK_SIZE) {
            Transform(m_buffer);
            used = 0;
        }
    }
}

const uint8_t* CMD5::GetDigest() {
    if (m_bFinished) {
        return m_digest;
    }
    // Pads a copy, so that the running state can take more data afterwards.
    uint32_t saved[4];
    // State, buffer and count are saved here because the padding Updates below change them.
    memcpy(saved, m_state, sizeof saved);
    uint8_t buffer[BLOCK_SIZE];
    memcpy(buffer, m_buffer, sizeof buffer);
    const uint64_t bits = m_nBitCount;

    static const uint8_t kPadding[BLOCK_SIZE] = {0x80};
    // Pads with 0x80 and then zeros to 56 mod 64: used = 0 adds 56 bytes, used = 60 adds 120 - 60
    // = 60 and spills into a second block, and used = 56 adds a whole 64.
    size_t used = size_t(bits / 8 % BLOCK_SIZE);
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    // The bit count from before padding, low byte first; its 8 bytes complete the last block
    // exactly.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = uint8_t(bits >> (8 * i));
    }
    Update(length, sizeof length);
    // Each state word is emitted low byte first, 4 bytes per word.
    for (int i = 0; i < 16; ++i) {
        m_digest[i] = uint8_t(m_state[i / 4] >> (8 * (i % 4)));
    }

    memcpy(m_state, saved, sizeof saved);
    memcpy(m_buffer, buffer, sizeof buffer);
    m_nBitCount = bits;
    m_bFinished = true;
    return m_digest;
}

bool Md5HexString(char* output, const char* text1, const char* text2, const char* text3,
                  const char* text4) {
    // Only output and text1 are required; null later texts are skipped.
    if (output == nullptr || text1 == nullptr) {
        return false;
    }
    CMD5 md5;
    for (const char* text : {text1, text2, text3, text4}) {
        if (text != nullptr) {
            md5.Update(text, strlen(text));
        }
    }
    CHexEncoder encoder;
    // The buffer size given is 33: 32 hex digits and a terminator.
    return encoder.Encode(output, 2 * CMD5::DIGEST_SIZE + 1, md5.GetDigest(), CMD5::DIGEST_SIZE);
}
