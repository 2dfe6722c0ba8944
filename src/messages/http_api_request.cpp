#include "messages/http_api_request.h"

#include <cstdarg>
#include <cstdio>

#include "messages/messages.h"

HttpApiRequest::HttpApiRequest(Messages* instance) : instance(instance)
{
    instance->RequestStarted();
}

HttpApiRequest::~HttpApiRequest()
{
    instance->RequestEnded();
}

void HttpApiRequest::RequestClosed()
{
    closed = true;
    if (task)
        EndTask();
    else
        delete this;
}

bool HttpApiRequest::Gone()
{
    if (!closed) return false;
    delete this;
    return true;
}

void HttpApiRequest::Refuse(IWebserverRequest* request, wsr_cancel_type_t type)
{
    request->Cancel(type);
    request->Close();
}

void HttpApiRequest::Log(char const* format, ...)
{
    IInstanceLog* log = instance->GetLog();
    if (!(log->logFlags & LOG_WEBSERVER_REQUEST)) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    log->Log(LOG_WEBSERVER_REQUEST, "%s", line);
}
