#pragma once
// The sending side of the web server link: writes one message (the 12-byte
// header and its data) with a single socket send. Handlers of the link's
// requests hold it while they live; after Shutdown it sends nothing.

#include <cstdint>

#include "webserver/webserver_wire.h"

class ExtendedHeader;
class IInstanceLog;
class ISocket;

class WebserverMessage {
public:
    WebserverMessage(ISocket* socket, IInstanceLog* log);
    WebserverMessage(WebserverMessage const&) = delete;
    WebserverMessage& operator=(WebserverMessage const&) = delete;

    // `prefix` names the sender in the log line. At most WS_MAX_DATA_SIZE bytes.
    void Send(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose, void const* data,
              unsigned size);
    // The header encoded as the message's data; it must fit (Size() at most WS_MAX_DATA_SIZE).
    void Send(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose,
              ExtendedHeader const& header);
    // A WSM_WEBSOCKET_MESSAGE: `high` (flags, or the length wanted) in the high
    // 16 bits of the general purpose, `wsType` in the low ones.
    void WebsocketSend(uint32_t connectionId, unsigned wsType, unsigned high, void const* data, unsigned size);
    void Shutdown() { shutdown = true; }

private:
    bool Begin(char const* prefix, uint32_t connectionId, unsigned type, uint32_t generalPurpose, unsigned size);
    void Write(unsigned size);

    ISocket* const socket;
    IInstanceLog* const log;
    bool shutdown = false;
    unsigned char buffer[WS_HEADER_SIZE + WS_MAX_DATA_SIZE];
};
