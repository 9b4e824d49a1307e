// RSA block encryption and decryption with the padding a DS_ENCRYPT_TYPE character names, key
// texts in PEM, key-pair generation, Base64 without line breaks and MD5.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace varno_deep_supervise {

// Plaintext and cipher block sizes of a 2048-bit key.
constexpr int kPlainBlockSize = 245;
constexpr int kCipherBlockSize = 256;

// True for the characters '1' to '4'.
bool IsEncryptType(char type);

// A key read once from its PEM text, so that a run of blocks does not parse it for each block.
// Empty when the text holds no RSA-2048 key of the asked kind.
class CRsaKey {
public:
    static CRsaKey Public(const char* text, size_t cap);
    static CRsaKey Private(const char* text, size_t cap);
    explicit operator bool() const { return m_key != nullptr; }
    EVP_PKEY* Get() const { return m_key.get(); }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

int RSAPublicEncryptBlock(const unsigned char* data, int length, const CRsaKey& key,
                          unsigned char* output, char type);
int RSAPrivateDecryptBlock(const unsigned char* data, int length, const CRsaKey& key,
                           unsigned char* output, char type);

// Encrypts one block into a 256-byte output with the public key in the PEM text (SubjectPublicKeyInfo
// or PKCS#1 form, read at most keyCap bytes). Returns the cipher length (256) or -1; only 2048-bit
// keys are used, since the output holds one 2048-bit block.
int RSAPublicEncryptBlock(const unsigned char* data, int length, const char* keyText, size_t keyCap,
                          unsigned char* output, char type);
// Decrypts one 256-byte block into a 256-byte output with the PKCS#1 private key in the PEM text.
// Returns the plaintext length or -1.
int RSAPrivateDecryptBlock(const unsigned char* data, int length, const char* keyText,
                           size_t keyCap, unsigned char* output, char type);

// A fresh RSA-2048 key pair with public exponent 3, both texts in their PKCS#1 PEM forms. The
// texts are written zero-terminated into the given arrays; 0, or -1 with both left empty.
int GenerateKeyPair(char* publicText, size_t publicCap, char* privateText, size_t privateCap);

// Base64 text of 4 x ceil(length / 3) characters, no line breaks.
std::string Base64Encode(const unsigned char* bytes, size_t length);
// Decodes the text into a zeroed buffer of length bytes; decoded gets the number of bytes, -1
// for text that is not Base64.
std::vector<unsigned char> Base64Decode(const char* text, size_t length, long* decoded);

void MD5Digest(const void* bytes, size_t length, unsigned char* digest16);

} // namespace varno_deep_supervise
