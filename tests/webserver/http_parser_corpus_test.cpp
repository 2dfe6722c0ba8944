// HTTPParser against the request and response cases of llhttp, read from the
// shared corpora at run time. Each case gives the raw bytes of one or more
// messages and the events another parser reports for them; the head of every
// message must end in the same verdict here (accepted, rejected, or waiting
// for more bytes), and an accepted head must give the same method, target,
// version, status and fields. Where this parser deliberately differs, the
// case is listed below with the reason, so that any other change of outcome
// fails. Cases of llhttp's lenient and end-of-stream modes are not HTTP/1.1
// as sent and are skipped.

#include "webserver/http_parser.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_debug.h"

namespace {

char const* const method_table = "only the methods of the table are read; any other is refused";
char const* const authority_target = "a request target must begin with \"/\", \"*\", \"h\" or \"w\": CONNECT host:port is refused";
char const* const only_http = "only HTTP/1.x heads are read";
char const* const version_needed = "a request line without version (HTTP/0.9) is refused";
char const* const collapsed_slashes = "runs of \"/\" in a target are collapsed, also in an absolute target";
char const* const unknown_status = "only the known status codes are read; 103 is not among them";
char const* const whole_lines = "a line is judged when its line feed arrives, and the case ends inside that line";

std::map<std::string, char const*> const exceptions = {
    {"request/method.md: REPORT request", method_table},
    {"request/method.md: M-SEARCH request", method_table},
    {"request/method.md: PATCH request", method_table},
    {"request/method.md: PURGE request", method_table},
    {"request/method.md: SEARCH request", method_table},
    {"request/method.md: LINK request", method_table},
    {"request/method.md: LINK request #2", method_table},
    {"request/method.md: SOURCE request", method_table},
    {"request/method.md: SOURCE request with ICE", method_table},
    {"request/method.md: ANNOUNCE request with RTSP", method_table},
    {"request/method.md: QUERY request", method_table},
    {"request/pipelining.md: Should parse multiple events (message 3)", method_table},
    {"request/method.md: CONNECT request", authority_target},
    {"request/method.md: CONNECT request with CAPS", authority_target},
    {"request/method.md: CONNECT with body", authority_target},
    {"request/method.md: OPTIONS request with RTSP", only_http},
    {"response/sample.md: RTSP response", only_http},
    {"response/sample.md: ICE response", only_http},
    {"response/sample.md: HTTP version 0.9", only_http},
    {"request/sample.md: No HTTP version", version_needed},
    {"request/uri.md: Host terminated by a query string", collapsed_slashes},
    {"request/uri.md: `host:port` terminated by a query string", collapsed_slashes},
    {"request/uri.md: `host:port` terminated by a space", collapsed_slashes},
    {"request/uri.md: `host:port` and basic auth", collapsed_slashes},
    {"response/connection.md: HTTP 103 first, then 200", unknown_status},
    {"request/content-length.md: Missing CRLF-CRLF before body", whole_lines},
    {"request/invalid.md: Invalid HTTP version", whole_lines},
    {"request/invalid.md: Invalid space after start line", whole_lines},
    {"response/invalid.md: Invalid space after start line", whole_lines},
};

enum verdict_t { ACCEPTED, REJECTED, INCOMPLETE };
char const* const verdict_names[] = {"accepted", "rejected", "incomplete"};

struct Span {
    std::string kind;
    unsigned offset;
    unsigned length;
    std::string text;  // as the log prints it
};

struct Message {
    unsigned offset = 0;
    verdict_t verdict = INCOMPLETE;
    std::vector<Span> spans;  // up to the end of the head
    unsigned version = 0;
    unsigned status = 0;
};

struct Case {
    std::string id;
    std::string type;
    std::string input;
    std::vector<Message> messages;
};

std::string read_file(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> split_lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The bytes of an http block: each line ends with CR LF unless it ends with a
// backslash, the block's last line end is not part of the message, and the
// escapes \r \n \t \f \xHH and octal \NNN stand for one character each (in
// UTF-8, as the other parser's harness sends its text); any other backslash
// is itself.
std::string utf8(long code)
{
    if (code < 0x80) return std::string(1, char(code));
    return std::string({char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))});
}

