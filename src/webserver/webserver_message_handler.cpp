/*
 * Implements the request handler shared by every request type. It reads request header fields from
 * the decoded extended header and collects response meta data (transfer info, entity tag, one
 * range, extra header fields) until the first send or the close. It also turns the link's send
 * results, receive results and shutdown into user callbacks. Sends are counted so that
 * WSM_MESSAGE_HANDLER_CLOSED goes out only once closing is set and every send is confirmed. Only
 * one receive may be outstanding; DataBuffer picks its target buffer before the data is read, and
 * HandleRecvResult hands that buffer to the user.
 */
#include "webserver/webserver_message_handler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"
#include "webserver/webserver_message.h"

namespace {

// The longest Content-Disposition value ForceDownloadResponse writes.
constexpr unsigned dispositionMax = 2048;

// Control bytes are everything below space, plus DEL.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A header field name is a token: printable, no separators that end it.
bool ValidFieldName(char const* s)
{
    // An empty name is refused.
    if (!*s) return false;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        // Bytes above 0x7f are refused too, so names are plain ASCII.
        if (IsControl(c) || c == ' ' || c == ':' || c >= 0x80) return false;
    }
    return true;
}

// A value may hold tabs but no other control byte, so no line break reaches the head.
bool ValidFieldValue(char const* s)
{
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (IsControl(c) && c != '\t') return false;
    }
    return true;
}

// RFC 5987 attr-char: sent as it stands in an extended parameter value.
bool IsAttrChar(unsigned char c)
{
    // Callers pass only nonzero bytes, because strchr would also match the terminating NUL.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!#$&+-.^_`|~", c);
}

// Appends to a bounded buffer; false once the text no longer fits.
class Writer {
public:
    Writer(char* out, unsigned size) : out(out), size(size) {}
    bool Put(char c)
    {
        // One byte is always kept for the terminating NUL, so size 4 holds 3 characters. Once a
        // byte does not fit, ok stays false and the text written so far stays terminated.
        if (length + 1 >= size) return ok = false;
        out[length++] = c;
        out[length] = 0;
        return true;
    }
    bool Put(char const* s)
    {
        while (*s && Put(*s)) s++;
        return ok;
    }
    bool ok = true;

private:
    char* out;
    unsigned size;
    unsigned length = 0;
};

// attachment; filename="<name>"[; filename*=UTF-8''<name>]: the quoted name
// without quotes, backslashes and control bytes, the extended one for names
// beyond ASCII. False when the value does not fit.
bool FormatDisposition(char const* fileName, char* out, unsigned size)
{
    Writer w(out, size);
    w.Put("attachment; filename=\"");
    bool ascii = true;
    for (char const* p = fileName; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x80) ascii = false;
        // Quotes, backslashes and control bytes are dropped from the quoted name, while bytes
        // above 0x7f are kept as they are.
        if (!IsControl(c) && c != '"' && c != '\\') w.Put(char(c));
    }
    w.Put('"');
    // The extended form is added only when some byte is above 0x7f. For example, "ä.txt" in UTF-8
    // (bytes C3 A4) gives filename*=UTF-8''%C3%A4.txt after the quoted name.
    if (!ascii) {
        static char const hex[] = "0123456789ABCDEF";
        w.Put("; filename*=UTF-8''");
        for (char const* p = fileName; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (IsControl(c)) continue;
            if (IsAttrChar(c)) {
                w.Put(char(c));
            }
            else {
                w.Put('%');
                // Each byte outside attr-char becomes % and two uppercase hex digits, so a space
                // (0x20) becomes %20.
                w.Put(hex[c >> 4]);
                w.Put(hex[c & 15]);
            }
        }
    }
    // An overflow anywhere, even on the last byte, makes the whole result false.
    return w.ok;
}

}  // namespace

