#pragma once
// The TLS settings of one user of the TLS provider: an OpenSSL context per
// server certificate (the first is the default, the others are chosen by the
// server name a client asks for) and one for the client side, the trusted
// certificates, and the cache of client sessions. It outlives every socket
// made with it. Loop thread only.

#include <openssl/types.h>  // SSL_CTX and the callbacks' argument types

#include "net/socket.h"
#include "net/ssl_client_session_cache.h"
#include "util/list.h"

class IInstanceLog;
class OpenSSLInstance;

class SSLSocketContext : public ISocketContext {
public:
    // The largest datagram DTLS connections write.
    static constexpr unsigned DTLS_MTU = 1200;
    // How long an accepted connection may take over its handshake: a few round
    // trips, so a client silent for longer only holds a connection (and the
    // server's stop) hostage.
    static constexpr unsigned defaultHandshakeLimitMs = 10000;

    // `log` takes the lines of the settings calls; connections log to their own.
    explicit SSLSocketContext(IInstanceLog* log);
    ~SSLSocketContext() override;

    void EnableDTLS(bool enable) override;
    void SetServerCertificate(unsigned char const* cert, unsigned long length, char const* hostName) override;
    void SetClientCertificate(unsigned char const* cert, unsigned long length, char const* hostName) override;
    void SetVerifyServer(bool verify) override;
    bool AddTrustedCertificates(char const* file) override;

    bool isDTLS() const { return dtls; }
    void SetHandshakeLimit(unsigned ms) { handshakeLimitMs = ms; }
    unsigned HandshakeLimit() const { return handshakeLimitMs; }
    // A connection ready for its handshake, of the server side (with the
    // default certificate; without any set, the one of
    // "/home/root/ssl_cert/server.pem") or of the client side (asking for
    // `serverName`, resuming a cached session of it). Null on failure (logged).
    OpenSSLInstance* CreateSSLInstance(IInstanceLog* log, bool server, char const* serverName);

    SSLClientSessionCache const& ClientSessions() const { return sessions; }

private:
    struct ServerCertificate;

    SSL_CTX* CreateNewSSLContext(IInstanceLog* log, bool server, unsigned char const* cert, unsigned long length,
                                 char const* hostName);
    bool Configure(SSL_CTX* context, bool server);
    bool UseCertificate(IInstanceLog* log, SSL_CTX* context, unsigned char const* cert, unsigned long length);
    void Trust(SSL_CTX* context);
    SSL_CTX* DefaultServerContext(IInstanceLog* log);
    SSL_CTX* ClientContext(IInstanceLog* log);
    ServerCertificate* ServerFor(char const* hostName);
    bool PrepareClient(OpenSSLInstance* instance, SSL* ssl, SSL_CTX* context, char const* serverName);
    void Cookie(SSL* ssl, unsigned char* cookie, unsigned* length);

    static SSLSocketContext* Of(SSL const* ssl);
    static int VerifyCallback(int preverified, X509_STORE_CTX* store);
    static int ServerNameCallback(SSL* ssl, int* alert, void* argument);
    static int NewSessionCallback(SSL* ssl, SSL_SESSION* session);
    static int GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned* length);
    static int VerifyCookie(SSL* ssl, unsigned char const* cookie, unsigned length);

    IInstanceLog* const log;
    bool dtls = false;
    bool verifyServer = true;
    unsigned handshakeLimitMs = defaultHandshakeLimitMs;
    istd::list<ServerCertificate> servers;  // the first is the default
    SSL_CTX* client = nullptr;
    struct stack_st_X509* trusted;  // STACK_OF(X509): trusted besides the system's store
    SSLClientSessionCache sessions;
    unsigned char cookieSecret[32];
};
