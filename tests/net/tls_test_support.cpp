#include "tls_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "net/certificates.h"

extern char** environ;

void TlsUser::SocketShutdown(ISocket* ended, shutdownreason_t reason)
{
    if (!socket) socket = ended;  // a connection whose handshake failed is ours to delete
    RecordingUser::SocketShutdown(ended, reason);
}

void TlsUser::SocketUpgradeToTLSComplete(ISocket*)
{
    trace.push_back(name + ":upgraded");
}

// ---- the openssl command ---------------------------------------------------

OpenSSLCommand::OpenSSLCommand(std::vector<std::string> const& arguments)
{
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv{const_cast<char*>("openssl")};
    for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    EXPECT_EQ(spawned, 0) << strerror(spawned);
    if (spawned) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    output = out[0];
    input = in[1];
    fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
}

OpenSSLCommand::~OpenSSLCommand()
{
    CloseInput();
    if (pid != -1 && !Ended()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(output);
}

std::string const& OpenSSLCommand::Output()
{
    char buffer[4096];
    ssize_t got;
    while ((got = read(output, buffer, sizeof(buffer))) > 0) printed.append(buffer, size_t(got));
    return printed;
}

void OpenSSLCommand::Input(std::string const& text)
{
    EXPECT_EQ(write(input, text.data(), text.size()), ssize_t(text.size()));
}

void OpenSSLCommand::CloseInput()
{
    if (input != -1) close(input);
    input = -1;
}

bool OpenSSLCommand::Ended()
{
    if (pid == -1) return true;
    // The loop reaps every child on SIGCHLD, so this one may be gone already.
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == 0 || (reaped == -1 && errno != ECHILD)) return false;
    pid = -1;
    Output();
    return true;
}

unsigned short OpenSSLCommand::AcceptPort()
{
    std::string const& text = Output();
    size_t line = text.find("ACCEPT ");
    if (line == std::string::npos) return 0;
    size_t end = text.find('\n', line);
    if (end == std::string::npos) return 0;
    size_t colon = text.rfind(':', end);
    return (unsigned short)atoi(text.c_str() + colon + 1);
}

int RunOpenSSL(std::vector<std::string> const& arguments, std::string* printed)
{
    OpenSSLCommand command(arguments);
    command.CloseInput();
    while (!command.Ended()) {
        command.Output();
        usleep(2000);  // a blocking run outside the loop; nothing else waits for it
    }
    if (printed) *printed = command.Output();
    return WIFEXITED(command.status) ? WEXITSTATUS(command.status) : -1;
}

// ---- certificates and files ------------------------------------------------

std::string WriteFile(std::string const& path, std::string const& content)
{
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ReadFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Hex(unsigned char const* data, unsigned length, char const* separator)
{
    std::string text;
    char digits[3];
    for (unsigned i = 0; i < length; i++) {
        if (i) text += separator;
        snprintf(digits, sizeof(digits), "%02X", data[i]);
        text += digits;
    }
    return text;
}

TestCertificate MakeCertificate(std::string const& folder, std::string const& commonName)
{
    TestCertificate made;
    made.certFile = folder + "/" + commonName + ".crt";
    made.keyFile = folder + "/" + commonName + ".key";
    std::string printed;
    int status = RunOpenSSL({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             "/CN=" + commonName, "-keyout", made.keyFile, "-out", made.certFile},
                            &printed);
    EXPECT_EQ(status, 0) << printed;
    made.pem = ReadFile(made.certFile) + ReadFile(made.keyFile);
    made.bothFile = WriteFile(folder + "/" + commonName + ".pem", made.pem);
    return made;
}

TestChain MakeChain(std::string const& folder)
{
    TestChain chain;
    std::string const ca = WriteFile(folder + "/ca.ext", "basicConstraints=critical,CA:TRUE\n"
                                                          "keyUsage=critical,keyCertSign,cRLSign\n");
    std::string const leaf = WriteFile(folder + "/leaf.ext", "subjectAltName=DNS:localhost\n");
    chain.rootFile = folder + "/root.crt";
    chain.intermediateFile = folder + "/intermediate.crt";
    chain.leafFile = folder + "/leaf.crt";
    chain.leafKeyFile = folder + "/leaf.key";
    std::vector<std::vector<std::string>> const steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test Root", "-keyout",
         folder + "/root.key", "-out", chain.rootFile, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test Intermediate", "-keyout",
         folder + "/intermediate.key", "-out", folder + "/intermediate.csr"},
        {"x509", "-req", "-in", folder + "/intermediate.csr", "-CA", chain.rootFile, "-CAkey", folder + "/root.key",
         "-set_serial", "2", "-days", "2", "-extfile", ca, "-out", chain.intermediateFile},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", chain.leafKeyFile, "-out",
         folder + "/leaf.csr"},
        {"x509", "-req", "-in", folder + "/leaf.csr", "-CA", chain.intermediateFile, "-CAkey",
         folder + "/intermediate.key", "-set_serial", "3", "-days", "2", "-extfile", leaf, "-out", chain.leafFile},
    };
    for (auto const& step : steps) {
        std::string printed;
        EXPECT_EQ(RunOpenSSL(step, &printed), 0) << printed;
    }
    return chain;
}

unsigned long long MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000 + (unsigned long long)now.tv_nsec / 1000000;
}

