/*
 * Builds a small test PKI with OpenSSL when the object is constructed: two self-signed P-256
 * authorities and four leaf certificates with their keys, all written as PEM files into a
 * directory made by mkdtemp. Make drives the work. MakeCertificate fills in and signs one X509,
 * and MakeLeaf pairs a fresh key with its certificate and writes both. Every step returns false on
 * failure, and the && chain stops at the first one that fails. The destructor unlinks the names
 * listed in kFiles and then removes the directory.
 */
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace korv_test {

namespace {

// Must name every file Make writes: the destructor unlinks only these, and rmdir fails on a
// directory that still holds anything.
const char* const kFiles[] = {"ca.pem",        "other-ca.pem",      "server.pem",
                              "server-key.pem", "wrong-ip.pem",      "wrong-ip-key.pem",
                              "stranger.pem",   "stranger-key.pem",  "client.pem",
                              "client-key.pem"};

// An authority as MakeCertificate needs it: the certificate whose subject becomes the issuer name,
// and the key that signs.
struct TIssuer {
    X509* certificate;
    EVP_PKEY* key;
};

// Builds one extension from OpenSSL's config-string form and appends it; ctx names the issuer and
// subject so that values such as hash can be computed from them. ext is freed afterwards because
// X509_add_ext stores its own copy.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool ok = ext != nullptr && X509_add_ext(certificate, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key, signed by issuer (itself when issuer is null). ip may be null.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, const char* ip,
                      const TIssuer* issuer, long serial) {
    X509* c = X509_new();
    // Version 2 is the zero-based code for X.509 v3, which extensions need; validity runs from one
    // hour back to one day ahead, so small clock differences do not make the certificate not yet
    // valid.
    bool ok = c != nullptr && X509_set_version(c, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(c), 86400) != nullptr &&
              X509_set_pubkey(c, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(c) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>(commonName), -1,
                                          -1, 0) == 1;
    // With no issuer the certificate is its own signer, so its issuer name equals its subject
    // name.
    X509* signer = issuer != nullptr ? issuer->certificate : c;
    ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1;
    if (ok && issuer == nullptr) {
        ok = AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             AddExtension(c, c, NID_subject_key_identifier, "hash");
    } else if (ok) {
        ok = AddExtension(c, signer, NID_basic_constraints, "CA:FALSE");
        if (ok && ip != nullptr) {
            std::string san = std::string("IP:") + ip;
            ok = AddExtension(c, signer, NID_subject_alt_name, san.c_str());
        }
    }
    // Signs with the issuer's key, or with the certificate's own key when self-signed; on any
    // failure the half-built certificate is freed and null is returned.
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key : key;
    ok = ok && X509_sign(c, signingKey, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(c);
        return nullptr;
    }
    return c;
}

bool WriteCertificate(const std::string& path, X509* certificate) {
    FILE* f = fopen(path.c_str(), "w");
    bool ok = f != nullptr && PEM_write_X509(f, certificate) == 1;
    if (f != nullptr) {
        // fclose is checked too, because buffered PEM data can fail to reach the file only at
        // close; a failed write still closes the file.
        ok = fclose(f) == 0 && ok;
    }
    return ok;
}

bool WriteKey(const std::string& path, EVP_PKEY* key, const char* password) {
    FILE* f = fopen(path.c_str(), "w");
    bool ok = false;
    if (f != nullptr) {
        // With a password the key is written encrypted with AES-128-CBC under it; without one it
        // is plain PEM.
        if (password != nullptr) {
            ok = PEM_write_PrivateKey(f, key, EVP_aes_128_cbc(),
                                      reinterpret_cast<const unsigned char*>(password),
                                      static_cast<int>(strlen(password)), nullptr, nullptr) == 1;
        } else {
            ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }
        ok = fclose(f) == 0 && ok;
    }
    return ok;
}

// One leaf: a fresh key and its certificate, both written.
bool MakeLeaf(const CTestPki& pki, const char* stem, const char* commonName, const char* ip,
              const TIssuer& issuer, long serial, const char* password) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = key != nullptr ? MakeCertificate(key, commonName, ip, &issuer, serial)
                                       : nullptr;
    // stem gives both file names, e.g. server gives server.pem and server-key.pem; key and
    // certificate are freed whatever the result.
    std::string base(stem);
    bool ok = certificate != nullptr &&
              WriteCertificate(pki.Path((base + ".pem").c_str()), certificate) &&
              WriteKey(pki.Path((base + "-key.pem").c_str()), key, password);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace

CTestPki::CTestPki() {
    char dir[] = "/tmp/korv-pki-XXXXXX";
    // On failure m_dir stays empty, m_ready stays false and the destructor returns at once.
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    m_dir = dir;
    m_ready = Make();
}

CTestPki::~CTestPki() {
    if (m_dir.empty()) {
        return;
    }
    for (const char* file : kFiles) {
        unlink(Path(file).c_str());
    }
    rmdir(m_dir.c_str());
}

bool CTestPki::Make() {
    TIssuer ca = {nullptr, EVP_EC_gen("P-256")};
    TIssuer other = {nullptr, EVP_EC_gen("P-256")};
    bool ok = ca.key != nullptr && other.key != nullptr;
    ca.certificate = ok ? MakeCertificate(ca.key, "korv test ca", nullptr, nullptr, 1) : nullptr;
    other.certificate =
        ok ? MakeCertificate(other.key, "korv other ca", nullptr, nullptr, 2) : nullptr;
    ok = ca.certificate != nullptr && other.certificate != nullptr &&
         WriteCertificate(Path("ca.pem"), ca.certificate) &&
         WriteCertificate(Path("other-ca.pem"), other.certificate) &&
         MakeLeaf(*this, "server", kServerName, "127.0.0.1", ca, 10, kPassword) &&
         MakeLeaf(*this, "wrong-ip", kServerName, "127.0.0.2", ca, 11, nullptr) &&
         MakeLeaf(*this, "stranger", kServerName, "127.0.0.1", other, 12, nullptr) &&
         MakeLeaf(*this, "client", kClientName, nullptr, ca, 13, nullptr);
    // Freed on success and failure alike; the written files are all that remains.
    X509_free(ca.certificate);
    X509_free(other.certificate);
    EVP_PKEY_free(ca.key);
    EVP_PKEY_free(other.key);
    return ok;
}

} // namespace korv_test
