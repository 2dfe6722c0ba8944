#pragma once
// What the TLS tests share: certificates made for a test, the openssl command
// run as a peer or as an oracle, a TLS peer of our own engine over a raw
// descriptor (which can cut records short), and a fixture with TLS sockets.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "net/openssl_instance.h"
#include "net/ssl_socket_context.h"
#include "net/tls_socket.h"
#include "socket_test_support.h"

// A RecordingUser that also takes a socket it first hears of in SocketShutdown
// (a TLS connection whose handshake failed) and records "upgraded".
class TlsUser : public RecordingUser {
public:
    using RecordingUser::RecordingUser;
    void SocketShutdown(ISocket* socket, shutdownreason_t reason) override;
    void SocketUpgradeToTLSComplete(ISocket* socket) override;
    TLSSocket* Tls() const { return static_cast<TLSSocket*>(socket); }
};

// A certificate and its key as PEM text, also written to files.
struct TestCertificate {
    std::string pem;       // certificate then key
    std::string certFile;  // the certificate alone
    std::string keyFile;
    std::string bothFile;  // the PEM text
};

// A root CA, an intermediate CA it signed, and a leaf for "localhost" that
// the intermediate signed, as files.
struct TestChain {
    std::string rootFile;
    std::string intermediateFile;
    std::string leafFile;
    std::string leafKeyFile;
};

// One run of the openssl command, its standard output and error going to a
// pipe that the test reads without blocking. Ended (SIGKILL) and reaped when
// destroyed if it is still running.
class OpenSSLCommand {
public:
    explicit OpenSSLCommand(std::vector<std::string> const& arguments);
    ~OpenSSLCommand();
    // What it printed so far.
    std::string const& Output();
    bool Printed(std::string const& text) { return Output().find(text) != std::string::npos; }
    void Input(std::string const& text);
    void CloseInput();
    // True once it ended; its exit status then in `status` (-1 when the
    // loop's SIGCHLD handling took it first).
    bool Ended();
    // The port of an s_server's "ACCEPT host:port" line, 0 until it was printed.
    unsigned short AcceptPort();
    int status = -1;

private:
    pid_t pid = -1;
    int output = -1;
    int input = -1;
    std::string printed;
};

// Runs the openssl command to its end; its exit status, the output in *printed.
int RunOpenSSL(std::vector<std::string> const& arguments, std::string* printed = nullptr);
// A self-signed certificate for `commonName`, made by the openssl command in `folder`.
TestCertificate MakeCertificate(std::string const& folder, std::string const& commonName);
// The certificate of the product's own CreateCertificate, in `folder`.
TestCertificate CreatedCertificate(std::string const& folder, std::string const& name);
TestChain MakeChain(std::string const& folder);
unsigned long long MonotonicMs();
std::string WriteFile(std::string const& path, std::string const& content);
std::string ReadFile(std::string const& path);
std::string Hex(unsigned char const* data, unsigned length, char const* separator = "");

// A TLS server peer of the engine itself over an accepted raw descriptor,
// pumped by the test: it can send records cut short and close without a close
// notification.
class TlsPeer {
public:
    TlsPeer(SSLSocketContext* context, IInstanceLog* log);
    ~TlsPeer();
    // Takes a waiting connection from `listener`; false while none is there.
    bool Accept(int listener);
    bool Accepted() const { return fd != -1; }
    // Moves bytes both ways; true once the handshake is done.
    bool Pump();
    void Send(std::string const& plaintext);
    // Writes the records produced so far, all but the last `keep` bytes.
    void Flush(size_t keep = 0);
    void CloseNotify();
    void Close();
    std::string received;

private:
    std::unique_ptr<OpenSSLInstance> ssl;
    SSLSocketContext* context;
    IInstanceLog* log;
    int fd = -1;
    bool done = false;
};

class TlsTest : public SocketTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TlsUser& TlsSocket(std::string const& name, ISocketContext* context, bool ipv6 = false);
    TlsUser& TlsOwned(std::string const& name, ISocket* socket);
    // A server context with the product's certificate for "localhost".
    SSLSocketContext* ServerContext();
    // A client context; checking the server when `verify`.
    SSLSocketContext* ClientContext(bool verify);
    // A listener of `context` on loopback that accepts every connection into a TlsUser.
    TlsUser& Listener(ISocketContext* context, bool ipv6 = false);
    // The step that binds the listener to a loopback port and listens.
    Step Serve(TlsUser& listener);
    std::string Endpoint(TlsUser const& listener) const;
    // The n-th connection accepted by `listener` (null until it was).
    TlsUser* Connection(TlsUser& listener, size_t n);
    static bool Ended(RecordingUser const& user) { return user.shutdownReason != -1; }

    std::unique_ptr<ISocketProvider> tcp;
    std::unique_ptr<ISocketProvider> tls;
    std::vector<std::unique_ptr<SSLSocketContext>> contexts;
    TestCertificate localhost;
};
