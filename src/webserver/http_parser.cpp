/*
 * Parses the head of an HTTP/1.x request or response that arrives in arbitrary pieces. ParseData
 * cuts the input at each line feed and Collect gathers the line. LineComplete then sends the first
 * line to the request or status line reader and each later one to ReadFieldLine, which stores it
 * through AddField and interprets it in Decode. KeepLine copies every accepted line into a list
 * kept until Reset, and the target, the field values and the decoded strings point into these
 * copies. Errors go through Fail, which records the answer and stops parsing; the next ParseData
 * call after a head has ended or failed starts afresh.
 */
#include "webserver/http_parser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/debug.h"
#include "util/btree.h"
#include "util/str.h"

namespace {

enum parse_state_t : unsigned {
    STATE_FIRST_LINE = 0,
    STATE_FIELDS = 1,
    STATE_DONE = 2,
    STATE_ERROR = 15,
};

// Starting size of the line buffer, which is doubled until a line fits.
unsigned const PARTIAL_START = 256;
unsigned const EXCERPT = 100;  // input bytes quoted in a log line at most
// Number of value slots an HTTPField grows by when it is full.
unsigned const VALUES_STEP = 5;
// GetFieldListCopy rounds its buffer size up to a multiple of this.
unsigned const FIELD_LIST_STEP = 128;
// Largest number accepted in a byte range, so that it fits the int32_t fields of HTTPRange.
uint32_t const RANGE_MAX = 0x7FFFFFFF;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Input quoted in a log line: bounded, control bytes shown as "?", so that a
// peer cannot forge or split log lines.
struct Excerpt {
    // At most EXCERPT bytes are copied and a longer text gets "...", so the buffer needs EXCERPT +
    // 4 bytes counting the NUL.
    Excerpt(char const* text, unsigned length)
    {
        unsigned n = length < EXCERPT ? length : EXCERPT;
        for (unsigned i = 0; i < n; i++) buffer[i] = HTTPLib::IsControl((unsigned char)text[i]) ? '?' : text[i];
        strcpy(buffer + n, length > n ? "..." : "");
    }
    char buffer[EXCERPT + 4];
};

// True when `word` occurs anywhere in `text`, in any case. It is a substring match, not a token
// match, so "x-gzip" or "GZIP;q=1" both count for "gzip".
bool ContainsNoCase(char const* text, char const* word)
{
    unsigned n = strlen(word);
    for (; *text; text++)
        if (!str::n_casecmp(text, word, n)) return true;
    return false;
}

// A decimal number of at least one digit and nothing else, at most `max`.
bool ReadDecimal(char const* text, unsigned length, uint64_t max, uint64_t& value)
{
    // An empty text is not a number; without this check it would read as 0.
    if (!length) return false;
    value = 0;
    for (unsigned i = 0; i < length; i++) {
        if (!IsDigit(text[i])) return false;
        unsigned digit = text[i] - '0';
        // Refuses a digit that would carry the value past `max` before the multiplication happens.
        // With max 65535, value 6553 and digit 6 give (65535-6)/10 = 6552 < 6553, so it is
        // refused; digit 5 gives 6553 and is accepted as 65535.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Moves both pointers inward past spaces and tabs; an all-blank text ends with start == end.
void Trim(char const*& start, char const*& end)
{
    while (start < end && IsBlank(*start)) start++;
    while (end > start && IsBlank(end[-1])) end--;
}

}  // namespace

// Header of a kept line. The line's bytes follow it in the same allocation, so one free releases
// both.
struct HTTPParser::HTTPHeaderLine {
    HTTPHeaderLine* next;
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

// One field name with all its values in arrival order; in the parser's tree
// by name without regard to case, and in its list by first arrival.
class HTTPParser::HTTPField : public btree {
public:
    // The name is not copied: it points into a kept line, as do the values.
    explicit HTTPField(char const* name) : name(name) {}
    ~HTTPField() override { free(values); }

    bool Add(char const* value)
    {
        // Grows by VALUES_STEP entries; when realloc fails, the old array and count stay as they
        // were.
        if (count == capacity) {
            void* grown = realloc(values, (capacity + VALUES_STEP) * sizeof(char const*));
            if (!grown) return false;
            values = static_cast<char const**>(grown);
            capacity += VALUES_STEP;
        }
        values[count++] = value;
        return true;
    }

    // Both comparisons ignore case, so "Host" and "host" find the same field.
    int btree_compare(void* key) override { return str::casecmp(static_cast<char const*>(key), name); }
    int btree_compare(btree* other) override { return str::casecmp(static_cast<HTTPField*>(other)->name, name); }

    char const* const name;
    char const** values = nullptr;
    unsigned count = 0;
    unsigned capacity = 0;
    HTTPField* next = nullptr;
};

// The owned pointers are nulled before Reset frees them, so the first Reset frees nothing.
HTTPParser::HTTPParser() : partial(nullptr), partialSize(0), lines(nullptr), ifNoneMatch(nullptr), ranges(nullptr),
                           fieldTree(nullptr), firstField(nullptr)
{
    Reset();
}

HTTPParser::~HTTPParser()
{
    Reset();
}

void HTTPParser::Reset()
{
    // Releases every field and kept line; after this, every string the parser handed out points
    // into freed memory.
    while (HTTPField* field = firstField) {
        firstField = field->next;
        delete field;
    }
    while (HTTPHeaderLine* line = lines) {
        lines = line->next;
        free(line);
    }
    free(partial);
    free(ifNoneMatch);
    free(ranges);
    partial = nullptr;
    partialSize = 0;
    partialLength = 0;
    // MORE_DATA marks a head still in progress; ParseData only goes on while it holds.
    error = HTTP_PARSE_MORE_DATA;
    // The default answer until a Fail replaces it.
    result = &HTTPLib::HTTP_200;
    state = STATE_FIRST_LINE;
    headLength = 0;
    method = HTTP_METHOD_NONE;
    target = nullptr;
    query = nullptr;
    version = 0;
    acceptGzip = false;
    contentLengthSet = false;
    contentLength = 0;
    connectionFlags = 0;
    contentType = nullptr;
    cookie = nullptr;
    host = nullptr;
    ifNoneMatch = nullptr;
    origin = nullptr;
    ranges = nullptr;
    rangeCount = 0;
    rangeSeen = false;
    websocketKey = nullptr;
    websocketVersion = 0;
    websocketProtocol = nullptr;
    transferGzip = false;
    upgradeWebsocket = false;
    transferEncodingSet = false;
    chunked = false;
    fieldTree = nullptr;
    firstField = nullptr;
    lastField = nullptr;
}

unsigned HTTPParser::ParseData(char const* data, unsigned len, UHTTPParser* user)
{
    // A parser whose last head is done, rejected or bad begins a new one, so one object can parse
    // message after message.
    if (error != HTTP_PARSE_MORE_DATA) Reset();
    unsigned used = 0;
    while (used < len && error == HTTP_PARSE_MORE_DATA) {
        char const* start = data + used;
        char const* lf = static_cast<char const*>(memchr(start, '\n', len - used));
        // Takes everything up to and including the next line feed, or all the rest when there is
        // none. The loop stops right after the head's empty line, so the bytes past the head are
        // left uncounted for the caller.
        unsigned take = lf ? unsigned(lf - start) + 1 : len - used;
        used += take;
        // The limit covers the whole head, line feeds included; the line that would exceed it
        // still counts in the returned length.
        if (take > HTTP_MAX_HEAD - headLength) {
            debug->printf("ERROR: HTTPParser::ParseData(): head too long (more than %u bytes)", HTTP_MAX_HEAD);
            Fail(&HTTPLib::HTTP_400);
        }
        else if (Collect(start, lf ? take - 1 : take)) {
            headLength += take;
            if (lf) LineComplete(user);
        }
    }
    return used;
}

// Appends to the line being collected; the line may hold HTTP_MAX_LINE bytes
// and its carriage return.
bool HTTPParser::Collect(char const* data, unsigned len)
{
    // Allows HTTP_MAX_LINE bytes plus the CR. It is written as a subtraction because this check
    // keeps partialLength at most HTTP_MAX_LINE + 1, so the expression cannot wrap.
    if (len > HTTP_MAX_LINE + 1 - partialLength) {
        if (state == STATE_FIRST_LINE)
            debug->printf("ERROR: HTTPParser::ReadRequestLine(): line to long (%u bytes)", partialLength + len);
        else
            debug->printf("ERROR: HTTPParser::ReadFieldLine(): line too long (%u bytes)", partialLength + len);
        return Fail(&HTTPLib::HTTP_400);
    }
    // A bare line feed adds nothing, and returning here keeps a zero-length piece from forcing an
    // allocation.
    if (!len) return true;
    if (partialLength + len > partialSize) {
        // Doubling from PARTIAL_START: a line that needs 600 bytes goes through 256 and 512 and
        // gets 1024.
        unsigned size = partialSize ? partialSize : PARTIAL_START;
        while (size < partialLength + len) size *= 2;
        void* grown = realloc(partial, size);
        if (!grown) {
            debug->printf("ERROR: HTTPParser::ParseData(): out of memory");
            return Fail(&HTTPLib::HTTP_400);
        }
        partial = static_cast<char*>(grown);
        partialSize = size;
    }
    memcpy(partial + partialLength, data, len);
    partialLength += len;
    return true;
}

bool HTTPParser::LineComplete(UHTTPParser* user)
{
    // The length is cleared for the next line before the line is read; the readers copy what they
    // keep through KeepLine.
    unsigned length = partialLength;
    partialLength = 0;
    if (state == STATE_FIRST_LINE) return ReadFirstLine(partial, length, user);
    // A field line with no bytes at all before its LF, so without the CR, is refused.
    if (!length) {
        debug->printf("HTTPParser found \\n at the begin of a line");
        return Fail(&HTTPLib::HTTP_400);
    }
    if (partial[length - 1] != '\r') {
        debug->printf("HTTPParser missing \\r at end of a line");
        return Fail(&HTTPLib::HTTP_400);
    }
    // A line of just the CR is the empty line that ends the head.
    if (length == 1) return EndOfHead();
    char* line = KeepLine(partial, length - 1);
    return line && ReadFieldLine(line, length - 1);
}

// A copy of the line that lives until Reset, terminated by a NUL; the
// decoded strings point into it.
char* HTTPParser::KeepLine(char const* text, unsigned length)
{
    // One block holds the list link, the bytes and a NUL terminator.
    HTTPHeaderLine* line = static_cast<HTTPHeaderLine*>(malloc(sizeof(HTTPHeaderLine) + length + 1));
    if (!line) {
        debug->printf("ERROR: HTTPParser::ParseData(): out of memory");
        Fail(&HTTPLib::HTTP_400);
        return nullptr;
    }
    // Pushed at the front, because the list only serves freeing and its order does not matter.
    line->next = lines;
    lines = line;
    memcpy(line->text(), text, length);
    line->text()[length] = 0;
    return line->text();
}

bool HTTPParser::ReadFirstLine(char* text, unsigned length, UHTTPParser* user)
{
    // The same CR LF rule as for field lines, checked here with the first line's own message.
    if (!length || text[length - 1] != '\r') {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): Found \\n but missing \\r before that.");
        return Fail(&HTTPLib::HTTP_400);
    }
    char* line = KeepLine(text, length - 1);
    if (!line) return false;
    state = STATE_FIELDS;
    // A line that begins with "HTTP/" is a status line, and responses are not passed to the user
    // callback.
    if (!strncmp(line, "HTTP/", 5)) return ReadResponseLine(line, length - 1);
    if (!ReadRequestLine(line, length - 1)) return false;
    // Without a user, every request line is accepted. A user that refuses it ends the head as
    // rejected, not as a bad message, and `result` keeps its value.
    if (!user || user->HTTPParserRequestLine(this)) return true;
    Finish(HTTP_PARSE_REJECTED);
    return false;
}

// HTTP/1.<digit> <three digits>[ <reason phrase>]
bool HTTPParser::ReadResponseLine(char* line, unsigned length)
{
    // The positions are fixed: "HTTP/1.1 200" is 12 bytes, with the status digits at 9 to 11 and
    // the reason phrase, if any, after a space at 12.
    bool wellFormed = length >= 12 && IsDigit(line[5]) && line[6] == '.' && IsDigit(line[7]) && line[8] == ' ' &&
                      IsDigit(line[9]) && IsDigit(line[10]) && IsDigit(line[11]) && (length == 12 || line[12] == ' ');
    // The reason phrase may hold tabs but no other control byte.
    for (unsigned i = 13; wellFormed && i < length; i++) wellFormed = !HTTPLib::IsControl(line[i]) || line[i] == '\t';
    if (!wellFormed) {
        debug->printf("ERROR: HTTPParser::ReadResponseLine(): malformed status line \"%s\"", Excerpt(line, length).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    unsigned major = line[5] - '0';
    unsigned minor = line[7] - '0';
    if (major != 1) {
        debug->printf("ERROR: HTTPParser::ReadResponseLine(): HTTP version number missmatch (%u.%u)", major, minor);
        return Fail(&HTTPLib::HTTP_400);
    }
    version = major * 256 + minor;
    // Cuts the line after the three digits so that atoi reads only the code. For a 12-byte line
    // this byte is already the NUL from KeepLine.
    line[12] = 0;
    http_result_t const* status = HTTPLib::Result(atoi(line + 9));
    if (!status) {
        debug->printf("Unknown HTTP result code %s\n", line + 9);
        return Fail(&HTTPLib::HTTP_400);
    }
    result = status;
    return true;
}

bool HTTPParser::ReadRequestLine(char* line, unsigned length)
{
    char* end = line + length;
    // The method ends at the first space, or at the end of the line when there is none.
    char* space = static_cast<char*>(memchr(line, ' ', length));
    unsigned methodLength = space ? unsigned(space - line) : length;
    method = HTTPLib::Method(line, methodLength);
    if (method == HTTP_METHOD_NONE) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): unknown HTTP method %s", Excerpt(line, methodLength).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    // With no space the target is empty, and ReadTarget refuses it. Two spaces in a row also give
    // an empty target.
    if (!space) return ReadTarget(end, 0);
    char* start = space + 1;
    char* after = static_cast<char*>(memchr(start, ' ', end - start));
    if (!ReadTarget(start, unsigned((after ? after : end) - start))) return false;
    // A missing version is passed on with zero length so that the version reader reports it.
    if (!after) return ReadRequestVersion(end, 0);
    return ReadRequestVersion(after + 1, unsigned(end - after - 1));
}

// The target is cut off the line in place: the path collapsed and
// terminated, the query after it.
bool HTTPParser::ReadTarget(char* text, unsigned length)
{
    // The target must start with '/', '*', 'h' or 'w'. text[0] is tested first because strchr
    // would also find a NUL in its set. Only visible ASCII bytes may follow.
    bool valid = length && text[0] && strchr("/*hw", text[0]);
    for (unsigned i = 0; valid && i < length; i++) valid = (unsigned char)text[i] > 0x20 && (unsigned char)text[i] < 0x7F;
    if (!valid) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): invalid request target in \"%s\"", Excerpt(text, length).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    char* mark = static_cast<char*>(memchr(text, '?', length));
    unsigned pathLength = mark ? unsigned(mark - text) : length;
    // Only the path counts against HTTP_MAX_TARGET; the query may be longer, within the line
    // limit.
    if (pathLength >= HTTP_MAX_TARGET) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): request target too long (max %u)", HTTP_MAX_TARGET);
        return Fail(&HTTPLib::HTTP_414);
    }
    // Writes over the space before the version, or over the NUL that KeepLine put at the end of
    // the line.
    text[length] = 0;
    if (mark) {
        *mark = 0;
        query = mark + 1;
    }
    // Collapses runs of slashes in place, so "//a///b" becomes "/a/b". A slash is copied only as
    // the first byte or after a byte that is not a slash.
    char* out = text;
    for (char const* in = text; *in; in++)
        if (*in != '/' || out == text || out[-1] != '/') *out++ = *in;
    *out = 0;
    target = text;
    return true;
}

