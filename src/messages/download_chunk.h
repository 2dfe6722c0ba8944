#pragma once
// The chunks of a download on their way to the web server. One send is in
// flight at a time, in pieces of at most WS_MAX_DATA_SIZE bytes, so a chunk
// goes whole however large its writer made it. A send copies its bytes: once
// the last piece of a chunk is sent, the chunk is let go and the next one may
// be read while that piece is still unconfirmed, so reading and sending
// overlap while the client still paces the download.
//
//   a chunk was read:     Set, then Pump
//   a send is confirmed:  Confirmed, then Pump
//   Pump true:            the chunk is let go; read the next one

#include <cstddef>

class IWebserverTransfer;

class DownloadChunk {
public:
    // `data` stays valid until Pump returns true.
    void Set(unsigned char const* data, size_t length)
    {
        this->data = data;
        left = length;
        held = true;
    }
    // Sends the next piece unless a send is in flight. True once the chunk is
    // all sent (an empty one at once) and let go.
    bool Pump(IWebserverTransfer* transfer);
    void Confirmed() { inFlight = false; }
    // A chunk is held: its task waits for the next read.
    bool Held() const { return held; }
    // A send is not confirmed yet.
    bool InFlight() const { return inFlight; }

private:
    unsigned char const* data = nullptr;
    size_t left = 0;
    bool held = false;
    bool inFlight = false;
};
