/*
 * Assembles one uploaded certificate at a time. Begin decodes the header part and allocates cert
 * for the announced size, Add copies data parts into it, and the complete bytes go to the TLS
 * service. cert being non-null means an upload is under way. Whenever an upload is refused,
 * finished or dropped, Release wipes and frees the password and bytes, so later data parts are
 * ignored.
 */
#include "platform/webserver/certificate_upload.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "platform/webserver/tls_service.h"
#include "runtime/instance_log.h"
#include "util/str.h"
#include "webserver/extended_header.h"
#include "webserver/webserver_wire.h"

CertificateUpload::~CertificateUpload()
{
    free(host);
    Release();
}

// The bytes hold a private key, perhaps with the password that opens it: both are wiped before they are freed.
void CertificateUpload::Release()
{
    // The password is wiped up to its 0 byte and the certificate over its announced size. host is
    // kept until the next header replaces it.
    if (password) OPENSSL_cleanse(password, strlen(password));
    free(password);
    password = nullptr;
    if (cert) OPENSSL_cleanse(cert, size);
    free(cert);
    cert = nullptr;
}

bool CertificateUpload::Part(uint32_t part, unsigned char const* data, unsigned length)
{
    switch (part) {
    case WS_CERTIFICATE_HEADER: Begin(data, length); return true;
    case WS_CERTIFICATE_DATA: Add(data, length); return true;
    case WS_CERTIFICATE_END:
        // An end part while bytes are still missing drops the certificate; no answer is due for
        // it.
        if (cert) Drop("it ended early");
        return false;
    default:
        log->Log(LOG_WEBSERVER, "Webserver certificate part %u unknown - ignored", unsigned(part));
        return false;
    }
}

void CertificateUpload::Begin(unsigned char const* data, unsigned length)
{
    // A header that arrives while another upload is incomplete drops that upload first.
    if (cert) Drop("the next one began");
    Release();
    ExtendedHeader header;
    if (!header.Decode(data, length, WS_CONNECTION_ID_CERTIFICATE, log)) {
        log->Log(LOG_WEBSERVER, "Webserver certificate header undecodable - ignored");
        return;
    }
    char const* name = header.GetString(DDT_CERTIFICATE_HOST);
    size = header.GetNumber(DDT_CERTIFICATE_SIZE);
    received = 0;
    // A size of 0 or above maxSize leaves cert null, so the data parts that follow are ignored.
    if (!size || size > maxSize) {
        log->Log(LOG_WEBSERVER, "Webserver certificate for %s refused: size %lu", name ? name : "", size);
        return;
    }
    free(host);
    host = str::malloc_strcpy(name ? name : "");
    char const* secret = header.GetString(DDT_CERTIFICATE_PASSWORD);
    password = str::malloc_strcpy(secret ? secret : "");
    cert = (unsigned char*)malloc(size + 1);
}

void CertificateUpload::Add(unsigned char const* data, unsigned length)
{
    if (!cert) return;  // the certificate was refused or dropped: its bytes go with it
    // received never exceeds size, so the subtraction cannot wrap. With size 100 and 90 received,
    // a 20-byte part drops the certificate.
    if (length > size - received) {
        Drop("more bytes than announced came");
        return;
    }
    memcpy(cert + received, data, length);
    received += length;
    if (received < size) return;
    // The extra byte allocated in Begin holds the terminating 0.
    cert[size] = 0;
    if (tls)
        tls->SetCertificate(cert, size, host, password);
    else
        log->Log(LOG_WEBSERVER, "Webserver certificate for %s dropped: no TLS listener", host);
    Release();
}

void CertificateUpload::Drop(char const* why)
{
    log->Log(LOG_WEBSERVER, "Webserver certificate for %s dropped: %s", host, why);
    Release();
}