std::string message_bytes(std::vector<std::string> const& lines)
{
    std::string joined;
    for (std::string const& line : lines) {
        if (!line.empty() && line.back() == '\\') joined += line.substr(0, line.size() - 1);
        else joined += line + "\r\n";
    }
    if (joined.size() >= 2 && joined.compare(joined.size() - 2, 2, "\r\n") == 0) joined.resize(joined.size() - 2);
    std::string bytes;
    for (size_t i = 0; i < joined.size(); i++) {
        char c = joined[i];
        char next = i + 1 < joined.size() ? joined[i + 1] : 0;
        if (c != '\\' || !next) {
            bytes += c;
            continue;
        }
        char const* simple = strchr("rntf", next);
        if (simple) {
            bytes += "\r\n\t\f"[simple - "rntf"];
            i++;
        }
        else if (next == 'x' && i + 3 < joined.size() && isxdigit((unsigned char)joined[i + 2]) &&
                 isxdigit((unsigned char)joined[i + 3])) {
            bytes += utf8(strtol(joined.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        }
        else if (is_octal(next)) {
            size_t n = 1;
            while (n < 3 && i + 1 + n < joined.size() && is_octal(joined[i + 1 + n])) n++;
            bytes += utf8(strtol(joined.substr(i + 1, n).c_str(), nullptr, 8));
            i += n;
        }
        else {
            bytes += c;
        }
    }
    return bytes;
}

unsigned number_after(std::string const& line, char const* key)
{
    size_t at = line.find(key);
    return at == std::string::npos ? 0 : unsigned(atoi(line.c_str() + at + strlen(key)));
}

// Codes 21 to 23 report that the other parser paused, not an error.
bool is_pause(std::string const& line)
{
    unsigned code = number_after(line, " code=");
    return code >= 21 && code <= 23;
}

// The events of one log block, cut into messages at each "message begin".
std::vector<Message> read_log(std::vector<std::string> const& lines)
{
    std::vector<Message> messages;
    bool headDone = true;
    bool checkFraming = false;
    unsigned headEnd = 0;
    for (std::string const& line : lines) {
        unsigned offset = number_after(line, "off=");
        if (line.find(" message begin") != std::string::npos) {
            messages.emplace_back();
            messages.back().offset = offset;
            headDone = false;
            continue;
        }
        if (messages.empty() || line.find(" pause") != std::string::npos) continue;
        Message& m = messages.back();
        if (headDone) {
            // The other parser checks the framing of a request's body when it
            // has reported the head: an error right then, before any byte of
            // the body, rejects the head.
            if (checkFraming && offset == headEnd && line.find(" error ") != std::string::npos && !is_pause(line))
                m.verdict = REJECTED;
            checkFraming = false;
            continue;
        }
        size_t span = line.find(" span[");
        if (span != std::string::npos) {
            size_t close = line.find(']', span);
            size_t quote = line.find('"', close);
            m.spans.push_back({line.substr(span + 6, close - span - 6), offset, number_after(line, " len="),
                               line.substr(quote + 1, line.size() - quote - 2)});
        }
        else if (line.find(" headers complete") != std::string::npos) {
            m.verdict = ACCEPTED;
            m.version = number_after(line, " v=") * 256 + number_after(line, "/");
            m.status = number_after(line, " status=");
            headDone = true;
            checkFraming = true;
            headEnd = offset;
        }
        else if (line.find(" error ") != std::string::npos) {
            m.verdict = REJECTED;
            headDone = true;
        }
    }
    return messages;
}

std::string meta_type(std::string const& line)
{
    size_t key = line.find("\"type\"");
    size_t open = line.find('"', line.find(':', key) + 1);
    return line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

std::vector<Case> read_cases(std::string const& path, std::string const& file)
{
    std::vector<Case> cases;
    std::vector<std::string> lines = split_lines(read_file(path));
    std::string heading;
    std::string type;
    std::map<std::string, unsigned> seen;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string const& line = lines[i];
        if (line.compare(0, 1, "#") == 0) heading = line.substr(line.find_first_not_of("# "));
        if (line.find("<!-- meta=") == 0) type = meta_type(line);
        if (line != "```http") continue;
        std::vector<std::string> block;
        while (++i < lines.size() && lines[i] != "```") block.push_back(lines[i]);
        while (++i < lines.size() && lines[i] != "```log") {}
        std::vector<std::string> log;
        while (++i < lines.size() && lines[i] != "```") log.push_back(lines[i]);
        Case c;
        c.id = file + ": " + heading;
        if (seen[c.id]++) c.id += " #" + std::to_string(seen[c.id]);
        c.type = type;
        c.input = message_bytes(block);
        c.messages = read_log(log);
        cases.push_back(c);
    }
    return cases;
}

std::vector<std::string> files_in(std::string const& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (strstr(entry->d_name, ".md")) names.push_back(entry->d_name);
        closedir(d);
    }
    return names;
}

// What the other parser saw, rebuilt from the offsets of its spans; runs of
// spans of one kind form one item.
std::vector<std::pair<std::string, std::string>> items(Case const& c, Message const& m)
{
    std::vector<std::pair<std::string, std::string>> result;
    std::string lastKind;
    for (Span const& s : m.spans) {
        std::string text = c.input.substr(s.offset, s.length);
        if (s.kind == lastKind) result.back().second += text;
        else result.push_back({s.kind, text});
        lastKind = s.kind;
    }
    return result;
}

// The field list as GetFieldListCopy writes it, built from the other
// parser's fields. That parser keeps blanks at the end of a value; a field
// value does not include them (RFC 9110, section 5.5).
std::string expected_fields(std::vector<std::pair<std::string, std::string>> const& spans)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::string name;
    for (auto const& item : spans) {
        if (item.first == "header_field") name = item.second;
        if (item.first != "header_value") continue;
        std::string value = item.second.substr(0, item.second.find_last_not_of(" \t") + 1);
        bool found = false;
        for (auto& field : fields) {
            if (strcasecmp(field.first.c_str(), name.c_str())) continue;
            field.second += ", " + value;
            found = true;
        }
        if (!found) fields.push_back({name, value});
    }
    std::string list;
    for (auto const& field : fields) list += field.first + '\0' + field.second + '\0';
    return list;
}

