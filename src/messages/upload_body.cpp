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
    post->Recv(buffer, chunked || remaining > blockSize ? blockSize : size_t(remaining));
}

UploadBody::Outcome UploadBody::Received(size_t received)
{
    length = received;
    total += received;
    if (total > maxSize) return TOO_LARGE;
    if (chunked) return received ? BLOCK : LAST;
    if (!received || received > remaining) return CUT;
    remaining -= received;
    return remaining ? BLOCK : LAST;
}