// Exactly HTTP/1.<digit>: the form allows majors 1 to 9, this parser speaks 1.
bool HTTPParser::ReadRequestVersion(char const* text, unsigned length)
{
    // The syntax accepts majors 1 to 9, so a well-formed other version gets the version message
    // below rather than the syntax one.
    if (length < 8 || strncmp(text, "HTTP/", 5) || text[5] < '1' || text[5] > '9' || text[6] != '.' ||
        !IsDigit(text[7])) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): expected \"HTTP/<major>.<minor>\", found \"%s\"",
                      Excerpt(text, length).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    if (length > 8) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): unexpected data at end of line (%s)",
                      Excerpt(text + 8, length - 8).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    unsigned major = text[5] - '0';
    unsigned minor = text[7] - '0';
    if (major != 1) {
        debug->printf("ERROR: HTTPParser::ReadRequestLine(): HTTP version number missmatch (%u.%u)", major, minor);
        return Fail(&HTTPLib::HTTP_400);
    }
    version = major * 256 + minor;
    return true;
}

// name ":" [blanks] value [blanks]; the line is split in place.
bool HTTPParser::ReadFieldLine(char* line, unsigned length)
{
    char const* problem = nullptr;
    char* colon = static_cast<char*>(memchr(line, ':', length));
    // The checks run in order, so the first problem found is the one named. A blank at the start
    // marks a folded continuation line.
    if (IsBlank(line[0])) problem = "line folding is not supported";
    else if (!colon) problem = "missing colon";
    else if (colon == line) problem = "missing field name";
    for (char const* c = line; !problem && c < colon; c++) {
        // A blank between the name and the colon is named on its own, although a blank is not a
        // token byte either.
        if (IsBlank(*c)) problem = "illegal whitespace befor colon";
        else if (!HTTPLib::IsTokenByte(*c)) problem = "invalid character in field name";
    }
    if (problem) {
        debug->printf("ERROR: HTTPParser::ReadFieldLine(): %s", problem);
        return Fail(&HTTPLib::HTTP_400);
    }
    *colon = 0;
    char const* value = colon + 1;
    char const* end = line + length;
    // Leading and trailing blanks are not part of the value; an all-blank value becomes empty.
    Trim(value, end);
    for (char const* c = value; c < end; c++) {
        if (HTTPLib::IsControl(*c) && *c != '\t') {
            debug->printf("ERROR: HTTPParser::ReadFieldLine(): control character in the value of %s", Excerpt(line, colon - line).buffer);
            return Fail(&HTTPLib::HTTP_400);
        }
    }
    *const_cast<char*>(end) = 0;
    // Every field is stored for GetFieldValue and then interpreted; Decode runs only once storing
    // has succeeded.
    return AddField(line, value) && Decode(line, value);
}

