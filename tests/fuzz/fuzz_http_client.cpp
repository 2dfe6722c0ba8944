// What the HTTP client reads from servers and callers, on arbitrary bytes:
// chunked bodies decoded in pieces never produce more than the input holds
// and stay decodable the same way in one piece; NTLM CHALLENGE messages,
// Digest challenges and URLs (absolute and as redirect targets) are taken or
// refused without reading outside their text, and what a URL keeps never
// holds a byte that could end a request line.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/chunked_decoder.h"
#include "http/digest_auth.h"
#include "http/http_url.h"
#include "http/ntlm.h"

namespace {

void require(bool condition)
{
    if (!condition) abort();
}

// Decodes in pieces of `step` bytes into an output of `room` bytes.
std::string Chunks(uint8_t const* data, size_t size, size_t step, size_t room, ChunkedDecoder::Result& result)
{
    ChunkedDecoder decoder;
    std::string out;
    unsigned char buffer[64];
    result = ChunkedDecoder::CHUNKED_MORE;
    size_t at = 0;
    while (at < size && result == ChunkedDecoder::CHUNKED_MORE) {
        size_t piece = size - at < step ? size - at : step;
        size_t consumed, produced;
        result = decoder.Decode(data + at, piece, consumed, buffer, room, produced);
        require(consumed <= piece && produced <= room && produced <= consumed);
        out.append(reinterpret_cast<char*>(buffer), produced);
        if (!consumed && !produced) break;
        at += consumed;
    }
    return out;
}

bool Clean(std::string const& text)
{
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    ChunkedDecoder::Result pieces, whole;
    std::string a = Chunks(data, size, 3, 5, pieces);
    std::string b = Chunks(data, size, size ? size : 1, 64, whole);
    require(a.size() <= size);
    if (pieces == ChunkedDecoder::CHUNKED_DONE || whole == ChunkedDecoder::CHUNKED_DONE) require(a == b);

    NtlmChallenge challenge;
    if (Ntlm::ParseChallenge(data, size, challenge)) {
        require(challenge.targetInfo.size() <= size);
        uint8_t client[8] = {};
        require(Ntlm::AuthenticateMessage(challenge, "D\\u", "p", client, 1).size() >= 64);
    }

    std::string text(reinterpret_cast<char const*>(data), size);
    text = text.c_str();  // up to the first zero byte
    DigestAuth digest;
    if (digest.Challenge(text.c_str())) require(!digest.Answer("u", "p", "GET", "/", "c").empty());

    HTTPUrl url, target;
    if (url.Parse(text.c_str())) {
        require(Clean(url.host) && Clean(url.resource) && url.resource[0] == '/' && url.port);
        if (target.Resolve(url, text.c_str() + text.size() / 2)) require(Clean(target.resource));
    }
    std::string masked = HTTPUrl::Masked(text.c_str());
    for (unsigned char c : masked) require(c >= ' ' && c != 0x7F);
    return 0;
}
