#pragma once
// One open websocket between a client and an app: client frames become the
// pieces the app asked for, the app's messages become frames, pings are
// answered, and the close handshake runs in either direction. The session
// neither reads nor writes a socket itself: its owner (the client connection)
// hands it the client's bytes and carries out what it asks through
// UWebsocketSession.

#include <cstddef>
#include <cstdint>

#include "platform/webserver/websocket_frame.h"

class UWebsocketSession {
public:
    // A piece of a client message, answering the app's receive; `flags` are the
    // link's websocket flags (text, fragment).
    virtual void WebsocketSessionPiece(uint8_t const* data, size_t length, unsigned flags) = 0;
    // Frame bytes for the client: `head` then `data`. With `appSend` the app is
    // owed a send result once they are written. False when the connection
    // cannot take them (it is then being dropped).
    virtual bool WebsocketSessionOutput(uint8_t const* head, size_t headLength, uint8_t const* data, size_t length,
                                        bool appSend) = 0;
    // The app sent while closing: its send result is due at once.
    virtual void WebsocketSessionSendDropped() = 0;
    // The close handshake is through (or failed): end the connection and tell
    // the app with `reason` (ws_close_reason_t). Called once; the session takes
    // no more input afterwards, but the owner deletes it only after returning.
    virtual void WebsocketSessionEnd(uint16_t reason) = 0;
    // The app closed: the owner arms its timer for the client's answer.
    virtual void WebsocketSessionClosing() = 0;

protected:
    ~UWebsocketSession() {}
};

class WebsocketSession {
public:
    explicit WebsocketSession(UWebsocketSession* user) : user(user) {}

    // Client bytes (unmasked in place). Returns how many were used; the rest
    // waits until the app asks for data (AppRecv), then comes again.
    size_t ClientInput(uint8_t* data, size_t length);
    // The app wants the next piece, at most `max` bytes (1 to 65535).
    void AppRecv(unsigned max) { wanted = max; }
    bool AppWantsData() const { return wanted != 0; }
    // One message or fragment from the app, with the link's websocket flags.
    void AppSend(unsigned flags, uint8_t const* data, size_t length);
    // The app closes: a close frame goes out and the client's answer is awaited.
    void AppClose();
    // The client did not answer the app's close in time.
    void CloseTimeout();

private:
    void Control(WebsocketEvent const& event);
    void SendClose(uint16_t code);
    void End(uint16_t reason);

    UWebsocketSession* const user;
    WebsocketFrameReader reader;
    unsigned wanted = 0;            // bytes the app asked for; 0: no receive outstanding
    bool appMessageOpen = false;    // the app's last send was a fragment
    bool closeSent = false;
    bool ended = false;
};
