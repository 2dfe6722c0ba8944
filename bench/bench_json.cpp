// json_io against RapidJSON on a typical client message of about 1 KB (a
// "Post" with notify and tags arrays): decoding in place against RapidJSON's
// in-situ parser with fixed buffers (its allocation-free configuration), and
// building plus encoding against RapidJSON's Writer. Both sides copy the text
// into the parse buffer on every iteration. After the run the ratios
// json_io/RapidJSON of the times are printed (below 1: json_io is faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ratio_reporter.h"
#include "util/json_io.h"

namespace {

// The content of the message, shared by both encoders.
struct post {
    char const* mt = "Post";
    char const* src = "compose-17";
    char const* topic = "sip:team-backend@example.com";
    char const* discussion = "1234567";
    // The quotes here, and the newlines, tab and two-byte UTF-8 sequence in text, give both
    // encoders characters to escape or pass through, not only plain ASCII.
    char const* subject = "Release 4.2: \"final\" checklist";
    char const* text =
        "Hello all,\nthe release branch is cut. Please check the items below before Friday:\n"
        "1. database migration tested on a copy of production (caf\xc3\xa9 server too)\n"
        "2. the \"attachments\" API returns 404 for removed files\n"
        "3. websocket reconnect after a PBX restart\tworks\n"
        "4. load test with 2000 sessions and 50 posts per second\n"
        "5. the presence badge counts unread messages of group chats as well\n"
        "6. file uploads above 100 MB are refused with a clear message\n"
        "Thanks! Replies in this discussion, please; mention me when something blocks.";
    std::vector<char const*> notify = {"alice@example.com", "bob@example.com", "carol@example.com",
                                       "dave@example.com", "erin@example.com", "frank@example.com"};
    std::vector<char const*> tags = {"release", "backend", "checklist", "urgent"};
    char const* attachment = "https://files.example.com/messages/att/98765/checklist.pdf";
    char const* attachment_name = "checklist.pdf";
    unsigned attachment_size = 482133;
    // This value is wider than 32 bits (1712345678901 > 4294967295), so it goes through add_long64
    // and Int64 rather than the unsigned calls used for attachment_size.
    long long time = 1712345678901LL;
    bool urgent = true;
};

// Both encoders read this one constant instance, so they encode the same content.
post const message;

// Every json_io encode writes here, in message_text and in JsonIoEncode alike; sharing it does no
// harm because message_text copies its result into a std::string, and 4096 bytes leave room for
// the roughly 1 KB message.
char encode_buffer[4096];
char scratch[256];

// json_io: the tree and its encoding, as a session builds a message.
unsigned encode_json_io(json_io& json)
{
    // This runs first on every call, so each benchmark iteration builds the tree from a reset
    // state.
    json.reset();
    // b starts at scratch, a 256-byte area, on every call and is handed to the two numeric adders
    // below.
    char* b = scratch;
    // The root has no parent (json_io::NONE) and no name; the handle it returns is the parent of
    // the next nodes, just as each handle below is for its children.
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "mt", message.mt);
    json.add_string(root, "src", message.src);
    unsigned short msg = json.add_object(root, "message");
    json.add_string(msg, "topic", message.topic);
    json.add_string(msg, "discussion", message.discussion);
    json.add_string(msg, "subject", message.subject);
    json.add_string(msg, "text", message.text);
    unsigned short notify = json.add_array(msg, "notify");
    // Array elements are added with a null name, unlike object members.
    for (char const* n : message.notify) json.add_string(notify, nullptr, n);
    unsigned short tags = json.add_array(msg, "tags");
    for (char const* t : message.tags) json.add_string(tags, nullptr, t);
    unsigned short attachments = json.add_array(msg, "attachments");
    unsigned short a = json.add_object(attachments, nullptr);
    json.add_string(a, "url", message.attachment);
    json.add_string(a, "name", message.attachment_name);
    json.add_unsigned(a, "size", message.attachment_size, b);
    json.add_long64(msg, "time", message.time, b);
    json.add_bool(msg, "urgent", message.urgent);
    // The length returned is the byte count written into the buffer the json_io was constructed
    // on, which message_text relies on.
    return json.encode();
}

// The length is passed explicitly, computed with strlen, because Writer::String takes a pointer
// and a size.
template <typename Writer> void string(Writer& w, char const* s)
{
    w.String(s, (rapidjson::SizeType)strlen(s));
}

