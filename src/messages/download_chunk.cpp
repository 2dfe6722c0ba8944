#include "messages/download_chunk.h"

#include "webserver/request.h"

bool DownloadChunk::Pump(IWebserverTransfer* transfer)
{
    if (!held || inFlight) return false;
    if (left) {
        size_t piece = left < WS_MAX_DATA_SIZE ? left : WS_MAX_DATA_SIZE;
        transfer->Send(data, piece);
        inFlight = true;
        data += piece;
        left -= piece;
    }
    if (left) return false;
    held = false;
    return true;
}
