/*
 * Implements the GET interface by forwarding to the shared message-handler operations and to the
 * decoded request's extended header. It routes the base's send-result and close notifications to
 * the bound UWebserverGet.
 */
#include "webserver/webserver_get_handler.h"

#include "runtime/instance_log.h"

void WebserverGetHandler::SetUser(UWebserverGet* getUser)
{
    user = getUser;
    // userSet tells the base's End and WebserverPluginWillClose that a user exists to call
    // CloseComplete on. SetUser must come before AcceptComplete, which dereferences user.
    userSet = true;
}

void WebserverGetHandler::AcceptComplete() { user->WebserverGetRequestAcceptComplete(this); }

char const* WebserverGetHandler::GetETag() { return Request().GetString(DDT_ETAG); }

unsigned WebserverGetHandler::GetRangeCount() { return Request().GetRangeCount(); }

HTTPRange WebserverGetHandler::GetRange(unsigned idx)
{
    HTTPRange range;
    Request().GetRange(idx, range.type, range.first, range.second);
    return range;
}

void WebserverGetHandler::SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag)
{
    SetTransfer("WebserverGetHandler", type, size, flags, etag);
}

void WebserverGetHandler::SetTransferRange(uint32_t first, uint32_t last)
{
    // Only one range can be sent. A second call is logged and ignored, so the first range stays.
    if (rangeGiven) {
        log->Log(LOG_WEBSERVER_REQUEST, "WARNING: IWebserverGet::SetTransferRange() called multiple times!");
        return;
    }
    rangeGiven = true;
    SetRange(first, last);
}

void WebserverGetHandler::ForceDownloadResponse(char const* fileName) { ForceDownload(fileName); }

void WebserverGetHandler::UserSendResult() { user->WebserverGetSendResult(this); }

void WebserverGetHandler::UserCloseComplete() { user->WebserverGetCloseComplete(this); }