WebserverMessageHandler::WebserverMessageHandler(IInstanceLog* log, WebserverMessage* sender, char const* name,
                                                 unsigned type, uint32_t connectionId, uint32_t dataSize,
                                                 unsigned char* message, unsigned messageSize)
    : log(log),
      sender(sender),
      name(name),
      type(type),
      connectionId(connectionId),
      dataSize(dataSize),
      message(message),
      messageSize(messageSize)
{}

// This frees the request message, the entity tag copy and the field block, which come from malloc,
// strdup and realloc.
WebserverMessageHandler::~WebserverMessageHandler()
{
    free(message);
    free(etag);
    free(fields);
}

bool WebserverMessageHandler::DecodeRequest()
{
    if (!request.Decode(message, messageSize, connectionId, log)) return false;
    char const* registered = RegisteredPath();
    // The log line shows "none" when the request came without a registered path.
    log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::%s(): resourceName: '%s', reqPathForRequest: '%s'", name,
             connectionId, "DecodeRequest", ResourceName(), registered ? registered : "none");
    return true;
}

char const* WebserverMessageHandler::ResourceName() const
{
    char const* path = request.GetString(DDT_REQUEST_PATH);
    return path ? path : "";
}

int WebserverMessageHandler::btree_compare(void* key)
{
    uint32_t k = *static_cast<uint32_t*>(key);
    // Handlers are ordered by connection id, so the tree finds a handler by the id of an incoming
    // message; equal ids compare as the same handler.
    return k < connectionId ? -1 : k > connectionId ? 1 : 0;
}

int WebserverMessageHandler::btree_compare(btree* other)
{
    uint32_t key = static_cast<WebserverMessageHandler*>(other)->connectionId;
    return btree_compare(&key);
}

// ---- request header fields ----

char const* WebserverMessageHandler::HeaderFieldValue(char const* fieldName) const
{
    unsigned length;
    char const* p = request.GetHeaderFields(length);
    if (!p) return nullptr;
    char const* end = p + length;  // the block ends with a NUL and holds whole pairs
    while (p < end) {
        // The value follows the name's NUL, and the next pair starts after the value's NUL. In
        // "Host\0a\0Accept\0b\0", asking for "accept" returns "b"; the first match wins.
        char const* value = p + strlen(p) + 1;
        if (strcasecmp(p, fieldName) == 0) return value;
        p = value + strlen(value) + 1;
    }
    return nullptr;
}

// ---- response meta data ----

void WebserverMessageHandler::AddResponseField(char const* fieldName, char const* value)
{
    // A null or malformed name, or a value with a control byte other than tab, is dropped with a
    // log line; the caller learns nothing of it.
    if (!fieldName || !value || !ValidFieldName(fieldName) || !ValidFieldValue(value)) {
        log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::SetHeaderField(): ERROR: invalid field dropped", name,
                 connectionId);
        return;
    }
    unsigned const nameLength = unsigned(strlen(fieldName)) + 1;
    unsigned const valueLength = unsigned(strlen(value)) + 1;
    unsigned const needed = fieldsLength + nameLength + valueLength;
    // The cap counts both NULs of every pair. For example, with 300 bytes stored, a 10-character
    // name and a 20-character value need 300+11+21=332. A pair that would pass the cap is dropped,
    // and the pairs stored earlier stay.
    if (needed > WS_MAX_DATA_SIZE / 2) {
        log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::SetHeaderField(): ERROR: fields too long, %s dropped",
                 name, connectionId, fieldName);
        return;
    }
    if (needed > fieldsCapacity) {
        // Capacity starts at 256 and doubles until the pair fits: needing 600 from nothing gives
        // 256, then 512, then 1024.
        unsigned capacity = fieldsCapacity ? fieldsCapacity : 256;
        while (capacity < needed) capacity *= 2;
        char* grown = static_cast<char*>(realloc(fields, capacity));
        ASSERT(grown, "WebserverMessageHandler::SetHeaderField out of memory");
        fields = grown;
        fieldsCapacity = capacity;
    }
    memcpy(fields + fieldsLength, fieldName, nameLength);
    memcpy(fields + fieldsLength + nameLength, value, valueLength);
    fieldsLength = needed;
    // Fields pile up until SendMetaData sends and empties them, and duplicate names are kept as
    // separate pairs.
    metaPending = true;
}

