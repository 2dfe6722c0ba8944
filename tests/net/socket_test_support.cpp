/*
 * Implements the shared socket-test machinery. SetUp creates a temporary folder, an event loop and
 * a StepPlayer, and TearDown deletes the users, then the player, then the loop before removing the
 * folder. RecordingUser turns every callback into a "<name>:<event>" line in the fixture's trace.
 * As a listener's user it also creates and accepts a child user for each listen result. Run hands
 * a script to the player and, when a step is left unfinished, writes that step and the whole trace
 * into failedStep. The raw functions build peer sockets with plain system calls and check each
 * call with EXPECT.
 */
#include "socket_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_un LocalAddress(std::string const& path)
{
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // Requiring the path to be shorter than sun_path leaves at least one zero byte from the memset
    // to end it.
    EXPECT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.data(), path.size());
    return address;
}

void RemoveFolder(std::string const& folder)
{
    if (DIR* dir = opendir(folder.c_str())) {
        // Entries are removed with unlink, one level deep only, so that rmdir can then remove the
        // empty folder.
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

}  // namespace

RecordingUser::~RecordingUser()
{
    // Deletes its socket and then each accepted child, which in turn deletes its own socket and
    // children.
    delete socket;
    for (RecordingUser* connection : connections) delete connection;
}

void RecordingUser::Record(std::string const& event)
{
    trace.push_back(name + ":" + event);
}

bool RecordingUser::Heard(std::string const& event) const
{
    for (auto const& line : trace)
        if (line == name + ":" + event) return true;
    return false;
}

void RecordingUser::SocketConnectComplete(ISocket*)
{
    Record("connect");
}

void RecordingUser::SocketBindResult(ISocket*, char const* localAddress, unsigned short localPort)
{
    boundPort = localPort;
    Record("bind:" + std::string(localAddress) + ":" + std::to_string(localPort));
}

void RecordingUser::SocketListenResult(ISocket* listener, char const* address, unsigned short port)
{
    remoteAddress = address;
    Record("listen:" + std::string(address) + ":" + std::to_string(port));
    // When onListen is set the test decides what to do, and no child user is created or accepted.
    if (onListen) {
        onListen();
        return;
    }
    // The child is named by its index before push_back, so the first connection of "s" becomes
    // "s.0", and it writes to the same trace.
    auto* connection = new RecordingUser(trace, name + "." + std::to_string(connections.size()));
    connections.push_back(connection);
    // The child is listed before Accept, so this user owns and deletes it even if acceptance never
    // completes.
    listener->Accept(connection);
}

void RecordingUser::SocketAcceptComplete(ISocket* accepted)
{
    socket = accepted;
    Record("accepted");
}

void RecordingUser::SocketShutdown(ISocket*, shutdownreason_t reason)
{
    shutdownReason = reason;
    Record("shutdown:" + std::to_string(reason));
}

void RecordingUser::SocketSendResult(ISocket*)
{
    sendResults++;
    Record("send");
}

void RecordingUser::SocketRecvResult(ISocket*, void* data, unsigned long length)
{
    Record("recv:" + std::to_string(length));
    // onRecv runs for every result, including when ReceiveAll was never called.
    if (onRecv) onRecv(length);
    if (!receivingAll) return;
    // Appends this chunk and asks for the next one into the same buffer, so receiving goes on
    // until the socket ends.
    received.append(static_cast<char*>(data), length);
    socket->Recv(buffer, sizeof(buffer), true);
}

void RecordingUser::SocketRecvCanceled(ISocket*, void* data)
{
    canceledBuffer = data;
    Record("canceled");
}

void RecordingUser::ReceiveAll()
{
    receivingAll = true;
    socket->Recv(buffer, sizeof(buffer), true);
}

void SocketTest::SetUp()
{
    // mkdtemp replaces the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/net-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    iomux = IIoMux::Create(true, 0);
    player = new StepPlayer(iomux);
}

void SocketTest::TearDown()
{
    // Users, and the sockets they own, are deleted while the loop those sockets were created on
    // still exists.
    for (RecordingUser* user : users) delete user;
    delete player;
    delete iomux;
    RemoveFolder(folder);
}

RecordingUser& SocketTest::User(std::string const& name)
{
    users.push_back(new RecordingUser(trace, name));
    return *users.back();
}

RecordingUser& SocketTest::Open(ISocketProvider* provider, std::string const& name, bool ipv6)
{
    RecordingUser& user = User(name);
    user.socket = provider->CreateSocket(iomux, &user, &log, ipv6, nullptr);
    return user;
}

std::string SocketTest::PathOfLength(size_t length) const
{
    std::string path = folder + "/";
    // The count is what remains after the folder prefix. For example, a 20-byte folder plus the
    // slash is 21 bytes, so a length of 30 appends 9 'p' characters. The length must not be
    // smaller than the prefix.
    path.append(length - path.size(), 'p');
    return path;
}

bool SocketTest::Run(std::vector<Step> script, unsigned deadlineMs)
{
    size_t const count = script.size();
    // Play returns how many steps completed before the deadline, so done is also the index of the
    // first unfinished step.
    size_t const done = player->Play(std::move(script), deadlineMs);
    if (done < count) {
        failedStep = "step " + std::to_string(done) + " did not complete; heard:";
        for (auto const& event : trace) failedStep += " " + event;
    }
    return done == count;
}

namespace raw {

int Listen(std::string const& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address = LocalAddress(path);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
    EXPECT_EQ(listen(fd, 16), 0);
    return fd;
}

int ListenTcp(bool ipv6, unsigned short* port)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    socklen_t length;
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        // Binding to loopback with port zero lets the system pick a free port.
        in6.sin6_addr = in6addr_loopback;
        length = sizeof(in6);
    }
    else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(in);
    }
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << strerror(errno);
    EXPECT_EQ(listen(fd, 16), 0);
    // getsockname reports the port that was chosen; ntohs converts it to host order for the
    // caller.
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                       : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