size_t encode_rapidjson(rapidjson::StringBuffer& out)
{
    // Clear empties the buffer, so every call writes from the start and GetSize returns only this
    // message's length.
    out.Clear();
    // The Key and value calls mirror the nesting and member order of the tree built in
    // encode_json_io.
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("mt");
    string(w, message.mt);
    w.Key("src");
    string(w, message.src);
    w.Key("message");
    w.StartObject();
    w.Key("topic");
    string(w, message.topic);
    w.Key("discussion");
    string(w, message.discussion);
    w.Key("subject");
    string(w, message.subject);
    w.Key("text");
    string(w, message.text);
    w.Key("notify");
    w.StartArray();
    for (char const* n : message.notify) string(w, n);
    w.EndArray();
    w.Key("tags");
    w.StartArray();
    for (char const* t : message.tags) string(w, t);
    w.EndArray();
    w.Key("attachments");
    w.StartArray();
    w.StartObject();
    w.Key("url");
    string(w, message.attachment);
    w.Key("name");
    string(w, message.attachment_name);
    w.Key("size");
    w.Uint(message.attachment_size);
    w.EndObject();
    w.EndArray();
    w.Key("time");
    w.Int64(message.time);
    w.Key("urgent");
    w.Bool(message.urgent);
    w.EndObject();
    // The first EndObject closes message and the second closes the root; the Writer needs every
    // Start call matched.
    w.EndObject();
    return out.GetSize();
}

// The message text both decoders read, as json_io writes it.
std::string const& message_text()
{
    // This function-local static is built once, on the first call (main's printf), and reused by
    // both decoders; the json_io exists only for this build.
    static std::string const text = [] {
        std::unique_ptr<json_io> json(new json_io(encode_buffer, sizeof(encode_buffer)));
        return std::string(encode_buffer, encode_json_io(*json));
    }();
    return text;
}

void JsonIoDecode(benchmark::State& state)
{
    std::string const& text = message_text();
    // The buffer is one byte longer than the text to hold the terminating NUL, which the memcpy
    // below copies along.
    std::vector<char> buffer(text.size() + 1);
    // It is constructed on the buffer alone, so decode works on the text in place.
    std::unique_ptr<json_io> json(new json_io(buffer.data()));
    for (auto _ : state) {
        // In-place decoding writes into the buffer, so the text is restored before each decode.
        memcpy(buffer.data(), text.c_str(), text.size() + 1);
        bool ok = json->decode();
        // DoNotOptimize keeps the result, and ClobberMemory keeps the writes into the buffer, from
        // being optimized away.
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    // The byte count is the text without its NUL.
    state.SetBytesProcessed(state.iterations() * text.size());
}

void RapidJsonDecode(benchmark::State& state)
{
    using allocator = rapidjson::MemoryPoolAllocator<>;
    using document = rapidjson::GenericDocument<rapidjson::UTF8<>, allocator, allocator>;
    std::string const& text = message_text();
    std::vector<char> buffer(text.size() + 1);
    // 64 KiB hold the values and 8 KiB the parse stack; being static, they stay off the function's
    // stack.
    static char values[65536];
    static char stack[8192];
    for (auto _ : state) {
        memcpy(buffer.data(), text.c_str(), text.size() + 1);
        // Both pools are rebuilt every iteration over the same buffers, so each parse starts with
        // empty pools instead of filling them across iterations.
        allocator value_allocator(values, sizeof(values));
        allocator stack_allocator(stack, sizeof(stack));
        // The document is declared after the allocators, so it is destroyed before them; its stack
        // capacity equals the stack buffer's size.
        document d(&value_allocator, sizeof(stack), &stack_allocator);
        d.ParseInsitu(buffer.data());
        bool ok = !d.HasParseError();
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void JsonIoEncode(benchmark::State& state)
{
    // The message is constant, so every iteration writes the same length into the shared 4096-byte
    // encode_buffer.
    std::unique_ptr<json_io> json(new json_io(encode_buffer, sizeof(encode_buffer)));
    unsigned length = 0;
    for (auto _ : state) {
        length = encode_json_io(*json);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    // The length of the last encode is used, and it equals that of every other.
    state.SetBytesProcessed(state.iterations() * length);
}

void RapidJsonEncode(benchmark::State& state)
{
    // A null allocator makes the StringBuffer use one of its own; the initial capacity matches
    // encode_buffer, so both encoders start with the same room.
    rapidjson::StringBuffer out(nullptr, sizeof(encode_buffer));
    size_t length = 0;
    for (auto _ : state) {
        length = encode_rapidjson(out);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * length);
}

// These names must match the pairs in main for the ratios to be printed.
BENCHMARK(JsonIoDecode);
BENCHMARK(RapidJsonDecode);
BENCHMARK(JsonIoEncode);
BENCHMARK(RapidJsonEncode);

}  // namespace

int main(int argc, char** argv)
{
    // Calling message_text here also builds the shared text before any benchmark runs.
    printf("message: %zu bytes\n", message_text().size());
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"JsonIoDecode", "RapidJsonDecode"}, {"JsonIoEncode", "RapidJsonEncode"}});
}
