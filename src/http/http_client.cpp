/*
 * Names each shutdown reason by expanding the reason list into switch cases, and creates the
 * client behind its interface.
 */
#include "http/http_client.h"

#include "http/http_client_impl.h"

char const* HTTPShutdownReasonName(http_shutdown_reason_t reason)
{
    switch (reason) {
#define HTTP_SHUTDOWN_REASON_NAME(name, value) \
    case name:                                 \
        return #name;
        HTTP_SHUTDOWN_REASONS(HTTP_SHUTDOWN_REASON_NAME)
#undef HTTP_SHUTDOWN_REASON_NAME
    }
    return "<unkown reason id>";
}

IHTTPClient* IHTTPClient::Create(IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IDns* dns,
                                 UHTTPClient* user, IInstanceLog* log)
{
    return new HTTPClient(iomux, tcp, tls, dns, user, log);
}
