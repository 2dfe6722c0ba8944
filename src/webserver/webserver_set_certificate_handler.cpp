/*
 * Queues certificates handed over by users and sends them to the web server one at a time under
 * the certificate connection id. Add appends to the queue and starts a send when none is under
 * way, and StartNext sends the header of the queue's front. Each WSM_SEND_RESULT then brings
 * either the next chunk of certificate bytes or, once all are sent, Finish, which tells the user
 * and moves on to the next entry. HandleMessage returns true only when the queue has emptied,
 * which ends the handler.
 */
#include "webserver/webserver_set_certificate_handler.h"

#include <cstdlib>
#include <cstring>

#include "runtime/instance_log.h"
#include "webserver/plugin.h"
#include "webserver/webserver_message.h"

CertData::CertData(UWebserverPlugin* user, char const* password, unsigned char const* cert, size_t certLen,
                   char const* hostName)
    : user(user),
      password(strdup(password ? password : "")),
      hostName(strdup(hostName ? hostName : "")),
      cert(cert),
      certLen(certLen)
{}

CertData::~CertData()
{
    // The copy of the key's password does not outlive its use in freed memory.
    explicit_bzero(password, strlen(password));
    free(password);
    free(hostName);
}

WebserverSetCertificateHandler::WebserverSetCertificateHandler(IInstanceLog* log, WebserverMessage* sender,
                                                               IWebserverPlugin* plugin)
    : WebserverMessageHandler(log, sender, "WebserverSetCertificateHandler", WSM_SET_CERTIFICATE,
                              WS_CONNECTION_ID_CERTIFICATE, 0, nullptr, 0),
      plugin(plugin)
{}

WebserverSetCertificateHandler::~WebserverSetCertificateHandler()
{
    while (!queue.empty()) delete queue.front();
}

void WebserverSetCertificateHandler::Add(UWebserverPlugin* user, char const* password, unsigned char const* cert,
                                         size_t certLen, char const* hostName)
{
    queue.append(new CertData(user, password, cert, certLen, hostName));
    if (!sending) StartNext();
}

void WebserverSetCertificateHandler::StartNext()
{
    sending = queue.front();
    ExtendedHeader header;
    header.SetString(DDT_CERTIFICATE_HOST, sending->hostName);
    header.SetString(DDT_CERTIFICATE_PASSWORD, sending->password);
    header.SetNumber(DDT_CERTIFICATE_SIZE, uint32_t(sending->certLen));
    // When host and password would make the header longer than one message's data, only the size
    // is sent.
    if (header.Size() > WS_MAX_DATA_SIZE) {
        header.Clear();
        header.SetNumber(DDT_CERTIFICATE_SIZE, uint32_t(sending->certLen));
    }
    sender->Send(name, ConnectionId(), WSM_SET_CERTIFICATE, WS_CERTIFICATE_HEADER, header);
}

bool WebserverSetCertificateHandler::HandleMessage(unsigned type, uint32_t generalPurpose, unsigned char* data,
                                                   unsigned size)
{
    (void)generalPurpose, (void)data, (void)size;
    if (type != WSM_SEND_RESULT || !sending) {
        log->Log(LOG_WEBSERVER, "%s::HandleMessage(): unexpected message %s - ignoring", name, WsMessageName(type));
        return false;
    }
    // Each send result sends the next chunk of at most WS_MAX_DATA_SIZE bytes. With a limit of
    // 2048, a 5000-byte certificate goes out as 2048, 2048 and 904 bytes, and the fourth send
    // result reaches Finish.
    if (sending->sent < sending->certLen) {
        size_t const left = sending->certLen - sending->sent;
        unsigned const chunk = left < WS_MAX_DATA_SIZE ? unsigned(left) : WS_MAX_DATA_SIZE;
        sender->Send(name, ConnectionId(), WSM_SET_CERTIFICATE, WS_CERTIFICATE_DATA, sending->cert + sending->sent,
                     chunk);
        sending->sent += chunk;
        return false;
    }
    return Finish(sending);
}

// The certificate is with the web server. True when none is left: the handler ends.
bool WebserverSetCertificateHandler::Finish(CertData* done)
{
    sending = nullptr;
    queue.remove(done);
    // The end message goes out before the user is told and only while no other certificate is
    // queued. A certificate that the user's callback adds afterwards starts again with its own
    // header.
    if (queue.empty()) sender->Send(name, ConnectionId(), WSM_SET_CERTIFICATE, WS_CERTIFICATE_END, nullptr, 0);
    log->Log(LOG_WEBSERVER, "WebserverPlugin(%08x,%08x)::WebserverPluginSendCertificateResult", LogId(plugin),
             LogId(done->user));
    done->user->WebserverPluginSendCertificateResult(plugin, done->cert);  // may queue the next one
    delete done;
    // An empty queue here means the callback added nothing, so the handler ends.
    if (queue.empty()) return true;
    // sending is checked because an Add from within the callback has already started the next
    // certificate, since sending was cleared above.
    if (!sending) StartNext();
    return false;
}
