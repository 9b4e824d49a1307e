#include "deep_supervise/RsaBlockCipher.h"

#include <openssl/bn.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

namespace varno_deep_supervise {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

constexpr char kSpkiBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kPkcs1PublicBegin[] = "-----BEGIN RSA PUBLIC KEY-----";
constexpr char kPkcs1PrivateBegin[] = "-----BEGIN RSA PRIVATE KEY-----";

// The padding the type character names: the same modes the legacy RSA calls took. SSLv23 is
// built here on top of raw RSA, since this libcrypto no longer offers it.
enum class Padding { Pkcs1, Oaep, SslV23, None, Unsupported };

Padding PaddingOf(char type)
{
    switch (type) {
    case '1': return Padding::Pkcs1;
    case '2': return Padding::Oaep;
    case '3': return Padding::SslV23;
    case '4': return Padding::None;
    default: return Padding::Unsupported;
    }
}

bool Contains(const char* text, size_t length, const char* needle)
{
    size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(text + i, needle, n) == 0)
            return true;
    return false;
}

// An encrypted private key must never ask for a pass phrase on the terminal.
int NoPassword(char*, int, int, void*)
{
    return -1;
}

// Reads a key anew from its text; nothing is cached. None for any other key than RSA-2048.
Pkey ReadRSAKey(const char* text, size_t cap, bool isPrivate)
{
    if (text == nullptr)
        return nullptr;
    size_t length = strnlen(text, cap);
    if (length == 0 || length > static_cast<size_t>(INT32_MAX))
        return nullptr;
    Bio bio(BIO_new_mem_buf(text, static_cast<int>(length)));
    if (!bio)
        return nullptr;
    Pkey key;
    if (isPrivate) {
        if (Contains(text, length, kPkcs1PrivateBegin))
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr));
    } else if (Contains(text, length, kSpkiBegin)) {
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassword, nullptr));
    } else if (Contains(text, length, kPkcs1PublicBegin)) {
        EVP_PKEY* raw = nullptr;
        OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(
            &raw, "PEM", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr);
        if (dctx != nullptr) {
            if (OSSL_DECODER_from_bio(dctx, bio.get()) != 1) {
                EVP_PKEY_free(raw);
                raw = nullptr;
            }
            OSSL_DECODER_CTX_free(dctx);
        }
        key.reset(raw);
    }
    ERR_clear_error();
    if (key && (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_size(key.get()) != kCipherBlockSize))
        key.reset();
    return key;
}

// PKCS#1 v1.5 type 2 with the last eight padding bytes set to 3: the SSLv23 form.
bool PadSslV23(const unsigned char* data, int length, unsigned char* block)
{
    int padLength = kCipherBlockSize - 3 - length;
    if (length < 0 || padLength < 8)
        return false;
    block[0] = 0;
    block[1] = 2;
    unsigned char* pad = block + 2;
    if (RAND_bytes(pad, padLength) != 1)
        return false;
    for (int i = 0; i < padLength - 8; ++i) {
        while (pad[i] == 0) {
            if (RAND_bytes(pad + i, 1) != 1)
                return false;
        }
    }
    std::memset(pad + padLength - 8, 3, 8);
    pad[padLength] = 0;
    if (length > 0)
        std::memcpy(pad + padLength + 1, data, static_cast<size_t>(length));
    return true;
}

int ModeOf(Padding padding)
{
    switch (padding) {
    case Padding::Pkcs1: return RSA_PKCS1_PADDING;
    case Padding::Oaep: return RSA_PKCS1_OAEP_PADDING;
    // Encrypting pads by hand; decrypting accepts the form as PKCS#1 v1.5, which it is.
    case Padding::SslV23: return RSA_PKCS1_PADDING;
    default: return RSA_NO_PADDING;
    }
}

#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
constexpr char kImplicitRejection[] = OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION;
#else
constexpr char kImplicitRejection[] = "implicit-rejection";
#endif

// Libraries with implicit rejection answer a PKCS#1 v1.5 block made for another key with random
// bytes instead of an error; switched off wherever the library has it, so that such a block fails.
bool RefuseBlocksForOtherKeys(EVP_PKEY_CTX* ctx)
{
    const OSSL_PARAM* settable = EVP_PKEY_CTX_settable_params(ctx);
    if (settable == nullptr || OSSL_PARAM_locate_const(settable, kImplicitRejection) == nullptr)
        return true;
    unsigned int off = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(kImplicitRejection, &off),
                           OSSL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(ctx, params) == 1;
}

} // namespace

bool IsEncryptType(char type)
{
    return type >= '1' && type <= '4';
}

void CRsaKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

CRsaKey CRsaKey::Public(const char* text, size_t cap)
{
    CRsaKey key;
    key.m_key.reset(ReadRSAKey(text, cap, false).release());
    return key;
}

CRsaKey CRsaKey::Private(const char* text, size_t cap)
{
    CRsaKey key;
    key.m_key.reset(ReadRSAKey(text, cap, true).release());
    return key;
}

int RSAPublicEncryptBlock(const unsigned char* data, int length, const char* keyText, size_t keyCap,
                          unsigned char* output, char type)
{
    return RSAPublicEncryptBlock(data, length, CRsaKey::Public(keyText, keyCap), output, type);
}

int RSAPrivateDecryptBlock(const unsigned char* data, int length, const char* keyText,
                           size_t keyCap, unsigned char* output, char type)
{
    return RSAPrivateDecryptBlock(data, length, CRsaKey::Private(keyText, keyCap), output, type);
}

