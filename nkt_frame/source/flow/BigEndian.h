// Big-endian numbers at any address: each is read or written as one unaligned access, so that a
// read right after a write of the same bytes is served from the store buffer.
#pragma once

#include <cstdint>
#include <cstring>

namespace varno_nkt {

inline uint16_t ByteSwapped(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ByteSwapped(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ByteSwapped(uint64_t v) { return __builtin_bswap64(v); }

// Host order to big-endian and back: the same reversal either way, none on a big-endian host.
template <class T>
inline T BigEndianOf(T v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return ByteSwapped(v);
#else
    return v;
#endif
}

template <class T>
inline T LoadBigEndian(const void* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return BigEndianOf(v);
}

template <class T>
inline void StoreBigEndian(void* p, T v) {
    v = BigEndianOf(v);
    memcpy(p, &v, sizeof v);
}

} // namespace varno_nkt
