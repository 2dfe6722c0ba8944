/*
 * Drives one client through IDLE, CONNECTING, UPGRADING, OPEN, CLOSING and CLOSED. Connect parses
 * the URL and opens the socket, SocketConnectComplete sends the HTTP upgrade request, and each
 * SocketRecvResult appends to input. Upgraded consumes input up to the response head, and Frames
 * then drains the rest through the reader. Pongs, close frames and text all go out through
 * SendFrame, which masks each frame with fresh random bytes. Ends the client starts go through
 * End, which keeps the first reason in why and shuts the socket; the user hears
 * WebsocketClientClosed only from SocketShutdown.
 */
#include "platform/pbx/websocket_client.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "runtime/secure_random.h"
#include "util/base64.h"

namespace {

bool Random(void* out, size_t length)
{
    return SecureRandom::Fill(out, length);
}

// The value of header `name` in the response head `head`, or "".
std::string Header(std::string const& head, char const* name)
{
    size_t const nameLength = strlen(name);
    // Starts at the first CRLF, so the status line is never taken for a header. Each turn looks at
    // the line that follows a CRLF.
    for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
        size_t const start = line + 2;
        // A line matches when it starts with the name, exactly or ignoring case, and the next
        // check then needs a colon right after the name, so "Sec-WebSocket-Accept-X:" is skipped.
        if (head.compare(start, nameLength, name) && strncasecmp(head.c_str() + start, name, nameLength)) continue;
        if (head.size() <= start + nameLength || head[start + nameLength] != ':') continue;
        size_t value = head.find_first_not_of(" \t", start + nameLength + 1);
        size_t end = head.find("\r\n", start);
        // Spaces and tabs are trimmed on both sides: "Sec-WebSocket-Accept:  abc \r\n" yields
        // "abc", and an empty value yields "". Only the first matching line counts.
        if (value == std::string::npos || value > end) return "";
        size_t last = head.find_last_not_of(" \t", end - 1);
        return head.substr(value, last + 1 - value);
    }
    return "";
}

}  // namespace

WebsocketClient::WebsocketClient(IIoMux* iomux, ISocketProvider* tcp, UWebsocketClient* user, IInstanceLog* log)
    : iomux(iomux), tcp(tcp), user(user), log(log)
{
}

WebsocketClient::~WebsocketClient()
{
    delete socket;
}

bool WebsocketClient::ParseUrl(char const* url, std::string& address, std::string& host, std::string& path,
                               bool& ipv6)
{
    static char const scheme[] = "ws://";
    if (!url || strncmp(url, scheme, sizeof(scheme) - 1)) return false;
    std::string rest = url + sizeof(scheme) - 1;
    size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last colon splits off the port, so "[::1]:80" keeps its inner colons. The port must be
    // one to five digits.
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 == host.size()) return false;
    std::string name = host.substr(0, colon);
    std::string const port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) return false;
    ipv6 = !name.empty() && name[0] == '[';
    if (name == "localhost") name = "127.0.0.1";
    address = name + ":" + port;
    return !name.empty();
}

bool WebsocketClient::Connect(char const* url)
{
    std::string address;
    bool ipv6 = false;
    // The state never returns to IDLE, so a client connects at most once.
    if (state != IDLE || !ParseUrl(url, address, host, path, ipv6)) return false;
    unsigned char nonce[16];
    char encoded[32];
    if (!Random(nonce, sizeof(nonce))) return false;
    encoded[encode_base64(nonce, encoded, sizeof(nonce))] = 0;
    key = encoded;
    state = CONNECTING;
    socket = tcp->CreateSocket(iomux, this, log, ipv6, nullptr);
    socket->Connect(address.c_str(), nullptr);
    return true;
}

void WebsocketClient::SocketConnectComplete(ISocket*)
{
    state = UPGRADING;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    socket->Send(request.data(), request.size());
    Receive();
}

void WebsocketClient::Receive()
{
    socket->Recv(buffer, sizeof(buffer), true);
}

void WebsocketClient::SocketRecvResult(ISocket*, void* data, unsigned long length)
{
    // During the upgrade, the bytes after the response head stay in input and are parsed as frames
    // in this same call.
    input.append(static_cast<char const*>(data), length);
    if (state == UPGRADING && !Upgraded()) return;
    if (state == OPEN || state == CLOSING) Frames();
    if (state == OPEN || state == CLOSING) Receive();
}

void WebsocketClient::SocketRecvCanceled(ISocket*, void*) {}