HTTPParser::HTTPField* HTTPParser::FindField(char const* name) const
{
    return static_cast<HTTPField*>(btree::btree_find(fieldTree, name));
}

bool HTTPParser::AddField(char const* name, char const* value)
{
    HTTPField* field = FindField(name);
    if (!field) {
        field = new (std::nothrow) HTTPField(name);
        if (!field) {
            debug->printf("ERROR: HTTPParser::ParseData(): out of memory");
            return Fail(&HTTPLib::HTTP_400);
        }
        // A new name goes into the tree for lookup and onto the tail of the list, so the list
        // keeps the order of first arrival.
        fieldTree = btree::btree_put(fieldTree, field);
        (lastField ? lastField->next : firstField) = field;
        lastField = field;
    }
    if (field->Add(value)) return true;
    debug->printf("ERROR: HTTPParser::ParseData(): out of memory");
    return Fail(&HTTPLib::HTTP_400);
}

bool HTTPParser::Decode(char const* name, char const* value)
{
    // Fields that set flags combine all their occurrences, and fields that keep a string keep the
    // first one. Sec-WebSocket-Version keeps the last one, and is 0 when it is not a number up to
    // 65535.
    if (!str::casecmp(name, "accept-encoding")) acceptGzip |= ContainsNoCase(value, "gzip");
    else if (!str::casecmp(name, "connection")) {
        if (ContainsNoCase(value, "keep-alive")) connectionFlags |= HTTP_CONNECTION_KEEP_ALIVE;
        if (ContainsNoCase(value, "close")) connectionFlags |= HTTP_CONNECTION_CLOSE;
        if (ContainsNoCase(value, "upgrade")) connectionFlags |= HTTP_CONNECTION_UPGRADE;
    }
    else if (!str::casecmp(name, "content-length")) return DecodeContentLength(value);
    else if (!str::casecmp(name, "content-type")) contentType = contentType ? contentType : value;
    else if (!str::casecmp(name, "cookie")) cookie = cookie ? cookie : value;
    else if (!str::casecmp(name, "host")) host = host ? host : value;
    else if (!str::casecmp(name, "if-none-match")) {
        // Only the first If-None-Match counts; a repeat is accepted and ignored.
        if (ifNoneMatch) return true;
        unsigned length = strlen(value);
        // One pair of surrounding quotes is dropped, so "\"abc\"" (5 bytes) copies the 3 bytes
        // abc. `quoted` counts as 0 or 1 in the arithmetic.
        bool quoted = length >= 2 && value[0] == '"' && value[length - 1] == '"';
        ifNoneMatch = static_cast<char*>(malloc(length + 1));
        if (!ifNoneMatch) {
            debug->printf("ERROR: HTTPParser::ParseData(): out of memory");
            return Fail(&HTTPLib::HTTP_400);
        }
        memcpy(ifNoneMatch, value + quoted, length - 2 * quoted);
        ifNoneMatch[length - 2 * quoted] = 0;
    }
    else if (!str::casecmp(name, "origin")) origin = origin ? origin : value;
    else if (!str::casecmp(name, "range")) DecodeRange(value);
    else if (!str::casecmp(name, "sec-websocket-key")) websocketKey = websocketKey ? websocketKey : value;
    else if (!str::casecmp(name, "sec-websocket-version")) {
        uint64_t number;
        websocketVersion = ReadDecimal(value, strlen(value), 0xFFFF, number) ? unsigned(number) : 0;
    }
    else if (!str::casecmp(name, "sec-websocket-protocol")) websocketProtocol = websocketProtocol ? websocketProtocol : value;
    else if (!str::casecmp(name, "transfer-encoding")) return DecodeTransferEncoding(value);
    else if (!str::casecmp(name, "upgrade")) upgradeWebsocket |= ContainsNoCase(value, "websocket");
    return true;
}

