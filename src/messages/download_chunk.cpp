#include "messages/download_chunk.h"

#include "webserver/request.h"

bool DownloadChunk::Next(IWebserverTransfer* transfer)
{
    if (!left) return false;
    size_t piece = left < WS_MAX_DATA_SIZE ? left : WS_MAX_DATA_SIZE;
    transfer->Send(data, piece);
    data += piece;
    left -= piece;
    return true;
}