TestCertificate CreatedCertificate(std::string const& folder, std::string const& name)
{
    // One key pair serves every test of a program: making one takes a while.
    static std::string const pem = [] {
        unsigned long length = 0;
        unsigned char* created = CreateCertificate(nullptr, &length, CERTIFICATE_RSA);
        std::string text(reinterpret_cast<char*>(created), length);
        free(created);
        return text;
    }();
    TestCertificate made;
    made.pem = pem;
    size_t keyStart = pem.find("-----BEGIN PRIVATE KEY-----");
    made.certFile = WriteFile(folder + "/" + name + ".crt", pem.substr(0, keyStart));
    made.keyFile = WriteFile(folder + "/" + name + ".key", pem.substr(keyStart));
    made.bothFile = WriteFile(folder + "/" + name + ".pem", pem);
    return made;
}

// ---- a TLS peer of our own engine ------------------------------------------

TlsPeer::TlsPeer(SSLSocketContext* context, IInstanceLog* log) : context(context), log(log) {}

TlsPeer::~TlsPeer()
{
    Close();
}

bool TlsPeer::Accept(int listener)
{
    fd = raw::Accept(listener);
    if (fd == -1) return false;
    ssl.reset(context->CreateSSLInstance(log, true, nullptr));
    return ssl != nullptr;
}

bool TlsPeer::Pump()
{
    std::string in;
    while (fd != -1 && raw::Read(fd, in) && !in.empty()) {
        EXPECT_EQ(ssl->WriteEncoded(in.data(), in.size()), in.size());
        in.clear();
    }
    if (!done) done = ssl->DoHandshake() == TLSResult::Done;
    if (done) {
        char buffer[65536];
        unsigned long got = 0;
        while (ssl->ReadDecoded(buffer, sizeof(buffer), &got) == TLSResult::Done) received.append(buffer, got);
    }
    Flush();
    return done;
}

void TlsPeer::Send(std::string const& plaintext)
{
    EXPECT_EQ(ssl->WriteDecoded(plaintext.data(), plaintext.size()), TLSResult::Done);
}

void TlsPeer::Flush(size_t keep)
{
    std::string out(ssl->BytesToSend(), 0);
    out.resize(ssl->ReadEncoded(&out[0], out.size()));
    if (fd != -1 && out.size() > keep) raw::Write(fd, out.substr(0, out.size() - keep));
}

void TlsPeer::CloseNotify()
{
    EXPECT_EQ(ssl->DoShutdown(), TLSResult::Done);
    Flush();
}

void TlsPeer::Close()
{
    if (fd != -1) close(fd);
    fd = -1;
}

// ---- the fixture -----------------------------------------------------------

void TlsTest::SetUp()
{
    SocketTest::SetUp();
    log.logFlags |= LOG_TLS;
    tcp.reset(CreateTCPSocketProvider());
    tls.reset(CreateTLSSocketProvider(tcp.get()));
    localhost = CreatedCertificate(folder, "localhost");
}

void TlsTest::TearDown()
{
    SocketTest::TearDown();  // the sockets go before their contexts and providers
    contexts.clear();
    tls.reset();
    tcp.reset();
}

TlsUser& TlsTest::TlsOwned(std::string const& name, ISocket* socket)
{
    auto* user = new TlsUser(trace, name);
    users.push_back(user);
    user->socket = socket;
    return *user;
}

TlsUser& TlsTest::TlsSocket(std::string const& name, ISocketContext* context, bool ipv6)
{
    auto* user = new TlsUser(trace, name);
    users.push_back(user);
    user->socket = tls->CreateSocket(iomux, user, &log, ipv6, context);
    return *user;
}

SSLSocketContext* TlsTest::ServerContext()
{
    contexts.emplace_back(static_cast<SSLSocketContext*>(tls->CreateSocketContext(&log)));
    contexts.back()->SetServerCertificate(reinterpret_cast<unsigned char const*>(localhost.pem.data()),
                                          localhost.pem.size(), nullptr);
    return contexts.back().get();
}

SSLSocketContext* TlsTest::ClientContext(bool verify)
{
    contexts.emplace_back(static_cast<SSLSocketContext*>(tls->CreateSocketContext(&log)));
    contexts.back()->SetVerifyServer(verify);
    return contexts.back().get();
}

TlsUser& TlsTest::Listener(ISocketContext* context, bool ipv6)
{
    TlsUser& listener = TlsSocket("s", context, ipv6);
    listener.onListen = [this, &listener] {
        auto* connection = new TlsUser(trace, listener.name + "." + std::to_string(listener.connections.size()));
        listener.connections.push_back(connection);
        listener.socket->Accept(connection);
    };
    return listener;
}

Step TlsTest::Serve(TlsUser& listener)
{
    return {[&listener] { listener.socket->Bind("127.0.0.1", 0, false); },
            [&listener] {
                if (!listener.boundPort) return false;
                listener.socket->Listen();
                return true;
            }};
}

std::string TlsTest::Endpoint(TlsUser const& listener) const
{
    return "127.0.0.1:" + std::to_string(listener.boundPort);
}

TlsUser* TlsTest::Connection(TlsUser& listener, size_t n)
{
    return listener.connections.size() > n ? static_cast<TlsUser*>(listener.connections[n]) : nullptr;
}