void WebserverMessageHandler::SetTransfer(char const* logName, unsigned type, uint32_t size, unsigned flags,
                                          char const* tag)
{
    log->Log(LOG_WEBSERVER_REQUEST,
             "%s(connection id: %u)::SetTransferInfo() resourceType: %s, dataSize: %u, flags: 0x%08x, etag: '%s'",
             logName, connectionId, WsrTypeName(type), size, flags, tag ? tag : "");
    transferSet = true;
    transferType = uint16_t(type);
    transferFlags = uint16_t(flags);
    transferSize = size;
    // A later call replaces type, flags, size and tag, so the old tag copy is freed first.
    free(etag);
    etag = tag ? strdup(tag) : nullptr;
    metaPending = true;
}

void WebserverMessageHandler::SetRange(uint32_t first, uint32_t last)
{
    // Only one range item is kept, and a later call overwrites it. first and last are stored as
    // signed 32-bit values.
    ExtendedHeader::EncodeRange(range, WS_RANGE_FIRST_LAST, int32_t(first), int32_t(last));
    rangeSet = true;
    metaPending = true;
}

void WebserverMessageHandler::ForceDownload(char const* fileName)
{
    char value[dispositionMax];
    // This falls back to the bare value "attachment" when no name is given or the formatted value
    // would not fit in dispositionMax bytes with its NUL. The result still passes
    // AddResponseField's checks.
    if (!fileName || !*fileName || !FormatDisposition(fileName, value, sizeof(value))) strcpy(value, "attachment");
    AddResponseField("Content-Disposition", value);
}

void WebserverMessageHandler::SetWebdavResult(ws_webdav_result_t result, uint32_t size)
{
    log->Log(LOG_WEBSERVER_REQUEST,
             "WebserverWebdavMessageHandler(%08x,%08x, %s, %u)::SetResultCode(): result = %s, dataSize = %u",
             LogId(this), LogId(sender), name, connectionId, WebdavResultName(result), size);
    transferSet = true;
    // WebDAV answers carry no content type; the result code travels in the transfer flags.
    transferType = WSP_RESPONSE_NO_TYPE;
    transferFlags = result;
    transferSize = size;
    metaPending = true;
}

// False when the meta data cannot travel in one message: the request is then
// cancelled instead.
bool WebserverMessageHandler::SendMetaData()
{
    // The pending flag and the collected parts are reset before sending, so a SetHeaderField after
    // this starts a new, separate meta data message.
    if (!metaPending) return true;
    metaPending = false;
    ExtendedHeader header;
    if (transferSet) {
        header.SetTransferInfo(transferType, transferFlags, transferSize);
        header.SetString(DDT_ETAG, etag);
    }
    if (rangeSet) header.SetRanges(range, 1);
    header.SetHeaderFields(fields, fieldsLength);
    transferSet = rangeSet = false;
    fieldsLength = 0;
    // The size check comes after the parts are cleared, so on failure they are lost and the
    // request is cancelled with an internal error.
    if (header.Size() > WS_MAX_DATA_SIZE) {
        log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::SendMetaData(): ERROR: meta data too long (%u)", name,
                 connectionId, header.Size());
        CancelRequest(WSP_CANCEL_INTERNAL_ERROR);
        return false;
    }
    // The general purpose WS_META_DATA marks ordinary meta data, while CancelRequest sends the
    // same message type with a cancel type in its place.
    sender->Send(name, connectionId, WSM_SEND_META_DATA, WS_META_DATA, header);
    return true;
}

// ---- transfer ----

