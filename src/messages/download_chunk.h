#pragma once
// A chunk of a download on its way to the web server, in pieces of at most
// WS_MAX_DATA_SIZE bytes, one piece in flight: a chunk is sent whole however
// large its writer made it.

#include <cstddef>

class IWebserverTransfer;

class DownloadChunk {
public:
    // `data` stays valid until Next returns false.
    void Set(unsigned char const* data, size_t length)
    {
        this->data = data;
        left = length;
    }
    // Sends the next piece; false, sending nothing, when the chunk is all sent.
    bool Next(IWebserverTransfer* transfer);

private:
    unsigned char const* data = nullptr;
    size_t left = 0;
};
