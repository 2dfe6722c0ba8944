#pragma once
// Hands server certificates to the web server, one after the other, under the
// reserved connection id WS_CONNECTION_ID_CERTIFICATE: a header message with
// host, password and size, the certificate bytes in chunks, one per send
// result, and an end message when no certificate is left. The handler lives in
// the link's tree while certificates are queued.

#include <cstddef>

#include "util/list.h"
#include "webserver/webserver_message_handler.h"

class IWebserverPlugin;
class UWebserverPlugin;

// One queued certificate; the bytes are borrowed until the user hears the result.
class CertData : public istd::listElement<CertData> {
public:
    CertData(UWebserverPlugin* user, char const* password, unsigned char const* cert, size_t certLen,
             char const* hostName);
    ~CertData() override;

    UWebserverPlugin* const user;
    char* const password;
    char* const hostName;
    unsigned char const* const cert;
    size_t const certLen;
    size_t sent = 0;  // certificate bytes sent so far
};

class WebserverSetCertificateHandler : public WebserverMessageHandler {
public:
    WebserverSetCertificateHandler(IInstanceLog* log, WebserverMessage* sender, IWebserverPlugin* plugin);
    ~WebserverSetCertificateHandler() override;

    void Add(UWebserverPlugin* user, char const* password, unsigned char const* cert, size_t certLen,
             char const* hostName);
    void AcceptComplete() override {}
    bool HandleMessage(unsigned type, uint32_t generalPurpose, unsigned char* data, unsigned size) override;

private:
    void UserCloseComplete() override {}
    void StartNext();
    bool Finish(CertData* done);

    IWebserverPlugin* const plugin;
    istd::list<CertData> queue;
    CertData* sending = nullptr;
};
