/*
 * Makes a self-signed RSA certificate with its key as PEM text, computes certificate fingerprints
 * and verifies certificate chains, with OpenSSL. CreateCertificate runs key generation, then
 * certificate building and signing, then PEM output. CertificateFingerprint parses a PEM
 * certificate, from the caller or from the server's certificate file when none is given, and
 * digests it. Buffers handed back come from malloc or calloc and are the caller's to free.
 * Failures are logged through the optional log and return null or false.
 */
#include "net/certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/openssl_error.h"
#include "runtime/instance_log.h"

// A null log makes this a no-op; the do-while lets it stand as one statement after an if.
#define CERT_LOG(log, ...)                                                                                             \
    do {                                                                                                               \
        if (log) (log)->Log(LOG_TLS, __VA_ARGS__);                                                                     \
    } while (0)

namespace {

char const SERVER_CERTIFICATE_FILE[] = "/home/root/ssl_cert/server.pem";
// Beyond what a memory BIO takes (an int length).
unsigned long const PEM_TEXT_LIMIT = 1UL << 30;
// 3650 days of 86400 seconds: 315,360,000 seconds.
long const VALIDITY_SECONDS = 3650L * 24 * 60 * 60;

// For tv_sec 2 and tv_usec 500999 this gives 2500.
unsigned long long NowMs()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return (unsigned long long)now.tv_sec * 1000 + (unsigned long long)now.tv_usec / 1000;
}

EVP_PKEY* NewRSAKey(IInstanceLog* log)
{
    // A 2048-bit key with public exponent RSA_F4 (65537); every step must succeed, or null is
    // returned.
    EVP_PKEY_CTX* keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (!keygen) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot allocate a EVP_PKEY %s", OpenSSLErrorText().text);
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    BIGNUM* exponent = BN_new();
    if (!exponent || !BN_set_word(exponent, RSA_F4) || EVP_PKEY_keygen_init(keygen) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(keygen, 2048) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(keygen, exponent) <= 0 || EVP_PKEY_keygen(keygen, &key) <= 0) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot assign the RSA key to our pkey %s", OpenSSLErrorText().text);
        key = nullptr;
    }
    BN_free(exponent);
    EVP_PKEY_CTX_free(keygen);
    return key;
}

bool SetName(IInstanceLog* log, X509* certificate)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    if (!name) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot get x509 subject name %s", OpenSSLErrorText().text);
        return false;
    }
    // Country, organisation and common name; length -1 takes the string's own length, and loc -1
    // appends each entry.
    static char const* const entries[][2] = {{"C", "DE"}, {"O", "quenlix"}, {"CN", "localhost"}};
    for (auto const& entry : entries) {
        if (!X509_NAME_add_entry_by_txt(name, entry[0], MBSTRING_ASC,
                                        reinterpret_cast<unsigned char const*>(entry[1]), -1, -1, 0)) {
            CERT_LOG(log, "OpenSSL::CreateCertificate cannot get x509 subject name %s", OpenSSLErrorText().text);
            return false;
        }
    }
    // The issuer equals the subject, since the certificate signs itself.
    return X509_set_issuer_name(certificate, name) == 1;
}

X509* NewSelfSigned(IInstanceLog* log, EVP_PKEY* key)
{
    X509* certificate = X509_new();
    if (!certificate) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot create the X509 structure %s", OpenSSLErrorText().text);
        return nullptr;
    }
    // The serial is the millisecond clock; a zero is replaced by 1 to keep it positive.
    unsigned long long serial = NowMs();
    // Version 2 means X.509 v3, as versions count from 0. Validity runs from now to now plus
    // VALIDITY_SECONDS.
    bool built = X509_set_version(certificate, 2) &&
                 ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial ? serial : 1) &&
                 X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
                 X509_gmtime_adj(X509_getm_notAfter(certificate), VALIDITY_SECONDS) &&
                 X509_set_pubkey(certificate, key);
    if (!built) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot create the X509 structure %s", OpenSSLErrorText().text);
        X509_free(certificate);
        return nullptr;
    }
    if (!SetName(log, certificate)) {
        X509_free(certificate);
        return nullptr;
    }
    // Signing comes last, because the signature covers every field set above.
    if (!X509_sign(certificate, key, EVP_sha256())) {
        CERT_LOG(log, "OpenSSL::CreateCertificate cannot sign the certificate %s", OpenSSLErrorText().text);
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

// The PEM texts of both in one malloc'ed buffer.
unsigned char* WritePem(IInstanceLog* log, X509* certificate, EVP_PKEY* key, unsigned long* length)
{
    BIO* out = BIO_new(BIO_s_mem());
    unsigned char* result = nullptr;
    // The certificate, then the private key unencrypted (no cipher), written into one memory BIO.
    if (out && PEM_write_bio_X509(out, certificate) &&
        PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr)) {
        char* data;
        long size = BIO_get_mem_data(out, &data);
        // One extra byte holds a terminating zero; the reported length leaves it out.
        result = static_cast<unsigned char*>(malloc((size_t)size + 1));
        if (result) {
            memcpy(result, data, (size_t)size);
            result[size] = 0;
            *length = (unsigned long)size;
        }
    }
    if (!result) CERT_LOG(log, "OpenSSL::CreateCertificate cannot sign the certificate %s", OpenSSLErrorText().text);
    BIO_free(out);
    return result;
}