void WebserverMessageHandler::SendData(void const* data, size_t len)
{
    // After Close the data is dropped with a note, and no SendResult comes for it.
    if (closing) {
        log->Log(LOG_WEBSERVER_REQUEST,
                 "%s(connection id: %u)::Send(len: %u): NOTE: handler is closing, data will not be sent!", name,
                 connectionId, unsigned(len));
        return;
    }
    ASSERT(len <= WS_MAX_DATA_SIZE, "IWebserverRequest::Send: more than WS_MAX_DATA_SIZE bytes");
    // Pending meta data goes first. If it cannot be sent, the data is dropped too and is not
    // counted.
    if (!SendMetaData()) return;
    sender->Send(name, connectionId, WSM_SEND, 0, data, unsigned(len));
    // Each counted send waits for one WSM_SEND_RESULT, and CloseRequest relies on this count.
    sendCount++;
}

void WebserverMessageHandler::RecvData(void* buffer, size_t len)
{
    // A second Recv before the first result is a fatal error; it is not queued.
    if (recvOutstanding) {
        char text[128];
        snprintf(text, sizeof(text), "%s::Recv() called before receiving a RecvResult()", name);
        FATAL(text);
    }
    ASSERT(len > 0 && len <= WS_MAX_DATA_SIZE, "IWebserverRequest::Recv: length outside 1 to WS_MAX_DATA_SIZE");
    recvOutstanding = true;
    recvBuffer = buffer;
    recvLength = len;
    // While closing, the receive is recorded but never requested from the web server, so it only
    // comes back through ReturnReceive when the handler ends.
    if (!closing) sender->Send(name, connectionId, WSM_RECV, uint32_t(len), nullptr, 0);
}

void WebserverMessageHandler::CancelRequest(wsr_cancel_type_t cancel)
{
    // Cancel after Close does nothing. Before Close it drops pending meta data but does not set
    // closing, so a later Close still sends the closed message.
    if (closing) return;
    log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::Cancel(): reason = '%s'", name, connectionId,
             WsrCancelName(cancel));
    metaPending = false;  // the error answer replaces the meta data
    sender->Send(name, connectionId, WSM_SEND_META_DATA, cancel, nullptr, 0);
}

void WebserverMessageHandler::CloseRequest()
{
    log->Log(LOG_WEBSERVER_REQUEST, "%s(connection id: %u)::Close()", name, connectionId);
    // Every call is logged, but only the first one acts.
    if (closing) return;
    SendMetaData();
    closing = true;
    // While sends are still unconfirmed, the closed message waits for the last WSM_SEND_RESULT in
    // HandleMessage.
    if (sendCount == 0) SendClosed();
}

void WebserverMessageHandler::SendClosed()
{
    sender->Send(name, connectionId, WSM_MESSAGE_HANDLER_CLOSED, 0, nullptr, 0);
}

void WebserverMessageHandler::StreamFault()
{
    // Cancel comes first so that the error answer replaces pending meta data instead of Close
    // sending that meta data.
    CancelRequest(WSP_CANCEL_INTERNAL_ERROR);
    CloseRequest();
}

void WebserverMessageHandler::ReturnReceive(bool logIt)
{
    if (!recvOutstanding) return;
    if (logIt)
        log->Log(LOG_WEBSERVER_REQUEST,
                 "%s(connection id: %u)::WebserverPluginRecvCanceled(): WebserverPlugin is closing, calling "
                 "RecvCanceled()",
                 name, connectionId);
    // The receive is cleared before the callback, so a Recv from inside RecvCanceled starts a
    // fresh one.
    recvOutstanding = false;
    void* buffer = recvBuffer;
    recvBuffer = nullptr;
    UserRecvCanceled(buffer);
}

// ---- messages from the link ----

void* WebserverMessageHandler::DataBuffer(unsigned messageType, uint32_t generalPurpose, unsigned size)
{
    (void)generalPurpose;
    // Only receive results can land in a user buffer; every other message goes to the link's
    // scratch buffer. incomingFits is reset so no earlier value reaches HandleRecvResult.
    incomingFits = false;
    return messageType == WSM_RECV_RESULT ? ReceiveTarget(size) : nullptr;
}

