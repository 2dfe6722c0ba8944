#include "webserver/webserver_static_file.h"

#include <cstring>

#include "webserver/httpfile.h"

void WebserverStaticFile::WebserverGetRequestAcceptComplete(IWebserverGet* get)
{
    char const* etag = get->GetETag();
    if (etag && strcmp(etag, file->etag) == 0) {
        get->SetTransferInfo(WSP_INT_UNCHANGED, 0, 0, file->etag);
        get->Close();
        return;
    }
    remaining = file->length;
    if (get->GetRangeCount() && !SelectRange(get)) {
        get->Cancel(WSP_CANCEL_BAD_REQUEST);
        get->Close();
        return;
    }
    get->SetTransferInfo(file->type, file->length, file->gzip ? WSR_FLAG_GZIP : WSR_FLAG_NONE, file->etag);
    SendChunk(get);
}

// Every position is checked against the file, so no range reaches past it
// whatever numbers the request carried.
bool WebserverStaticFile::SelectRange(IWebserverGet* get)
{
    HTTPRange const range = get->GetRange(0);
    int64_t const length = file->length;
    int64_t first = 0, last = 0;
    switch (range.type) {
    case WS_RANGE_FIRST_LAST:
        first = range.first;
        last = range.second < length - 1 ? range.second : length - 1;
        break;
    case WS_RANGE_FROM:
        first = range.first;
        last = length - 1;
        break;
    case WS_RANGE_SUFFIX:
        // A suffix longer than the file is the whole file; an empty one lies past its end.
        first = length - range.second > 0 ? length - range.second : 0;
        last = length - 1;
        if (range.second <= 0) first = length;
        break;
    case WS_RANGE_NONE: return false;
    default: break;  // a type this side does not know: the first byte
    }
    if (first < 0 || first >= length || first > last) return false;
    get->SetTransferRange(uint32_t(first), uint32_t(last));
    position = uint32_t(first);
    remaining = uint32_t(last - first + 1);
    return true;
}

void WebserverStaticFile::SendChunk(IWebserverGet* get)
{
    uint32_t const chunk = remaining < WS_MAX_DATA_SIZE ? remaining : WS_MAX_DATA_SIZE;
    if (chunk) get->Send(file->content + position, chunk);
    position += chunk;
    remaining -= chunk;
    if (!remaining) get->Close();
}

void WebserverStaticFile::WebserverGetSendResult(IWebserverGet* get)
{
    if (remaining) SendChunk(get);
}

void WebserverStaticFile::WebserverGetCloseComplete(IWebserverGet* get)
{
    (void)get;
    delete this;
}