std::string field_list(HTTPParser const& parser)
{
    char* buffer = nullptr;
    unsigned size = 0;
    unsigned length = parser.GetFieldListCopy(buffer, size);
    std::string list(buffer ? buffer : "", length);
    free(buffer);
    return list;
}

std::string first(std::vector<std::pair<std::string, std::string>> const& spans, char const* kind)
{
    for (auto const& item : spans)
        if (item.first == kind) return item.second;
    return "";
}

verdict_t verdict_of(HTTPParser const& parser)
{
    switch (parser.GetError()) {
    case HTTP_PARSE_DONE: return ACCEPTED;
    case HTTP_PARSE_MORE_DATA: return INCOMPLETE;
    default: return REJECTED;
    }
}

// Empty when this parser agrees with the other on the message.
std::string differences(Case const& c, Message const& m)
{
    std::string input = c.input.substr(m.offset);
    std::vector<char> exact(input.begin(), input.end());  // no terminator to lean on
    HTTPParser whole;
    whole.ParseData(exact.data(), unsigned(exact.size()), nullptr);
    HTTPParser bytes;
    for (size_t i = 0; i < exact.size() && bytes.GetError() == HTTP_PARSE_MORE_DATA; i++)
        bytes.ParseData(&exact[i], 1, nullptr);
    if (verdict_of(whole) != verdict_of(bytes)) return "fed byte by byte, the verdict changes";
    if (verdict_of(whole) != m.verdict)
        return std::string(verdict_names[verdict_of(whole)]) + " here, " + verdict_names[m.verdict] + " there";
    if (m.verdict != ACCEPTED) return "";

    std::vector<std::pair<std::string, std::string>> spans = items(c, m);
    std::string seen;
    if (whole.IsRequest()) {
        if (HTTPLib::MethodName(whole.GetMethod()) != first(spans, "method")) seen += " method";
        std::string target = whole.GetTarget() + (whole.GetQuery() ? "?" + std::string(whole.GetQuery()) : "");
        if (target != first(spans, "url")) seen += " target " + target;
    }
    else if (whole.GetResult()->code != m.status) {
        seen += " status";
    }
    if (whole.GetVersion() != m.version) seen += " version";
    if (field_list(whole) != expected_fields(spans)) seen += " fields";
    return seen;
}

class HttpCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* source = getenv("MESSAGES_SOURCE_DIR");
        ASSERT_NE(nullptr, source) << "MESSAGES_SOURCE_DIR is not set (run through ctest)";
        std::string root = std::string(source) + "/../shared/corpora/http-cases/test/";
        for (char const* kind : {"request", "response"}) {
            std::vector<std::string> files = files_in(root + kind);
            ASSERT_FALSE(files.empty()) << "llhttp cases missing at " << root << kind;
            for (std::string const& file : files)
                for (Case const& c : read_cases(root + kind + "/" + file, std::string(kind) + "/" + file))
                    cases.push_back(c);
        }
    }

    std::vector<Case> cases;
};

// The reading of the corpus itself: every plainly printed span must be found
// at its offset, or the comparison below would compare garbage.
TEST_F(HttpCorpus, SpansAreFoundAtTheirOffsets)
{
    unsigned checked = 0;
    for (Case const& c : cases) {
        for (Message const& m : c.messages) {
            for (Span const& s : m.spans) {
                bool plain = s.text.size() == s.length && s.text.find('\\') == std::string::npos;
                if (!plain) continue;
                EXPECT_EQ(s.text, c.input.substr(s.offset, s.length)) << c.id;
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 1000u);
}

TEST_F(HttpCorpus, HeadsEndInTheSameVerdictAndFields)
{
    CaptureDebug log;  // rejections log; keep the test output readable
    std::set<std::string> differing;
    unsigned compared = 0;
    for (Case const& c : cases) {
        if (c.type != "request" && c.type != "response") continue;
        for (size_t i = 0; i < c.messages.size(); i++) {
            std::string id = c.id + (i ? " (message " + std::to_string(i + 1) + ")" : "");
            std::string difference = differences(c, c.messages[i]);
            compared++;
            if (difference.empty()) continue;
            differing.insert(id);
            EXPECT_TRUE(exceptions.count(id)) << id << ": " << difference;
        }
    }
    for (auto const& listed : exceptions) EXPECT_TRUE(differing.count(listed.first)) << "stale entry " << listed.first;
    EXPECT_GT(compared, 150u);
}

}  // namespace