void* WebserverMessageHandler::ReceiveTarget(unsigned size)
{
    incomingFits = false;
    if (!recvOutstanding) return nullptr;
    // When Recv was given a null buffer, the user's buffer is requested with the size actually
    // arriving. For example, Recv(null, 1000) followed by a 300-byte result asks RecvBuffer for
    // 300. A zero-size result (end of body) requests none.
    if (!recvBuffer && size > 0) {
        recvBuffer = UserRecvBuffer(size);
        // A null from UserRecvBuffer leaves recvLength at 0, so any nonzero data then fails to
        // fit.
        recvLength = recvBuffer ? size : 0;
    }
    incomingFits = size <= recvLength;
    return incomingFits ? recvBuffer : nullptr;
}

bool WebserverMessageHandler::HandleMessage(unsigned messageType, uint32_t generalPurpose, unsigned char* data,
                                            unsigned size)
{
    (void)generalPurpose;
    switch (messageType) {
    case WSM_SEND_RESULT:
        // A result with no send counted is unexpected: it falls through to the error log and
        // CloseRequest.
        if (sendCount == 0) break;
        sendCount--;
        // Before Close every confirmation goes to the user. After Close they are only counted
        // down, and the last one sends the closed message.
        if (!closing) {
            UserSendResult();
        }
        else if (sendCount == 0) {
            SendClosed();
        }
        return false;
    case WSM_RECV_RESULT: return HandleRecvResult(data, size);
    // Only the web server's shutdown ends the handler, and returning true lets the link delete it.
    case WSM_SHUTDOWN_COMPLETE: return End();
    default: break;
    }
    log->Log(LOG_WEBSERVER_REQUEST,
             "%s(connection id: %u)::HandleMessage(): ERROR: received unexpected message id (%s) - closing", name,
             connectionId, WsMessageName(messageType));
    // An unknown message closes the request, but the handler stays until shutdown.
    CloseRequest();
    return false;
}

bool WebserverMessageHandler::HandleRecvResult(unsigned char* data, unsigned size)
{
    if (!recvOutstanding) {
        log->Log(LOG_WEBSERVER_REQUEST,
                 "%s(connection id: %u)::HandleMessage(): ERROR: received unexpected message id (%s) - closing", name,
                 connectionId, WsMessageName(WSM_RECV_RESULT));
        // A result with no Recv outstanding, or one too big for its buffer, cancels and closes the
        // request. Its data was already read into the scratch buffer.
        StreamFault();
        return false;
    }
    if (!incomingFits) {
        log->Log(LOG_WEBSERVER_REQUEST,
                 "ERROR (Buffer overflow): Buffer size previously set with %s::Recv() to small (%u, size needed = %u)",
                 name, unsigned(recvLength), size);
        StreamFault();
        return false;
    }
    (void)data;  // read into recvBuffer
    void* buffer = recvBuffer;
    // The receive is cleared before the callback so the user may call Recv again from inside
    // RecvResult.
    recvOutstanding = false;
    recvBuffer = nullptr;
    UserRecvResult(buffer, size);
    return false;
}

bool WebserverMessageHandler::End()
{
    // The outstanding receive goes back before CloseComplete, because the interface is gone after
    // that call. Without a bound user no CloseComplete is made.
    ReturnReceive(false);
    if (userSet) UserCloseComplete();
    return true;
}

void WebserverMessageHandler::WebserverPluginWillClose(wsp_close_reason_t reason)
{
    // A pending handler has no user to tell. An accepted one gets RecvCanceled for any outstanding
    // receive, then CloseComplete, and the link deletes it without waiting for a shutdown message.
    if (!userSet) return;
    ReturnReceive(true);
    log->Log(LOG_WEBSERVER_REQUEST,
             "%s(connection id: %u)::WebserverPluginWillClose(): WebserverPlugin is closing, calling CloseComplete(%s)",
             name, connectionId, WspCloseReasonName(reason));
    UserCloseComplete();
}
