#pragma once
// A server certificate an app hands over on its link, under the reserved
// connection id WS_CONNECTION_ID_CERTIFICATE: a header part with host,
// password and size, data parts with the bytes, and an end part after the
// last certificate. Every header and data part is answered with a send
// result, which asks the app for the next part. A complete certificate goes to
// the TLS listeners at once; one that comes short, too long or without a TLS
// listener is dropped with a log line. The password is never logged.

#include <cstdint>

class IInstanceLog;
class TlsService;

class CertificateUpload {
public:
    // Larger certificates are refused.
    static constexpr unsigned long maxSize = 1024 * 1024;

    // `tls` may be null (no TLS listener).
    CertificateUpload(IInstanceLog* log, TlsService* tls) : log(log), tls(tls) {}
    ~CertificateUpload();
    CertificateUpload(CertificateUpload const&) = delete;
    CertificateUpload& operator=(CertificateUpload const&) = delete;

    // One part (ws_certificate_part_t); true when the app waits for a send result.
    bool Part(uint32_t part, unsigned char const* data, unsigned size);

private:
    void Begin(unsigned char const* data, unsigned size);
    void Add(unsigned char const* data, unsigned size);
    void Drop(char const* why);
    void Release();

    IInstanceLog* const log;
    TlsService* const tls;
    char* host = nullptr;
    char* password = nullptr;
    unsigned char* cert = nullptr;  // null while no certificate is on its way
    unsigned long size = 0;
    unsigned long received = 0;
};