int RSAPublicEncryptBlock(const unsigned char* data, int length, const CRsaKey& key,
                          unsigned char* output, char type)
{
    Padding padding = PaddingOf(type);
    if (padding == Padding::Unsupported || (data == nullptr && length != 0) || output == nullptr ||
        length < 0)
        return -1;
    static const unsigned char kNothing = 0;
    if (data == nullptr)
        data = &kNothing;
    if (!key)
        return -1;
    unsigned char padded[kCipherBlockSize];
    const unsigned char* in = data;
    size_t inLength = static_cast<size_t>(length);
    int mode = ModeOf(padding);
    if (padding == Padding::SslV23) {
        if (!PadSslV23(data, length, padded))
            return -1;
        in = padded;
        inLength = sizeof(padded);
        mode = RSA_NO_PADDING;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(), nullptr));
    size_t outLength = kCipherBlockSize;
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), output, &outLength, in, inLength) == 1;
    ERR_clear_error();
    return ok ? static_cast<int>(outLength) : -1;
}

int RSAPrivateDecryptBlock(const unsigned char* data, int length, const CRsaKey& key,
                           unsigned char* output, char type)
{
    Padding padding = PaddingOf(type);
    if (padding == Padding::Unsupported || data == nullptr || output == nullptr || length <= 0)
        return -1;
    if (!key)
        return -1;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Get(), nullptr));
    size_t outLength = kCipherBlockSize;
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), ModeOf(padding)) == 1 &&
              (ModeOf(padding) != RSA_PKCS1_PADDING || RefuseBlocksForOtherKeys(ctx.get())) &&
              EVP_PKEY_decrypt(ctx.get(), output, &outLength, data, static_cast<size_t>(length)) == 1;
    ERR_clear_error();
    return ok ? static_cast<int>(outLength) : -1;
}

namespace {

// Writes the key in its PKCS#1 PEM form into a zero-terminated array; false when it does not fit.
bool WritePkcs1(EVP_PKEY* key, int selection, char* text, size_t cap)
{
    // The secure-memory BIO wipes what it held when freed.
    Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio)
        return false;
    OSSL_ENCODER_CTX* ectx =
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr);
    bool ok = ectx != nullptr && OSSL_ENCODER_to_bio(ectx, bio.get()) == 1;
    OSSL_ENCODER_CTX_free(ectx);
    if (!ok)
        return false;
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || static_cast<size_t>(length) >= cap)
        return false;
    std::memcpy(text, data, static_cast<size_t>(length));
    text[length] = 0;
    return true;
}

} // namespace

int GenerateKeyPair(char* publicText, size_t publicCap, char* privateText, size_t privateCap)
{
    OPENSSL_cleanse(privateText, privateCap);
    std::memset(publicText, 0, publicCap);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BIGNUM* exponent = BN_new();
    EVP_PKEY* raw = nullptr;
    bool ok = ctx && exponent != nullptr && BN_set_word(exponent, 3) == 1 &&
              EVP_PKEY_keygen_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent) == 1 &&
              EVP_PKEY_keygen(ctx.get(), &raw) == 1;
    BN_free(exponent);
    Pkey key(raw);
    ok = ok && WritePkcs1(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, privateText, privateCap) &&
         WritePkcs1(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, publicText, publicCap);
    ERR_clear_error();
    if (!ok) {
        OPENSSL_cleanse(privateText, privateCap);
        std::memset(publicText, 0, publicCap);
        return -1;
    }
    return 0;
}

std::string Base64Encode(const unsigned char* bytes, size_t length)
{
    std::string text(4 * ((length + 2) / 3), '\0');
    if (length > 0) {
        // EVP_EncodeBlock writes the unbroken form, with its terminating zero.
        std::vector<unsigned char> out(text.size() + 1);
        EVP_EncodeBlock(out.data(), bytes, static_cast<int>(length));
        std::memcpy(&text[0], out.data(), text.size());
    }
    return text;
}

std::vector<unsigned char> Base64Decode(const char* text, size_t length, long* decoded)
{
    std::vector<unsigned char> bytes(length, 0);
    *decoded = -1;
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        return bytes;
    EVP_DecodeInit(ctx);
    // Decoded text is never longer than its input; decode in slices that an int can count.
    std::vector<unsigned char> out(length + 80);
    size_t total = 0;
    bool ok = true;
    const size_t slice = 1 << 20;
    for (size_t at = 0; ok && at < length; at += slice) {
        int n = 0;
        size_t chunk = length - at < slice ? length - at : slice;
        ok = EVP_DecodeUpdate(ctx, out.data() + total, &n,
                              reinterpret_cast<const unsigned char*>(text) + at,
                              static_cast<int>(chunk)) >= 0;
        total += static_cast<size_t>(n);
    }
    int last = 0;
    ok = ok && EVP_DecodeFinal(ctx, out.data() + total, &last) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (!ok)
        return bytes;
    total += static_cast<size_t>(last);
    if (total > length)
        total = length;
    if (total > 0)
        std::memcpy(bytes.data(), out.data(), total);
    *decoded = static_cast<long>(total);
    return bytes;
}

void MD5Digest(const void* bytes, size_t length, unsigned char* digest16)
{
    unsigned int n = 16;
    if (EVP_Digest(bytes, length, digest16, &n, EVP_md5(), nullptr) != 1)
        std::memset(digest16, 0, 16);
}

} // namespace varno_deep_supervise
