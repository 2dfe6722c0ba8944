/*
 * Speaks the plugin link's wire protocol directly over a Unix stream socket for tests, and adds a
 * bare loopback TCP client. Each message is a header of WS_HEADER_SIZE bytes followed by dataSize
 * bytes of data. Send writes both in one buffer, and Next reads them back with ReadExactly under a
 * deadline. WaitFor and Sync build on Next by reading messages in order until one matches, while
 * Register and SendMeta encode an ExtendedHeader as message data. All reads block the calling
 * thread and return false on timeout or when the link closes; Close sets fd to -1 so later reads
 * fail at once.
 */
#include "raw_app_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int Left(Clock::time_point deadline)
{
    // The difference is truncated to whole milliseconds. A deadline already passed gives a
    // negative count, which is clamped to 0 so that poll returns at once instead of waiting
    // without limit as it would for a negative timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until `fd` is readable or `deadline` passes; whether it is.
bool Readable(int fd, Clock::time_point deadline)
{
    pollfd p = {fd, POLLIN, 0};
    int n;
    // Retries on EINTR with the time left recomputed from the deadline, so a signal neither ends
    // the wait early nor extends it.
    do n = poll(&p, 1, Left(deadline));
    while (n < 0 && errno == EINTR);
    // 0 means the deadline passed and a negative result is an error other than EINTR; both count
    // as not readable. A hang-up also makes n positive, and the recv that follows then reports it.
    return n > 0;
}

// Writes all of bytes, looping over partial sends, and stops without a word on a closed descriptor
// or a failed send. MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE in the test
// process.
void SendAll(int fd, std::string const& bytes)
{
    size_t at = 0;
    while (fd >= 0 && at < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// Decoding failures are what tests look at, not log lines.
class QuietLog : public IInstanceLog {
public:
    char const* GetAppName() const override { return "raw"; }
    char const* GetAppDomain() const override { return "app"; }
};
// One shared instance, handed to every ExtendedHeader::Decode call below.
QuietLog quiet;

}  // namespace

bool RawMessage::Decode(ExtendedHeader& header) const
{
    // The message id is passed to Decode along with the bytes, and the data length is narrowed to
    // unsigned.
    return header.Decode((unsigned char const*)data.data(), unsigned(data.size()), id, &quiet);
}

RawAppPeer::~RawAppPeer()
{
    // Closing here means a test that returns early still releases the socket.
    Close();
}

bool RawAppPeer::Connect(std::string const& socketPath, char const* webRoot)
{
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path is copied, truncated to fit sun_path with room left for its terminator, which the
    // zeroed address supplies.
    strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // On failure the descriptor is closed and fd reset, so Open() is false afterwards.
    if (connect(fd, (sockaddr*)&address, sizeof(address)) != 0) {
        Close();
        return false;
    }
    // The first message on the link names the web root; strlen + 1 puts the terminating NUL into
    // the data.
    Send(WS_CONNECTION_ID_LINK, WSM_SET_PLUGINS_WEB_ROOT, 0, std::string(webRoot, strlen(webRoot) + 1));
    return true;
}

unsigned RawAppPeer::Register(unsigned type, char const* path)
{
    ExtendedHeader header;
    header.SetString(DDT_PATH_TO_REGISTER, path);
    // Size() bytes are allocated zeroed for Encode to fill, so the data is exactly as long as the
    // encoded header.
    std::string data(header.Size(), 0);
    header.Encode((unsigned char*)&data[0]);
    Send(WS_CONNECTION_ID_LINK, type, 0, data);
    RawMessage result;
    // Messages that arrive before the result are read and discarded, not kept for later Next
    // calls. The result itself is carried in generalPurpose.
    if (!WaitFor([](RawMessage const& m) { return m.type == WSM_REGISTER_RESULT; }, &result)) return ~0u;
    return result.generalPurpose;
}

void RawAppPeer::Send(uint32_t id, unsigned type, uint32_t generalPurpose, std::string const& data)
{
    std::string bytes(WS_HEADER_SIZE, 0);
    // Type and data size go into 16-bit header fields, so callers keep data to at most 65535
    // bytes.
    WsMessageHeader header = {id, uint16_t(type), generalPurpose, uint16_t(data.size())};
    header.Write((unsigned char*)&bytes[0]);
    // Header and data go out in one SendAll, so the server never sees a header without its data
    // unless a send fails.
    SendAll(fd, bytes + data);
}

void RawAppPeer::SendWebsocket(uint32_t id, unsigned wsType, unsigned high, std::string const& data)
{
    // wsType and high are packed into the general-purpose field, the counterpart of
    // RawMessage::WsType and WsHigh.
    Send(id, WSM_WEBSOCKET_MESSAGE, WsWebsocketGeneralPurpose(wsType, high), data);
}

void RawAppPeer::SendMeta(uint32_t id, unsigned responseType, uint32_t size)
{
    ExtendedHeader meta;
    meta.SetTransferInfo(responseType, 0, size);
    std::string data(meta.Size(), 0);
    meta.Encode((unsigned char*)&data[0]);
    // Encoded the same way as in Register, and sent with WS_META_DATA in the general-purpose
    // field.
    Send(id, WSM_SEND_META_DATA, WS_META_DATA, data);
}

bool RawAppPeer::ReadExactly(void* out, size_t length, unsigned ms)
{
    // One deadline covers the whole read, so several partial recvs together still wait at most ms.
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    size_t at = 0;
    while (at < length) {
        if (fd < 0 || !Readable(fd, deadline)) return false;
        ssize_t n = recv(fd, (char*)out + at, length - at, 0);
        // A return of 0 means the server closed the link; a read cut short that way yields false.
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool RawAppPeer::Next(RawMessage& message, unsigned ms)
{
    unsigned char head[WS_HEADER_SIZE];
    // The header and the data each get their own ms budget, so one message can take up to twice
    // ms.
    if (!ReadExactly(head, sizeof(head), ms)) return false;
    WsMessageHeader header;
    header.Read(head);
    message.id = header.connectionId;
    message.type = header.type;
    message.generalPurpose = header.generalPurpose;
    // Sizing the string first lets ReadExactly write straight into it; a message with no data
    // skips the second read.
    message.data.assign(header.dataSize, 0);
    return !header.dataSize || ReadExactly(&message.data[0], header.dataSize, ms);
}

bool RawAppPeer::WaitFor(std::function<bool(RawMessage const&)> const& match, RawMessage* found,
                         std::vector<RawMessage>* seen, unsigned ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    RawMessage message;
    // Each Next call gets only what remains of the overall deadline, so ms bounds the whole
    // search. Once Left returns 0, Next's poll becomes a check that does not wait.
    while (Next(message, unsigned(Left(deadline)))) {
        // The matching message is added to seen as well, before match is asked.
        if (seen) seen->push_back(message);
        if (!match(message)) continue;
        if (found) *found = message;
        return true;
    }
    return false;
}

bool RawAppPeer::Sync(std::vector<RawMessage>& before, unsigned ms)
{
    Send(syncId, WSM_MESSAGE_HANDLER_CLOSED, 0);
    bool synced = WaitFor([](RawMessage const& m) { return m.id == syncId && m.type == WSM_SHUTDOWN_COMPLETE; },
                          nullptr, &before, ms);
    // WaitFor appended the matching answer to before; removing it leaves only the messages that
    // came ahead of it.
    if (synced) before.pop_back();
    return synced;
}

void RawAppPeer::Close()
{
    // Resetting fd after closing means a second Close, including the destructor's, does not close
    // the number again.
    if (fd >= 0) close(fd);
    fd = -1;
}

bool RawClient::Connect(unsigned short port)
{
    // Clearing closed lets ReadUntil read again after an earlier Close or end of stream.
    closed = false;
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, (sockaddr*)&address, sizeof(address)) == 0;
}

void RawClient::Send(std::string const& bytes)
{
    SendAll(fd, bytes);
}

bool RawClient::ReadUntil(std::function<bool(std::string const&)> const& done, unsigned ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // done is checked before any read, so text already in received can satisfy it without waiting;
    // received keeps growing across calls.
    while (!done(received)) {
        if (closed || fd < 0 || !Readable(fd, deadline)) return false;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // End of stream or an error sets closed, so later ReadUntil calls return without reading.
        if (n <= 0) {
            closed = true;
            return done(received);
        }
        received.append(buffer, size_t(n));
    }
    return true;
}

bool RawClient::WaitClosed(unsigned ms)
{
    // A condition that never holds reads until the server closes or ms pass, and everything read
    // still lands in received.
    ReadUntil([](std::string const&) { return false; }, ms);
    return closed;
}

void RawClient::Close()
{
    if (fd >= 0) close(fd);
    fd = -1;
    closed = true;
}

unsigned CountOf(std::vector<RawMessage> const& messages, unsigned type, int wsType)
{
    unsigned count = 0;
    // A negative wsType counts by type alone. Otherwise each message of that type has its
    // general-purpose field decoded by WsType; for example, CountOf(seen, WSM_WEBSOCKET_MESSAGE,
    // t) counts only the websocket messages of type t.
    for (RawMessage const& m : messages)
        if (m.type == type && (wsType < 0 || int(m.WsType()) == wsType)) count++;
    return count;
}