// A length the body cannot be framed by is a bad message: digits only,
// repeated fields must agree, and a request may not also carry a transfer coding.
bool HTTPParser::DecodeContentLength(char const* value)
{
    uint64_t length;
    if (!ReadDecimal(value, strlen(value), UINT64_MAX, length)) {
        debug->printf("ERROR: HTTPParser::ReadFieldLine(): invalid Content-Length (%s)", Excerpt(value, strlen(value)).buffer);
        return Fail(&HTTPLib::HTTP_400);
    }
    // A repeated Content-Length must give the same number; an equal repeat is accepted.
    if (contentLengthSet && length != contentLength) {
        debug->printf("ERROR: HTTPParser::ReadFieldLine(): conflicting Content-Length (%s)", value);
        return Fail(&HTTPLib::HTTP_400);
    }
    contentLengthSet = true;
    contentLength = length;
    // Each of the two decoders checks for the other, so the conflict is found whichever field
    // comes first.
    if (transferEncodingSet && IsRequest()) {
        debug->printf("ERROR: HTTPParser::ReadFieldLine(): Content-Length together with Transfer-Encoding");
        return Fail(&HTTPLib::HTTP_400);
    }
    return true;
}

// The codings in order, separated by commas. In a request "chunked" may only
// come last; a response whose last coding is another one ends with its connection.
bool HTTPParser::DecodeTransferEncoding(char const* value)
{
    transferEncodingSet = true;
    // Gzip is looked for anywhere in the value, as with the other substring flags.
    transferGzip |= ContainsNoCase(value, "gzip");
    for (char const* start = value; *start;) {
        char const* comma = strchr(start, ',');
        char const* end = comma ? comma : start + strlen(start);
        char const* next = comma ? comma + 1 : end;
        Trim(start, end);
        if (start == end) {
            start = next;
            continue;
        }
        // `chunked` still tells whether the previous coding was chunked, even when it came from an
        // earlier Transfer-Encoding field. In a request, "chunked, gzip" therefore fails on gzip,
        // while "gzip, chunked" passes.
        if (chunked && IsRequest()) {
            debug->printf("ERROR: HTTPParser::ReadFieldLine(): transfer coding after chunked (%s)", Excerpt(value, strlen(value)).buffer);
            return Fail(&HTTPLib::HTTP_400);
        }
        // Only an exact "chunked" element, in any case, sets the flag, and any later coding clears
        // it again.
        chunked = end - start == 7 && !str::n_casecmp(start, "chunked", 7);
        start = next;
    }
    if (contentLengthSet && IsRequest()) {
        debug->printf("ERROR: HTTPParser::ReadFieldLine(): Transfer-Encoding together with Content-Length");
        return Fail(&HTTPLib::HTTP_400);
    }
    return true;
}

