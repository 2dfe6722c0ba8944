#pragma once
// An app end of the plugin link that speaks the wire protocol itself, from the
// test thread with blocking sockets and deadlines, so that tests can send what
// the plugin library never would and see every message the server sends. And
// a raw TCP client to go with it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/instance_log.h"
#include "webserver/extended_header.h"
#include "webserver/webserver_wire.h"

struct RawMessage {
    uint32_t id = 0;
    unsigned type = WSM_NONE;
    uint32_t generalPurpose = 0;
    std::string data;

    unsigned WsType() const { return WsWebsocketType(generalPurpose); }
    unsigned WsHigh() const { return WsWebsocketHigh(generalPurpose); }
    // The data as an extended header (pointing into this message); false when it does not decode.
    bool Decode(ExtendedHeader& header) const;
};

class RawAppPeer {
public:
    ~RawAppPeer();

    // Connects to the plugin socket and sets the web root.
    bool Connect(std::string const& socketPath, char const* webRoot);
    // Registers `path` with `type` (WSM_REGISTER, WSM_WEBSOCKET_LISTEN, ...) and
    // returns the register result, or ~0u when none came.
    unsigned Register(unsigned type, char const* path);
    void Send(uint32_t id, unsigned type, uint32_t generalPurpose, std::string const& data = std::string());
    void SendWebsocket(uint32_t id, unsigned wsType, unsigned high = 0, std::string const& data = std::string());
    // Response meta data with transfer info (and nothing else).
    void SendMeta(uint32_t id, unsigned responseType, uint32_t size);
    // The next message, waiting at most `ms`; false when none came (or the link closed).
    bool Next(RawMessage& message, unsigned ms = 5000);
    // Messages up to and including the first that `match` accepts; false when none
    // came in time. Every message read is kept in `seen` when given.
    bool WaitFor(std::function<bool(RawMessage const&)> const& match, RawMessage* found = nullptr,
                 std::vector<RawMessage>* seen = nullptr, unsigned ms = 5000);
    // Every message the server sent before it handled all this peer sent so far:
    // ends with the answer to a handler's close for an id no request gets.
    bool Sync(std::vector<RawMessage>& before, unsigned ms = 5000);
    // Closes the link.
    void Close();
    bool Open() const { return fd >= 0; }

    static constexpr uint32_t syncId = 0xFFFFFEFF;

private:
    bool ReadExactly(void* out, size_t length, unsigned ms);
    int fd = -1;
};

class RawClient {
public:
    ~RawClient() { Close(); }
    bool Connect(unsigned short port);
    void Send(std::string const& bytes);
    // Reads until `done` holds for what was read, the server closes or `ms` pass;
    // whether `done` held.
    bool ReadUntil(std::function<bool(std::string const&)> const& done, unsigned ms = 5000);
    // Reads until the server closes, at most `ms`; whether it closed.
    bool WaitClosed(unsigned ms = 5000);
    void Close();

    std::string received;
    bool closed = false;  // by either end

private:
    int fd = -1;
};

// Messages of `type` (and, for websocket messages, of websocket type `wsType`) in `messages`.
unsigned CountOf(std::vector<RawMessage> const& messages, unsigned type, int wsType = -1);
