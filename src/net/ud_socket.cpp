/*
 * Unix-domain stream sockets, built as StreamSocket overrides that create the descriptor, connect,
 * bind, make accepted connections, report the bound address and clean up at close. Bind removes a
 * stale socket file at the path, sets the mode, binds, and records the new file's device and
 * inode. Closing or destroying the socket removes the file only while the path still names that
 * same file. A provider hands out these sockets without any context.
 */
#include "net/ud_socket.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


// Prefixes each message with this socket's and its user's ids; ##__VA_ARGS__ drops the trailing
// comma when no arguments follow.
#define UD_LOG(format, ...) log->Log(LOG_LOCAL_SOCKET, "UDSocket(%08x,%08x)::" format, Self(), UserId(), ##__VA_ARGS__)

namespace {

StreamSocketTexts const localTexts = {
    LOG_LOCAL_SOCKET,
    "UDSocket::OpenSocket Socket already opened",
    "UDSocket::Connect called, but socketState != SST_OPENED",
    "UDSocket::Bind called, but socketState != SST_OPENED",
    "UDSocket::Listen socketStatus need to be SST_BIND_DONE!",
    "UDSocket::Accept called, but socket is not initialized as server",
    "UDSocket::Accept called, but socketStatus != SST_NEED_ACCEPT",
    "UDSocket::Send called for socket that is initialized as server",
    "UDSocket::Send called for socket that is neither connecting nor connected",
    "UDSocket::Recv called for socket that is initialized as server",
    "ERROR: UDSocket::Recv called with an already set receive buffer",
    "ERROR: UDSocket::Recv called with NULL pointer to buffer",
    "UDSocket(%08x,%08x)::OpenSocket socket() failed (%u : %s)",
    "UDSocket(%08x,%08x)::Connect address:%s serverName:%s",
    "UDSocket(%08x,%08x)::IoContextNotify socket connection failed (%u : %s)",
    "UDSocket(%08x,%08x)::SocketConnectComplete",
    "UDSocket(%08x,%08x)::SocketBindResult address:%s",
    "UDSocket(%08x,%08x)::Listen ERROR: listen() failed (%u : %s)",
    "UDSocket(%08x,%08x)::SocketListenResult",
    "UDSocket(%08x,%08x)::DoAccept ERROR: accept() failed (%u : %s)",
    "UDSocket(%08x,%08x)::DoAccept out of descriptors, connection closed",
    "UDSocket(%08x,%08x)::Accept remoteUser:%08x",
    "UDSocket(%08x,%08x)::SocketAcceptComplete",
    "UDSocket(%08x,%08x)::Send len:%i",
    "**** UDSocket::Send(): send() returned EAGAIN - going to cache data to send it later",
    "**** UDSocket::Send(): Could not send all data (sended: %u, needed to send: %u, diff: %u) - going to cache "
    "data to send it later",
    "UDSocket(%08x,%08x)::Send ERROR: send() failed (%u : %s), fd = %u",
    "UDSocket(%08x,%08x)::SendQueuedData ERROR: send() failed (%u : %s)",
    "UDSocket(%08x,%08x)::SocketSendResult",
    "UDSocket(%08x,%08x)::Shutdown ERROR: send queue made no progress for %u ms, closing",
    "UDSocket(%08x,%08x)::Recv len:%i recvPartial:%i",
    "UDSocket(%08x,%08x)::ReceiveData ERROR: recv() failed (%u : %s)",
    "UDSocket(%08x,%08x)::SocketRecvResult len:%i",
    "UDSocket(%08x,%08x)::Shutdown",
    "UDSocket(%08x,%08x)::SocketRecvCanceled",
    "UDSocket(%08x,%08x)::SocketShutdown reason:%i",
};

}  // namespace

UDSocket::UDSocket(IIoMux* iomux, USocket* user, IInstanceLog* log) : StreamSocket(iomux, user, log, localTexts) {}

UDSocket::~UDSocket()
{
    RemoveSocketFile();
}

void UDSocket::SetSocketFileMode(unsigned mode)
{
    // Only permission bits are kept, so 04755 becomes 0755.
    fileMode = mode & 0777;
}

int UDSocket::CreateDescriptor()
{
    // Non-blocking, so connect returns EINPROGRESS instead of waiting; close-on-exec keeps the
    // descriptor out of executed children.
    return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Empty paths come from configuration and messages as easily as long ones, so
// both are refused as invalid addresses rather than treated as misuse.
bool UDSocket::FitsAddress(char const* path, char const* operation, sockaddr_un* address)
{
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // A null path counts as empty.
    size_t length = path ? strlen(path) : 0;
    if (length == 0) {
        UD_LOG("%s ERROR: empty address", operation);
        return false;
    }
    // The zeroing memset leaves the terminating zero, so the longest accepted path is one byte
    // shorter than sun_path.
    if (length >= sizeof(address->sun_path)) {
        UD_LOG("%s given address too long (length = %u, but max = %u)", operation, unsigned(length),
               unsigned(sizeof(address->sun_path) - 1));
        return false;
    }
    memcpy(address->sun_path, path, length);
    return true;
}

shutdownreason_t UDSocket::ConnectTo(char const* path)
{
    sockaddr_un address;
    if (!FitsAddress(path, "Connect", &address)) return SOCKET_ADDRESS_INVALID;
    // errno is read only when connect failed; EINPROGRESS means the connection goes on in the
    // background and is not an error here.
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 || errno == EINPROGRESS)
        return SOCKET_SHUTDOWN_NORMAL;
    int error = errno;
    if (error == ECONNREFUSED) return SOCKET_CONNECTION_REFUSED;
    UD_LOG("Connect connect() failed(%u : %s)", error, strerror(error));
    return SOCKET_CONNECT_FAILED;
}

