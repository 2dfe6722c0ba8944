#include "platform/webserver/tls_service.h"

#include <cstdlib>

#include <openssl/crypto.h>

#include "net/socket.h"
#include "platform/webserver/certificate_file.h"
#include "runtime/instance_log.h"

TlsService::TlsService(ISocketProvider* tcp, IInstanceLog* log, char const* certFile)
    : log(log), provider(CreateTLSSocketProvider(tcp)), context(provider->CreateSocketContext(log))
{
    unsigned long length = 0;
    unsigned char* own = LoadServerCertificate(log, certFile, &length);
    if (!own) return;
    context->SetServerCertificate(own, length, nullptr);
    OPENSSL_cleanse(own, length);
    free(own);
}

TlsService::~TlsService()
{
    delete context;
    delete provider;
}

void TlsService::SetCertificate(unsigned char const* cert, unsigned long length, char const* hostName)
{
    log->Log(LOG_WEBSERVER, "Webserver TLS certificate for %s (%lu bytes)", hostName, length);
    context->SetServerCertificate(cert, length, hostName);
}