EVP_MD const* DigestOf(fingerprint_t method)
{
    switch (method) {
    case FINGERPRINT_MD5: return EVP_md5();
    case FINGERPRINT_SHA1: return EVP_sha1();
    case FINGERPRINT_SHA224: return EVP_sha224();
    case FINGERPRINT_SHA256: return EVP_sha256();
    case FINGERPRINT_SHA384: return EVP_sha384();
    case FINGERPRINT_SHA512: return EVP_sha512();
    }
    // An unknown method gives null, which callers treat as unsupported.
    return nullptr;
}

// The whole file in a malloc'ed buffer.
unsigned char* ReadFile(char const* path, unsigned long* length)
{
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    unsigned char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        // The buffer grows by each chunk read. If realloc fails, the old buffer is freed and errno
        // is set to ENOMEM for the caller's log.
        unsigned char* grown = static_cast<unsigned char*>(realloc(data, size + got));
        if (!grown) {
            free(data);
            data = nullptr;
            errno = ENOMEM;
            break;
        }
        data = grown;
        memcpy(data + size, chunk, got);
        size += got;
    }
    // A read error drops whatever was gathered.
    if (data && ferror(file)) {
        free(data);
        data = nullptr;
    }
    fclose(file);
    *length = size;
    return data;
}

X509* ParseCertificate(IInstanceLog* log, unsigned char const* cert, unsigned long length)
{
    // The limit keeps the length within int: 1,073,741,824 bytes fits, and a longer text is
    // refused rather than cut by the cast.
    BIO* in = length <= PEM_TEXT_LIMIT ? BIO_new_mem_buf(cert, int(length)) : nullptr;
    if (!in) {
        CERT_LOG(log, "OpenSSL::ParseCertificate BIO_new_mem_buf failed: %s", OpenSSLErrorText().text);
        return nullptr;
    }
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    if (!certificate) CERT_LOG(log, "OpenSSL::ParseCertificate reading certificate failed: %s", OpenSSLErrorText().text);
    BIO_free(in);
    return certificate;
}

unsigned char* Fingerprint(IInstanceLog* log, X509* certificate, fingerprint_t method)
{
    EVP_MD const* digest = DigestOf(method);
    if (!digest) {
        CERT_LOG(log, "OpenSSL::CertificateFingerprintError unsupported method");
        return nullptr;
    }
    // A zeroed buffer of FINGERPRINT_BUFFER_SIZE; the digest's length is not returned, and callers
    // get it from FingerprintLength.
    unsigned char* result = static_cast<unsigned char*>(calloc(1, FINGERPRINT_BUFFER_SIZE));
    unsigned size = 0;
    if (!result || !X509_digest(certificate, digest, result, &size)) {
        CERT_LOG(log, "OpenSSL::CertificateFingerprintError creating the certificate fingerprint.");
        free(result);
        return nullptr;
    }
    return result;
}

}  // namespace

unsigned char* CreateCertificate(IInstanceLog* log, unsigned long* length, certificate_type_t type)
{
    *length = 0;
    // Only RSA is made; any other type returns null with *length 0.
    if (type != CERTIFICATE_RSA) return nullptr;
    EVP_PKEY* key = NewRSAKey(log);
    if (!key) return nullptr;
    unsigned char* result = nullptr;
    if (X509* certificate = NewSelfSigned(log, key)) {
        result = WritePem(log, certificate, key, length);
        X509_free(certificate);
    }
    EVP_PKEY_free(key);
    return result;
}

unsigned char* CertificateFingerprint(IInstanceLog* log, unsigned char const* cert, unsigned long length,
                                      fingerprint_t method)
{
    unsigned char* own = nullptr;
    // Without a certificate from the caller, the server's own certificate file is read; `own`
    // keeps that buffer to be freed.
    if (!cert) {
        own = ReadFile(SERVER_CERTIFICATE_FILE, &length);
        if (!own) {
            CERT_LOG(log, "OpenSSL::CertificateFingerprint Error loading cert into memory %d", errno);
            return nullptr;
        }
        cert = own;
    }
    unsigned char* result = nullptr;
    if (X509* certificate = ParseCertificate(log, cert, length)) {
        result = Fingerprint(log, certificate, method);
        X509_free(certificate);
    }
    // free of null does nothing, so a caller's buffer is never freed here.
    free(own);
    return result;
}

unsigned FingerprintLength(fingerprint_t method)
{
    EVP_MD const* digest = DigestOf(method);
    // SHA-256 gives 32, MD5 gives 16; an unknown method gives 0.
    return digest ? unsigned(EVP_MD_get_size(digest)) : 0;
}

bool ValidateCertificate(IInstanceLog* log, unsigned char const* cert, unsigned long length)
{
    // A null or too long text leaves `in` null, so there is no leaf, the loop never runs and the
    // check fails.
    BIO* in = cert && length <= PEM_TEXT_LIMIT ? BIO_new_mem_buf(cert, int(length)) : nullptr;
    STACK_OF(X509)* intermediates = sk_X509_new_null();
    X509* leaf = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    // The first PEM block is the leaf; the rest are pushed as intermediates until a read fails at
    // the end of the text.
    while (X509* further = leaf ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr)
        sk_X509_push(intermediates, further);
    ERR_clear_error();  // the end of the text reads as an error
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    // The chain is checked against the default system trust locations, with the intermediates used
    // only to build it.
    bool valid = leaf && intermediates && store && check && X509_STORE_set_default_paths(store) &&
                 X509_STORE_CTX_init(check, store, leaf, intermediates) && X509_verify_cert(check) == 1;
    if (!valid) CERT_LOG(log, "couldn't verify certificate chain");
    X509_STORE_CTX_free(check);
    X509_STORE_free(store);
    X509_free(leaf);
    // Frees each intermediate and then the stack itself.
    sk_X509_pop_free(intermediates, X509_free);
    BIO_free(in);
    return valid;
}
