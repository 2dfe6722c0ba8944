#include "http/response_body.h"

#include <cstring>

void ResponseBody::Start(Framing framing, uint64_t length)
{
    this->framing = framing;
    remaining = framing == BODY_LENGTH ? length : 0;
    decoded = 0;
    done = framing == BODY_NONE || (framing == BODY_LENGTH && !length);
    chunks.Reset();
}

ResponseBody::Result ResponseBody::Take(unsigned char const* in, size_t inLength, size_t& consumed, unsigned char* out,
                                        size_t outLength, size_t& produced)
{
    consumed = produced = 0;
    if (done) return BODY_DONE;
    if (framing == BODY_CHUNKED) {
        Result result = BODY_MORE;
        switch (chunks.Decode(in, inLength, consumed, out, outLength, produced)) {
        case ChunkedDecoder::CHUNKED_DONE:
            done = true;
            result = BODY_DONE;
            break;
        case ChunkedDecoder::CHUNKED_BROKEN:
            result = BODY_BROKEN;
            break;
        case ChunkedDecoder::CHUNKED_MORE:
            break;
        }
        decoded += produced;
        return result;
    }
    size_t take = inLength < outLength ? inLength : outLength;
    if (framing == BODY_LENGTH && take > remaining) take = size_t(remaining);
    if (take) memcpy(out, in, take);
    consumed = produced = take;
    decoded += take;
    if (framing == BODY_LENGTH) {
        remaining -= take;
        done = !remaining;
    }
    return done ? BODY_DONE : BODY_MORE;
}
