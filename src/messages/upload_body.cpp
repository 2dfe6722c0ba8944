/*
 * Fills one block per round. Receive asks for no more than the room left in the block, or the
 * bytes still announced. Received counts what came, checks the limits and says whether the block
 * is full or the body ended. For a 20000-byte body: BLOCK with 16000 bytes, then LAST with 4000.
 */
#include "messages/upload_body.h"

#include "webserver/post.h"

bool UploadBody::Acceptable(size_t dataSize)
{
    return dataSize == WS_BODY_SIZE_CHUNKED || dataSize <= maxSize;
}

void UploadBody::Open(IWebserverPost* post)
{
    chunked = post->DataIsChunkEncoded();
    remaining = chunked ? 0 : post->GetDataSize();
}

void UploadBody::Receive(IWebserverPost* post)
{
    // A block handed out is dropped here, so filling starts over.
    if (handedOut) {
        handedOut = false;
        length = 0;
    }
    size_t room = blockSize - length;
    post->Recv(buffer + length, chunked || remaining > room ? room : size_t(remaining));
}

UploadBody::Outcome UploadBody::Received(size_t received)
{
    total += received;
    if (total > maxSize) return TOO_LARGE;
    if (!chunked && (!received || received > remaining)) return CUT;
    length += received;
    if (!chunked) remaining -= received;
    // A chunked body ends with a receive of zero bytes.
    bool last = chunked ? !received : !remaining;
    if (!last && length < blockSize) return MORE;
    handedOut = true;
    return last ? LAST : BLOCK;
}
