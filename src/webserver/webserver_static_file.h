#pragma once
// Serves one embedded file for one GET request, as the request's user: a
// not-modified answer for a matching entity tag, else the whole file or the
// first requested byte range, in chunks of at most WS_MAX_DATA_SIZE bytes, one
// chunk per send result. It frees itself when the request ends.

#include <cstdint>

#include "webserver/get.h"

class httpfile;

class WebserverStaticFile : public UWebserverGet {
public:
    explicit WebserverStaticFile(httpfile const* file) : file(file) {}

    void WebserverGetRequestAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

private:
    // Picks the bytes to send from the request's first range; false when the
    // range lies outside the file.
    bool SelectRange(IWebserverGet* get);
    void SendChunk(IWebserverGet* get);

    httpfile const* const file;
    uint32_t position = 0;   // the next byte to send
    uint32_t remaining = 0;  // bytes still to send
};