// "bytes=" and comma-separated ranges "a-b", "a-" or "-n". A field that does
// not have this form, or holds a number above 2^31-1, is ignored as a whole:
// the request is then answered with the complete content.
void HTTPParser::DecodeRange(char const* value)
{
    // Only the first Range field is considered; later ones are ignored, valid or not.
    if (rangeSeen) return;
    rangeSeen = true;
    char const* list = str::casematch("bytes=", value);
    if (!list) return;
    // A list can hold at most one range more than it has commas; empty elements make the actual
    // count smaller.
    unsigned most = 1;
    for (char const* c = list; *c; c++) most += *c == ',';
    ranges = static_cast<HTTPRange*>(malloc(most * sizeof(HTTPRange)));
    // A failed allocation ends the loop with no ranges, as if the field were absent.
    for (char const* start = list; ranges && *start;) {
        char const* comma = strchr(start, ',');
        char const* end = comma ? comma : start + strlen(start);
        char const* next = comma ? comma + 1 : end;
        Trim(start, end);
        if (start == end) {
            start = next;
            continue;
        }
        char const* hyphen = static_cast<char const*>(memchr(start, '-', end - start));
        uint64_t first = 0;
        uint64_t second = 0;
        // Each element needs a hyphen. The digits before and after it are optional, but not both
        // may be missing: "0-99", "200-" and "-50" pass, while "-" and "5" do not.
        bool valid = hyphen && (hyphen == start || ReadDecimal(start, hyphen - start, RANGE_MAX, first)) &&
                     (hyphen + 1 == end || ReadDecimal(hyphen + 1, end - hyphen - 1, RANGE_MAX, second)) &&
                     !(hyphen == start && hyphen + 1 == end);
        if (!valid) {
            debug->printf("HTTPParser::ReadFieldLine(): Range ignored (%s)", Excerpt(value, strlen(value)).buffer);
            free(ranges);
            ranges = nullptr;
            rangeCount = 0;
            return;
        }
        HTTPRange& range = ranges[rangeCount++];
        // For "0-99, 200-, -50" this gives WS_RANGE_FIRST_LAST 0 and 99, WS_RANGE_FROM 200 with
        // second 0, and WS_RANGE_SUFFIX with first 0 and second 50.
        range.type = hyphen == start ? WS_RANGE_SUFFIX : hyphen + 1 == end ? WS_RANGE_FROM : WS_RANGE_FIRST_LAST;
        range.first = int32_t(first);
        range.second = int32_t(second);
        start = next;
    }
}

