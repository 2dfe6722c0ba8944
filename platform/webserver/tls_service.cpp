/*
 * Wraps the server's TCP sockets in TLS and keeps one socket context whose certificates all
 * listeners share. The constructor installs the server's own certificate as the default.
 * SetCertificate adds one per host name, and first rewrites a password-protected key as
 * unencrypted PEM in secure memory, since the context is given no password.
 */
#include "platform/webserver/tls_service.h"

#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/socket.h"
#include "platform/webserver/certificate_file.h"
#include "runtime/instance_log.h"

namespace {

// The certificates of `cert` followed by its private key opened with
// `password`, in memory that is wiped when freed; null when the key does not open.
BIO* OpenedCertificate(unsigned char const* cert, unsigned long length, char const* password)
{
    // The buffer is parsed twice: once for the key, with the password handed to OpenSSL's default
    // passphrase handling, then again from the start for the certificates.
    BIO* keys = BIO_new_mem_buf(cert, int(length));
    EVP_PKEY* key = keys ? PEM_read_bio_PrivateKey(keys, nullptr, nullptr, (void*)password) : nullptr;
    BIO_free(keys);
    if (!key) return nullptr;
    BIO* certificates = BIO_new_mem_buf(cert, int(length));
    BIO* opened = BIO_new(BIO_s_secmem());
    bool ok = certificates && opened;
    // The loop ends when no further certificate is found, or after a write fails, since a false ok
    // stops further reads.
    while (X509* certificate = ok ? PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr) : nullptr) {
        ok = PEM_write_bio_X509(opened, certificate) == 1;
        X509_free(certificate);
    }
    // The key is written without a cipher, so the result needs no password.
    ok = ok && PEM_write_bio_PrivateKey(opened, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    EVP_PKEY_free(key);
    BIO_free(certificates);
    if (ok) return opened;
    BIO_free(opened);
    return nullptr;
}

}  // namespace

TlsService::TlsService(ISocketProvider* tcp, IInstanceLog* log, char const* certFile)
    : log(log), provider(CreateTLSSocketProvider(tcp)), context(provider->CreateSocketContext(log))
{
    unsigned long length = 0;
    unsigned char* own = LoadServerCertificate(log, certFile, &length);
    if (!own) return;
    context->SetServerCertificate(own, length, nullptr);
    // The loaded file holds the default private key, so it is wiped before it is freed.
    OPENSSL_cleanse(own, length);
    free(own);
}

TlsService::~TlsService()
{
    delete context;
    delete provider;
}

void TlsService::SetCertificate(unsigned char const* cert, unsigned long length, char const* hostName,
                                char const* password)
{
    log->Log(LOG_WEBSERVER, "Webserver TLS certificate for %s (%lu bytes)", hostName, length);
    if (!password || !*password) {
        context->SetServerCertificate(cert, length, hostName);
        return;
    }
    // The length check keeps the int conversions in OpenedCertificate in range.
    BIO* opened = length <= 0x7FFFFFFF ? OpenedCertificate(cert, length, password) : nullptr;
    if (!opened) {
        log->Log(LOG_WEBSERVER, "Webserver TLS certificate for %s dropped: its key does not open with its password",
                 hostName);
        return;
    }
    char* text = nullptr;
    long textLength = BIO_get_mem_data(opened, &text);
    context->SetServerCertificate((unsigned char const*)text, (unsigned long)textLength, hostName);
    BIO_free(opened);
}
