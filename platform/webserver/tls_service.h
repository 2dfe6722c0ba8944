#pragma once
// HTTPS for the web server: the TLS sockets over the server's TCP ones and
// the one socket context of all TLS listeners, holding the server
// certificates: the server's own as the default (certificate_file.h), and
// those apps hand over for a host name, chosen by the name a client asks for.

class IInstanceLog;
class ISocketContext;
class ISocketProvider;

class TlsService {
public:
    // `tcp` outlives this object; `certFile` is the server's own certificate.
    TlsService(ISocketProvider* tcp, IInstanceLog* log, char const* certFile);
    ~TlsService();
    TlsService(TlsService const&) = delete;
    TlsService& operator=(TlsService const&) = delete;

    ISocketProvider* Provider() const { return provider; }
    ISocketContext* Context() const { return context; }
    // PEM certificate and private key for clients asking for `hostName`; it
    // replaces an earlier one for that name. A key encrypted with `password`
    // (empty: none) is opened with it; one that does not open is dropped with a
    // log line. Only the length is logged.
    void SetCertificate(unsigned char const* cert, unsigned long length, char const* hostName, char const* password);

private:
    IInstanceLog* const log;
    ISocketProvider* const provider;
    ISocketContext* const context;
};