bool HTTPParser::EndOfHead()
{
    // This is checked only once all fields are in, because a request's transfer codings must end
    // with chunked however many fields carried them.
    if (IsRequest() && transferEncodingSet && !chunked) {
        debug->printf("ERROR: HTTPParser::ParseData(): Transfer-Encoding of a request does not end with chunked");
        return Fail(&HTTPLib::HTTP_400);
    }
    Finish(HTTP_PARSE_DONE);
    return true;
}

bool HTTPParser::Fail(http_result_t const* answer)
{
    // Finish sets the state first, and the answer then replaces the default result.
    Finish(HTTP_PARSE_BAD_MESSAGE);
    result = answer;
    return false;
}

// The line buffer is not needed once the head has ended, one way or the other.
void HTTPParser::Finish(http_parse_error_t outcome)
{
    // The kept lines survive this, because the decoded strings still point into them.
    free(partial);
    partial = nullptr;
    partialSize = 0;
    state = outcome == HTTP_PARSE_DONE ? STATE_DONE : STATE_ERROR;
    error = outcome;
}

char const* HTTPParser::GetFieldValue(char const* name, unsigned index) const
{
    HTTPField* field = FindField(name);
    // Null for an unknown name or an index past the last value; the values are in arrival order.
    return field && index < field->count ? field->values[index] : nullptr;
}