int Connect(std::string const& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ConnectSocket(fd, path);
    return fd;
}

void ConnectSocket(int fd, std::string const& path)
{
    sockaddr_un address = LocalAddress(path);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
}

int ConnectTcp(bool ipv6, unsigned short port)
{
    // Created blocking so that connect finishes before the call returns, then switched to
    // non-blocking for the reads that follow.
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result;
    if (ipv6) {
        sockaddr_in6 address;
        memset(&address, 0, sizeof(address));
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    else {
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    EXPECT_EQ(result, 0) << strerror(errno);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int Accept(int listener)
{
    // Returns -1 when nothing is queued, because the listeners made here are non-blocking.
    return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

void Write(int fd, std::string const& data)
{
    EXPECT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())) << strerror(errno);
}

bool Read(int fd, std::string& into, size_t most)
{
    char buffer[65536];
    if (most > sizeof(buffer)) most = sizeof(buffer);
    ssize_t got = recv(fd, buffer, most, 0);
    if (got > 0) into.append(buffer, size_t(got));
    // End of stream gives false, and EAGAIN counts as still open. For example, got = -1 with errno
    // EAGAIN returns true, and any other error returns false.
    return got != 0 && !(got == -1 && errno != EAGAIN);
}

bool Closed(int fd)
{
    char byte;
    // Peeks a single byte so that pending data stays in place. Only 0, an orderly end, counts as
    // closed; no data yet (-1) does not.
    return recv(fd, &byte, 1, MSG_PEEK) == 0;
}

void StaleSocketFile(std::string const& path)
{
    // Binding creates the socket file on disk, and closing the listener leaves that file with no
    // server behind it.
    close(Listen(path));
}

}  // namespace raw

std::string Pattern(size_t length, unsigned seed)
{
    std::string data(length, 0);
    // The seed sets the starting state of the recurrence, and each byte takes bits 16 to 23 of the
    // next state, so equal seeds always give equal data.
    unsigned value = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        value = value * 1103515245u + 12345u;
        data[i] = char(value >> 16);
    }
    return data;
}

int Unread(ISocket* socket)
{
    int bytes = -1;
    // The socket must be a StreamSocket for this cast to reach its descriptor; bytes stays -1 if
    // ioctl fails.
    ioctl(static_cast<StreamSocket*>(socket)->GetFd(), FIONREAD, &bytes);
    return bytes;
}
