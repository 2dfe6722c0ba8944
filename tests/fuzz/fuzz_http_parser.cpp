// HTTPParser::ParseData on arbitrary bytes fed in pieces. The first input
// byte chooses the cuts, the rest is the stream. Invariants: no call consumes
// more than it was given or anything after the end of a head; the pieces give
// the same outcome as the whole stream; a bad message answers 400 or 414; and
// an accepted head, written again by HTTPHeader, parses to the same head.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "webserver/http_header.h"
#include "webserver/http_parser.h"

namespace {

void require(bool condition)
{
    if (!condition) abort();
}

struct Outcome {
    http_parse_error_t error;
    unsigned used;
};

// Feeds the stream in pieces of 1 to 64 bytes from a generator seeded by
// `seed` (seed 0: all at once) until the parser stops asking for more.
Outcome Feed(HTTPParser& parser, char const* data, unsigned size, unsigned seed)
{
    unsigned used = 0;
    unsigned state = seed;
    while (used < size && parser.GetError() == HTTP_PARSE_MORE_DATA) {
        state = state * 1103515245u + 12345u;
        unsigned piece = seed ? 1 + (state >> 16) % 64 : size;
        if (piece > size - used) piece = size - used;
        // Each piece in an allocation of its own size, so that a read past
        // it is caught.
        std::unique_ptr<char[]> copy(new char[piece]);
        memcpy(copy.get(), data + used, piece);
        unsigned taken = parser.ParseData(copy.get(), piece, nullptr);
        require(taken <= piece);
        require(taken == piece || parser.GetError() != HTTP_PARSE_MORE_DATA);
        used += taken;
        if (taken < piece) break;
    }
    return {parser.GetError(), used};
}

std::string FieldList(HTTPParser const& parser)
{
    char* buffer = nullptr;
    unsigned size = 0;
    unsigned length = parser.GetFieldListCopy(buffer, size);
    require(length <= size);
    require(length == 0 || buffer[length - 1] == 0);
    std::string list(buffer ? buffer : "", length);
    free(buffer);
    return list;
}

std::string Target(HTTPParser const& parser)
{
    return std::string(parser.GetTarget()) + (parser.GetQuery() ? "?" + std::string(parser.GetQuery()) : "");
}

// Every value on a line of its own, so that the rebuilt head has the same
// values per name.
void Rebuild(HTTPParser const& parser, HTTPHeader& header)
{
    if (parser.IsRequest()) require(header.SetRequestLine(parser.GetMethod(), Target(parser).c_str(), parser.GetVersion()));
    else require(header.SetStatusLine(parser.GetResult(), parser.GetVersion()));
    std::string list = FieldList(parser);
    for (size_t at = 0; at < list.size();) {
        std::string name = list.c_str() + at;
        for (unsigned i = 0; i < parser.GetFieldValueCount(name.c_str()); i++)
            require(header.SetField(name.c_str(), parser.GetFieldValue(name.c_str(), i)));
        at += name.size() + 1;
        at += strlen(list.c_str() + at) + 1;
    }
}

void RequireSameHead(HTTPParser const& a, HTTPParser const& b)
{
    require(a.IsRequest() == b.IsRequest());
    require(a.GetMethod() == b.GetMethod());
    require(a.GetVersion() == b.GetVersion());
    require(a.GetResult() == b.GetResult());
    if (a.IsRequest()) require(Target(a) == Target(b));
    require(FieldList(a) == FieldList(b));
    require(a.GetContentLength() == b.GetContentLength());
    require(a.IsChunkedTransfer() == b.IsChunkedTransfer());
    require(a.GetRangeCount() == b.GetRangeCount());
    for (unsigned i = 0; i < a.GetRangeCount(); i++) {
        require(a.GetRange(i)->type == b.GetRange(i)->type);
        require(a.GetRange(i)->first >= 0 && a.GetRange(i)->second >= 0);
        require(a.GetRange(i)->first == b.GetRange(i)->first && a.GetRange(i)->second == b.GetRange(i)->second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 1 || size > HTTP_MAX_HEAD) return 0;
    char const* stream = reinterpret_cast<char const*>(data + 1);
    unsigned length = unsigned(size - 1);

    HTTPParser whole;
    Outcome once = Feed(whole, stream, length, 0);
    HTTPParser pieces;
    Outcome cut = Feed(pieces, stream, length, data[0] | 1);
    require(once.error == cut.error);
    if (once.error == HTTP_PARSE_BAD_MESSAGE) {
        unsigned code = whole.GetResult()->code;
        require(code == 400 || code == 414);
        require(pieces.GetResult() == whole.GetResult());
    }
    if (once.error != HTTP_PARSE_DONE) return 0;
    require(once.used == cut.used);
    RequireSameHead(whole, pieces);

    // Short heads only: lines written again may grow by a blank after the
    // colon, and so pass a limit the original kept.
    if (length > 4096) return 0;
    HTTPHeader header;
    Rebuild(whole, header);
    HTTPParser again;
    Outcome rebuilt = Feed(again, header.GetData(), header.GetLength(), 0);
    require(rebuilt.error == HTTP_PARSE_DONE && rebuilt.used == header.GetLength());
    RequireSameHead(whole, again);
    return 0;
}