unsigned HTTPParser::GetFieldValueCount(char const* name) const
{
    HTTPField* field = FindField(name);
    return field ? field->count : 0;
}

unsigned HTTPParser::GetFieldListCopy(char*& buffer, unsigned& size) const
{
    unsigned needed = 0;
    for (HTTPField* field = firstField; field; field = field->next) {
        // Each field takes its name, a NUL, its values joined by ", " and a NUL. Name "X" with
        // values "a" and "bc" needs 1+1+1+2+3 = 8 bytes, "X\0a, bc\0".
        needed += strlen(field->name) + 1 + 1 + 2 * (field->count - 1);
        for (unsigned i = 0; i < field->count; i++) needed += strlen(field->values[i]);
    }
    if (needed > size) {
        // Rounded up to a multiple of FIELD_LIST_STEP, so 300 needed bytes give 384. On failure 0
        // is returned and the caller's buffer and size are left as they were.
        unsigned grown = (needed + FIELD_LIST_STEP - 1) / FIELD_LIST_STEP * FIELD_LIST_STEP;
        void* larger = realloc(buffer, grown);
        if (!larger) return 0;
        buffer = static_cast<char*>(larger);
        size = grown;
    }
    char* out = buffer;
    for (HTTPField* field = firstField; field; field = field->next) {
        // stpcpy returns the NUL it wrote, and stepping past it keeps that terminator between the
        // name and the values.
        out = stpcpy(out, field->name) + 1;
        for (unsigned i = 0; i < field->count; i++) out = stpcpy(i ? stpcpy(out, ", ") : out, field->values[i]);
        out++;
    }
    // The number of bytes written, both NULs of each field included, which equals `needed`.
    return unsigned(out - buffer);
}
