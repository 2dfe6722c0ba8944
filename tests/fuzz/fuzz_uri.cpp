// uri_dissector on arbitrary bytes: components stay inside the text and in
// order, and composing a dissected URI gives a text that dissects again and
// composes to itself.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/uri_dissector.h"

namespace {

// Aborting rather than returning makes the fuzzer report the input that broke a rule as a crash.
void require(bool condition)
{
    if (!condition) abort();
}

// Copies exactly size bytes and adds a zero, so the dissector always gets a C string; a zero byte
// inside the input ends that string early.
std::unique_ptr<char[]> terminated(char const* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    return text;
}

// Both pointers are set or both are null; a set range must lie within text and text + size, with
// start not after end, so start == end is an empty but present component.
void require_inside(char const* start, char const* end, char const* text, size_t size)
{
    require(!start == !end);
    if (start) require(text <= start && start <= end && end <= text + size);
}

void require_components_inside(uri_dissector const& u, char const* text)
{
    // Measured with strlen, so ranges are held to the text before the first zero byte, not to the
    // fuzz size.
    size_t size = strlen(text);
    require_inside(u.start_scheme, u.end_scheme, text, size);
    require_inside(u.start_user, u.end_user, text, size);
    require_inside(u.start_password, u.end_password, text, size);
    require_inside(u.start_hostname, u.end_hostname, text, size);
    require_inside(u.start_numeric_host, u.end_numeric_host, text, size);
    require_inside(u.start_port, u.end_port, text, size);
    require_inside(u.start_path, u.end_path, text, size);
    require_inside(u.start_param, u.end_param, text, size);
    require_inside(u.start_query, u.end_query, text, size);
    require_inside(u.start_fragment, u.end_fragment, text, size);
}

// Each split function gets a private, terminated copy of the component and eight argv slots, which
// is the limit passed to it.
void split_copy(void (*split)(char*, int, int&, char**), char const* start, char const* end)
{
    if (!start) return;
    std::unique_ptr<char[]> copy = terminated(start, end - start);
    char* argv[8];
    int argc;
    split(copy.get(), 8, argc, argv);
    require(argc >= 0 && argc <= 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::unique_ptr<char[]> text = terminated((char const*)data, size);
    uri_dissector u;
    if (!u.dissect_uri(text.get())) return 0;
    require_components_inside(u, text.get());
    // Exercised on the hostname pointer, which the checks above allow to be null.
    uri_dissector::is_ip(u.start_hostname);
    split_copy(uri_dissector::path_to_argv, u.start_path, u.end_path);
    split_copy(uri_dissector::querystring_to_argv, u.start_query, u.end_query);

    // The composed text may be no longer than the input, so the input size plus a terminator is
    // enough room.
    size_t room = size + 1;  // composing writes only what the text held
    std::unique_ptr<char[]> once(new char[room]);
    unsigned length = u.compose(once.get(), room, uri_dissector::ALL);
    require(length == strlen(once.get()) && length <= size);
    // An empty composition has nothing to dissect again.
    if (!length) return 0;
    std::unique_ptr<char[]> copy = terminated(once.get(), length);
    uri_dissector again;
    // The round trip: the composed text must dissect again and compose to the same length and the
    // same bytes.
    require(again.dissect_uri(copy.get()));
    std::unique_ptr<char[]> twice(new char[room]);
    require(again.compose(twice.get(), room, uri_dissector::ALL) == length);
    require(!strcmp(once.get(), twice.get()));
    return 0;
}