// The response head: 101 with the accept value of our key. Bytes after it
// are the first frames.
bool WebsocketClient::Upgraded()
{
    // Until the blank line ending the head arrives, another receive is armed. More than 16384
    // bytes without it ends the connection.
    size_t end = input.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (input.size() > 16384) End("the upgrade response head is too long");
        else Receive();
        return false;
    }
    // The head keeps its last CRLF so Header finds the end of the last line. The head and blank
    // line are erased, leaving only frames.
    std::string head = input.substr(0, end + 2);
    input.erase(0, end + 4);
    char accept[29];
    // Anything but status 101 with the accept value derived from key refuses the upgrade, with the
    // status line as the reason.
    if (head.compare(0, 13, "HTTP/1.1 101 ") || !WebsocketAcceptKey(key.c_str(), accept) ||
        Header(head, "Sec-WebSocket-Accept") != accept) {
        End(("the upgrade was refused: " + head.substr(0, head.find("\r\n"))).c_str());
        return false;
    }
    state = OPEN;
    user->WebsocketClientOpen(this);
    // The user's open call may already have closed or ended the client, so the result says whether
    // to go on reading frames.
    return state == OPEN;
}

void WebsocketClient::Frames()
{
    while (state == OPEN || state == CLOSING) {
        WebsocketClientReader::Event event = reader.Read(input);
        switch (event.kind) {
        case WebsocketClientReader::NEED_MORE:
            return;
        case WebsocketClientReader::BROKEN:
            return End("the server broke the websocket protocol");
        case WebsocketClientReader::MESSAGE:
            // Binary messages are dropped, and so are text messages once Close has begun.
            if (event.text && state == OPEN) user->WebsocketClientMessage(this, event.payload);
            break;
        case WebsocketClientReader::CONTROL:
            if (event.opcode == WEBSOCKET_PING) SendFrame(WEBSOCKET_PONG, event.payload);
            if (event.opcode == WEBSOCKET_CLOSE) {
                // When open, the server began the close and its status code (the first two payload
                // bytes) is echoed. When closing, this is the reply to our own close. Either way
                // the socket is shut.
                if (state == OPEN) SendFrame(WEBSOCKET_CLOSE, event.payload.substr(0, 2));
                return End("closed by the server");
            }
            break;
        }
    }
}

void WebsocketClient::SendText(std::string const& text)
{
    if (state == OPEN) SendFrame(WEBSOCKET_TEXT, text);
}

void WebsocketClient::SendFrame(websocket_opcode_t opcode, std::string const& payload)
{
    uint8_t mask[4];
    // Without random bytes no frame can be masked, so the connection ends.
    if (!Random(mask, sizeof(mask))) return End("no random mask");
    std::string frame(WEBSOCKET_MAX_FRAME_HEAD + payload.size(), 0);
    uint8_t* out = reinterpret_cast<uint8_t*>(&frame[0]);
    size_t head = WriteWebsocketFrameHead(out, true, opcode, payload.size(), mask);
    memcpy(out + head, payload.data(), payload.size());
    WebsocketMask(out + head, payload.size(), mask, 0);
    socket->Send(out, head + payload.size());
}

void WebsocketClient::Close()
{
    if (state == OPEN) {
        uint8_t code[2] = {uint8_t(WEBSOCKET_CLOSE_NORMAL >> 8), uint8_t(WEBSOCKET_CLOSE_NORMAL & 0xFF)};
        SendFrame(WEBSOCKET_CLOSE, std::string(reinterpret_cast<char*>(code), 2));
        // CLOSING waits for the server's close frame, which Frames answers by ending. Before the
        // upgrade there is no frame to send, so the socket is simply shut.
        state = CLOSING;
        if (why.empty()) why = "closed";
        return;
    }
    if (state == CONNECTING || state == UPGRADING) End("closed before the upgrade");
}

// The socket is shut down (what is queued still goes out); the user hears of
// it when the socket reports.
void WebsocketClient::End(char const* reason)
{
    if (why.empty()) why = reason;
    if (state == CLOSED || !socket) return;
    state = CLOSED;
    socket->Shutdown();
}

void WebsocketClient::SocketShutdown(ISocket*, shutdownreason_t reason)
{
    // A reason recorded earlier wins. The user is told last, after the state is CLOSED.
    if (why.empty()) why = reason == SOCKET_CLOSED_BY_PEER ? "closed by the server" : "the connection failed";
    state = CLOSED;
    user->WebsocketClientClosed(this, why.c_str());
}
