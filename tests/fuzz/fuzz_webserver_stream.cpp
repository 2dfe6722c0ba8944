// What platform-webserver reads from a client, on arbitrary bytes: a request
// head and a chunked body, or websocket frames. The first byte chooses the
// mode and the size of the pieces the input arrives in; every reader must
// stay inside its input, and reading in pieces must give what reading the
// whole input gives.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/webserver/chunked_coding.h"
#include "platform/webserver/websocket_frame.h"
#include "webserver/http_parser.h"

namespace {

void require(bool condition)
{
    if (!condition) abort();
}

// The body bytes, or "!" when the body is refused; `step` bytes arrive at a time.
std::string Chunked(char const* data, size_t size, size_t step, size_t maxData)
{
    ChunkedDecoder decoder;
    std::string body;
    size_t at = 0;
    size_t arrived = 0;
    for (;;) {
        if (at == arrived) {
            if (arrived == size) return body + "?";
            arrived = arrived + step < size ? arrived + step : size;
        }
        ChunkedPiece piece = decoder.Decode(data + at, arrived - at, maxData);
        require(piece.consumed <= arrived - at);
        if (piece.result == CHUNKED_DATA) {
            require(piece.dataLength >= 1 && piece.dataLength <= maxData);
            require(piece.dataOffset + piece.dataLength == piece.consumed);
            body.append(data + at + piece.dataOffset, piece.dataLength);
        }
        at += piece.consumed;
        if (piece.result == CHUNKED_ERROR) return "!";
        if (piece.result == CHUNKED_END) return body + "$";
    }
}

// Messages and control frames as one text, or the close code of a failure.
std::string Frames(uint8_t const* data, size_t size, size_t step, size_t maxPiece)
{
    std::vector<uint8_t> copy(data, data + size);
    WebsocketFrameReader reader;
    std::string seen;
    size_t at = 0;
    size_t arrived = 0;
    for (;;) {
        if (at == arrived) {
            if (arrived == size) return seen;
            arrived = arrived + step < size ? arrived + step : size;
        }
        WebsocketEvent e = reader.Read(copy.data() + at, arrived - at, maxPiece);
        require(e.consumed <= arrived - at);
        if (e.type == WEBSOCKET_DATA) {
            require(e.pieceLength <= maxPiece);
            require(e.piece >= copy.data() + at && e.piece + e.pieceLength <= copy.data() + at + e.consumed);
            seen.append((char const*)e.piece, e.pieceLength);
            if (e.last) seen += e.text ? "|T" : "|B";
        }
        if (e.type == WEBSOCKET_CONTROL) {
            require(reader.ControlLength() <= WEBSOCKET_MAX_CONTROL_PAYLOAD);
            seen += "#" + std::to_string(e.opcode) + ":" + std::to_string(e.closeCode);
        }
        at += e.consumed;
        if (e.type == WEBSOCKET_ERROR) return seen + "!" + std::to_string(e.closeCode);
        if (e.type == WEBSOCKET_NEED_MORE && e.consumed == 0 && at < arrived) return seen;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1) return 0;
    size_t step = 1 + data[0] % 7;
    bool websocket = data[0] & 0x80;
    data++;
    size--;
    if (websocket) {
        // A websocket's pieces depend on the reads, its messages and verdict never do.
        std::string whole = Frames(data, size, size ? size : 1, 65535);
        std::string pieces = Frames(data, size, step, 1 + size % 5);
        auto verdict = [](std::string const& s) {
            size_t failed = s.rfind('!');
            return failed == std::string::npos ? std::string() : s.substr(failed);
        };
        require(verdict(whole) == verdict(pieces));
        if (verdict(whole).empty()) require(whole == pieces);
        return 0;
    }
    HTTPParser parser;
    unsigned used = parser.ParseData((char const*)data, unsigned(size), nullptr);
    require(used <= size);
    if (parser.GetError() != HTTP_PARSE_DONE || !parser.IsChunkedTransfer()) return 0;
    char const* body = (char const*)data + used;
    size_t bodySize = size - used;
    require(Chunked(body, bodySize, bodySize ? bodySize : 1, 65535) == Chunked(body, bodySize, step, 1 + step));
    return 0;
}
