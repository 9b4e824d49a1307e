#include "TestKeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>

namespace ds_test {
namespace {

std::string Encode(EVP_PKEY* key, int selection, const char* structure)
{
    BIO* bio = BIO_new(BIO_s_mem());
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr);
    if (ctx == nullptr || OSSL_ENCODER_to_bio(ctx, bio) != 1)
        std::abort();
    OSSL_ENCODER_CTX_free(ctx);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

TKeyPair Make(unsigned int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(bits);
    if (key == nullptr)
        std::abort();
    TKeyPair pair;
    pair.spkiPublic = Encode(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "SubjectPublicKeyInfo");
    pair.pkcs1Public = Encode(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "type-specific");
    pair.pkcs1Private = Encode(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "type-specific");
    EVP_PKEY_free(key);
    return pair;
}

} // namespace

const TKeyPair& RecipientKey()
{
    static const TKeyPair pair = Make(2048);
    return pair;
}

const TKeyPair& OtherKey()
{
    static const TKeyPair pair = Make(2048);
    return pair;
}

const TKeyPair& SmallKey()
{
    static const TKeyPair pair = Make(1024);
    return pair;
}

unsigned long PublicExponent(const char* privatePem)
{
    BIO* bio = BIO_new_mem_buf(privatePem, -1);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    BIGNUM* e = nullptr;
    unsigned long value = 0;
    if (pkey != nullptr && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) == 1)
        value = BN_get_word(e);
    BN_free(e);
    EVP_PKEY_free(pkey);
    return value;
}

std::vector<unsigned char> Decrypt(const TKeyPair& key, const unsigned char* block, size_t length,
                                   int padding)
{
    BIO* bio = BIO_new_mem_buf(key.pkcs1Private.data(), static_cast<int>(key.pkcs1Private.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<unsigned char> out(512);
    size_t outLength = out.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
              EVP_PKEY_decrypt(ctx, out.data(), &outLength, block, length) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok)
        return {};
    out.resize(outLength);
    return out;
}

} // namespace ds_test
