#pragma once
// The per-connection handler of the web server link: one per request or
// websocket, keyed in the link's handler tree by its connection id. It owns the
// request's message (its extended header) and turns the link's messages into
// calls of its user and the user's calls into messages.
//
// Life: created by the link for a request and offered to a user (pending);
// accepted (bound to a user, entered in the tree, AcceptComplete); transferring;
// closing (Close called: meta data sent, waiting for send results); closed
// (WSM_MESSAGE_HANDLER_CLOSED sent); ended (the web server reported the
// connection gone, or the link went away: the user heard its last callback and
// the link deletes the handler).
//
// This base carries the HTTP behaviour shared by every request type: response
// meta data sent once before the first body bytes, flow control by counting
// unconfirmed sends, one receive at a time, and the close. The websocket and
// certificate handlers replace the message handling.

#include <cstddef>
#include <cstdint>

#include "util/btree.h"
#include "webserver/extended_header.h"
#include "webserver/plugin.h"  // wsp_close_reason_t

class IInstanceLog;
class WebserverMessage;

class WebserverMessageHandler : public btree {
public:
    // `message` is the request's extended header (`messageSize` bytes, from
    // malloc, may be null); the handler owns it. `type` is the ws_message_t that
    // created the handler, `dataSize` the general purpose of that message.
    WebserverMessageHandler(IInstanceLog* log, WebserverMessage* sender, char const* name, unsigned type,
                            uint32_t connectionId, uint32_t dataSize, unsigned char* message, unsigned messageSize);
    WebserverMessageHandler(WebserverMessageHandler const&) = delete;
    WebserverMessageHandler& operator=(WebserverMessageHandler const&) = delete;
    ~WebserverMessageHandler() override;

    // Decodes the request's extended header; false (logged) when it is malformed.
    bool DecodeRequest();
    uint32_t ConnectionId() const { return connectionId; }
    unsigned Type() const { return type; }
    char const* Name() const { return name; }
    ExtendedHeader const& Request() const { return request; }
    char const* ResourceName() const;  // "" when the request named none
    char const* RegisteredPath() const { return request.GetString(DDT_REGISTERED_PATH_FOR_REQUEST); }
    uint32_t ConnectionFlags() const { return request.GetNumber(DDT_CONNECTION_FLAGS); }

    // ---- the link's side ----
    // Where the data of a message for this connection is to be read: a buffer of
    // the user's, or null for the link's scratch buffer. Called once per message,
    // before its data is read and before HandleMessage.
    virtual void* DataBuffer(unsigned type, uint32_t generalPurpose, unsigned size);
    // One message; `data` is where its `size` bytes were read. True when the
    // handler has ended: the link takes it out of the tree and deletes it.
    virtual bool HandleMessage(unsigned type, uint32_t generalPurpose, unsigned char* data, unsigned size);
    // The link bound a user to the handler (and entered it in the tree).
    virtual void AcceptComplete() = 0;
    // The link is going away: an accepted handler tells its user that the
    // request ended. The link deletes the handler afterwards.
    virtual void WebserverPluginWillClose(wsp_close_reason_t reason);

    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

protected:
    // ---- the user's callbacks, as each request type names them ----
    virtual void UserSendResult() {}
    virtual void UserRecvResult(void* buffer, size_t len) { (void)buffer, (void)len; }
    virtual void* UserRecvBuffer(size_t len)
    {
        (void)len;
        return nullptr;
    }
    virtual void UserRecvCanceled(void* buffer) { (void)buffer; }
    virtual void UserCloseComplete() = 0;

    // ---- the operations behind the request interfaces ----
    char const* HeaderFieldValue(char const* name) const;
    void AddResponseField(char const* fieldName, char const* value);
    void SetTransfer(char const* logName, unsigned type, uint32_t size, unsigned flags, char const* etag);
    void SetRange(uint32_t first, uint32_t last);
    void ForceDownload(char const* fileName);
    void SetWebdavResult(ws_webdav_result_t result, uint32_t size);
    void SendData(void const* data, size_t len);
    void RecvData(void* buffer, size_t len);
    void CancelRequest(wsr_cancel_type_t type);
    void CloseRequest();
    size_t BodySize() const { return dataSize == WS_BODY_SIZE_CHUNKED ? 0 : dataSize; }
    bool BodyChunked() const { return dataSize == WS_BODY_SIZE_CHUNKED; }
    // A pointer as the log lines print it.
    static unsigned LogId(void const* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

    IInstanceLog* const log;
    WebserverMessage* const sender;
    char const* const name;  // the interface name in log lines
    bool userSet = false;
    bool closing = false;
    uint32_t sendCount = 0;  // sends not yet confirmed

    // The receive outstanding: the user's buffer (or the one RecvBuffer gave) and its size.
    bool recvOutstanding = false;
    void* recvBuffer = nullptr;
    size_t recvLength = 0;
    // The data of the message being read fits the outstanding receive.
    bool incomingFits = false;

    // Where the data of a receive result goes: the outstanding receive's buffer
    // (from UserRecvBuffer when the user gave none), or null when no receive is
    // outstanding or the data does not fit it (incomingFits false).
    void* ReceiveTarget(unsigned size);
    // A fault of the link's stream on this connection: the data was read off
    // and dropped; the request is cancelled and closed.
    void StreamFault();
    // The outstanding receive, if any, goes back to the user.
    void ReturnReceive(bool logIt);

private:
    bool SendMetaData();
    void SendClosed();
    bool HandleRecvResult(unsigned char* data, unsigned size);
    bool End();

    unsigned const type;
    uint32_t const connectionId;
    uint32_t const dataSize;
    unsigned char* const message;
    unsigned const messageSize;
    ExtendedHeader request;

    // Response meta data not yet sent.
    bool metaPending = false;
    bool transferSet = false;
    uint16_t transferType = 0;
    uint16_t transferFlags = 0;
    uint32_t transferSize = 0;
    char* etag = nullptr;
    bool rangeSet = false;
    unsigned char range[WS_RANGE_ITEM_SIZE];
    char* fields = nullptr;  // name NUL value NUL pairs
    unsigned fieldsLength = 0;
    unsigned fieldsCapacity = 0;
};