shutdownreason_t UDSocket::BindTo(char const* path, unsigned short, bool)
{
    sockaddr_un address;
    if (!FitsAddress(path, "Bind", &address)) return SOCKET_ADDRESS_INVALID;
    // bind fails on an existing path, so a leftover socket file must go first.
    if (!RemoveStaleFile(path)) return SOCKET_BIND_FAILED;
    // The file takes the socket's own mode, less the umask: set first, it is
    // never more open than asked for, not even between bind and chmod.
    if (fchmod(sock, fileMode) == -1) {
        LogChmodFailed();
        return SOCKET_BIND_FAILED;
    }
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1) {
        int error = errno;
        UD_LOG("Bind ERROR: bind() failed (%u : %s)", error, strerror(error));
        return SOCKET_BIND_FAILED;
    }
    // The identity is taken right after bind; if lstat fails, boundPath stays empty and the file
    // is never removed by this socket.
    struct stat file;
    if (lstat(path, &file) == 0) {
        // FitsAddress kept the length below sun_path's size, which boundPath matches, so the copy
        // with its terminator fits.
        memcpy(boundPath, path, strlen(path) + 1);
        boundDevice = file.st_dev;
        boundInode = file.st_ino;
    }
    // chmod on the path sets the full mode again where the umask narrowed it at bind.
    if (chmod(path, fileMode) == -1) {
        LogChmodFailed();
        return SOCKET_BIND_FAILED;
    }
    return SOCKET_SHUTDOWN_NORMAL;
}

void UDSocket::LogChmodFailed()
{
    int error = errno;
    log->Log(LOG_LOCAL_SOCKET, "UDSocket(%08x, %08x)::Bind ERROR: chmod() failed(%u : %s)", Self(), UserId(), error,
             strerror(error));
}

// Only a socket file is replaced: any other file at the path is somebody's data.
bool UDSocket::RemoveStaleFile(char const* path)
{
    struct stat file;
    // lstat does not follow links, so a symbolic link at the path is not a socket and is refused
    // below.
    if (lstat(path, &file) == -1) return true;  // nothing there, or bind tells why not
    if (!S_ISSOCK(file.st_mode)) {
        UD_LOG("Bind ERROR: %s exists and is not a socket", path);
        return false;
    }
    UD_LOG("Bind WARNING: unix domain socket %s already exists", path);
    // ENOENT means the file vanished between lstat and unlink, which leaves the path free as
    // wanted.
    if (unlink(path) == -1 && errno != ENOENT) {
        int error = errno;
        UD_LOG("Bind ERROR: unlink() failed (%u : %s)", error, strerror(error));
        return false;
    }
    return true;
}

StreamSocket* UDSocket::NewConnection(USocket* newUser)
{
    return new UDSocket(iomux, newUser, log);
}

void UDSocket::BoundAddress(char* address, unsigned size, unsigned short* port)
{
    // Copies at most size - 1 bytes so the result is always terminated; a longer path is cut
    // short. Local sockets have no port, so 0 is reported.
    size_t length = strnlen(boundPath, size - 1);
    memcpy(address, boundPath, length);
    address[length] = 0;
    *port = 0;
}

void UDSocket::Closed()
{
    RemoveSocketFile();
}

void UDSocket::RemoveSocketFile()
{
    // An empty boundPath means nothing was bound or the file was already handled; clearing it at
    // the end makes the second call (Closed, then the destructor) do nothing.
    if (!boundPath[0]) return;
    // A later server may have put its own socket at the path since.
    struct stat file;
    // The file is unlinked only when device and inode still match the ones recorded at bind.
    if (lstat(boundPath, &file) == 0 && file.st_dev == boundDevice && file.st_ino == boundInode &&
        unlink(boundPath) == -1) {
        int error = errno;
        UD_LOG("DoShutdown ERROR: unlink(\"%s\") failed %u : %s)", boundPath, error, strerror(error));
    }
    boundPath[0] = 0;
}

ISocketContext* UDSocketProvider::CreateSocketContext(IInstanceLog*)
{
    // Local sockets use no context; CreateSocket below ignores both the context and the
    // address-family flag.
    return nullptr;
}

ISocket* UDSocketProvider::CreateSocket(IIoMux* iomux, USocket* user, IInstanceLog* log, bool, ISocketContext*)
{
    return NewSocket(iomux, user, log);
}

ISocket* UDSocketProvider::NewSocket(IIoMux* iomux, USocket* user, IInstanceLog* log)
{
    return new UDSocket(iomux, user, log);
}

ISocketProvider* CreateLocalSocketProvider()
{
    return new UDSocketProvider();
}
