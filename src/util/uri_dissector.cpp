#include "util/uri_dissector.h"

#include <cstring>

#include "util/str.h"

namespace {

inline bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool is_unreserved(char c)
{
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

inline bool is_scheme_char(char c)
{
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

bool has_forbidden_byte(char const* s)
{
    for (; *s; s++)
        if ((unsigned char)*s <= ' ' || *s == 0x7F) return true;
    return false;
}

char* find(char* start, char* end, char c)
{
    return (char*)memchr(start, c, end - start);
}

char* find_last(char* start, char* end, char c)
{
    for (char* p = end; p > start; p--)
        if (p[-1] == c) return p - 1;
    return nullptr;
}

bool is_host_name(char const* start, char const* end)
{
    for (char const* p = start; p < end; p++)
        if (!is_unreserved(*p) && *p != '%') return false;
    return true;
}

// "[" hex digits, ":" and "." (at least one ":"), optionally "%" and a zone, "]".
bool is_ipv6_literal(char const* start, char const* end)
{
    if (end - start < 3 || *start != '[' || end[-1] != ']') return false;
    char const* p = start + 1;
    bool colon = false;
    for (; p < end - 1 && *p != '%'; p++) {
        if (*p == ':') colon = true;
        else if (!is_hex(*p) && *p != '.') return false;
    }
    for (; p < end - 1; p++)
        if (!is_unreserved(*p) && *p != '%') return false;
    return colon;
}

bool is_port(char const* start, char const* end)
{
    if (end - start > 5) return false;
    unsigned value = 0;
    for (char const* p = start; p < end; p++) {
        if (!is_digit(*p)) return false;
        value = value * 10 + (*p - '0');
    }
    return value <= 65535;
}

bool ends_host(char c)
{
    return !c || strchr(":/?#;", c);
}

// Appends pieces whole into a bounded, terminated buffer.
class composer {
public:
    composer(char* out, unsigned size) : out(out), p(out), room(size ? size - 1 : 0), fits(size > 0), terminated(size > 0) {}

    void put(char const* start, char const* end)
    {
        size_t n = end - start;
        if (n > room) fits = false;
        if (!fits) return;
        memcpy(p, start, n);
        p += n;
        room -= n;
    }
    void put(char const* text) { put(text, text + strlen(text)); }

    // A size of 0 leaves no room even for the terminator: nothing is written.
    unsigned finish()
    {
        if (!fits) p = out;
        if (terminated) *p = 0;
        return (unsigned)(p - out);
    }

private:
    char* out;
    char* p;
    size_t room;
    bool fits;
    bool const terminated;
};

}  // namespace

uri_dissector::uri_dissector()
{
    clear();
}

void uri_dissector::clear()
{
    start_scheme = end_scheme = start_authority = nullptr;
    start_user = end_user = start_password = end_password = nullptr;
    start_hostname = end_hostname = start_numeric_host = end_numeric_host = nullptr;
    start_port = end_port = start_path = end_path = start_param = end_param = nullptr;
    start_query = end_query = start_fragment = end_fragment = nullptr;
}

bool uri_dissector::dissect_uri(char* uri)
{
    clear();
    if (!uri || !*uri || has_forbidden_byte(uri)) return false;
    char* p = uri;
    if (*p != '.' && *p != '/') {
        if (!is_alpha(*p)) return false;
        while (is_scheme_char(*p)) p++;
        if (*p != ':') return false;
        start_scheme = uri;
        end_scheme = p++;
        if (p[0] == '/' && p[1] == '/' && !authority(p)) {
            clear();
            return false;
        }
    }
    rest(p);
    return true;
}

// p is on "//"; moves it behind the authority.
bool uri_dissector::authority(char*& p)
{
    start_authority = p += 2;
    char* end = p + strcspn(p, "/?#");
    if (char* at = find_last(p, end, '@')) {
        char* colon = find(p, at, ':');
        start_user = p;
        end_user = colon ? colon : at;
        if (colon) {
            start_password = colon + 1;
            end_password = at;
        }
        p = at + 1;
    }
    bool valid = host(p, end);
    p = end;
    return valid;
}

bool uri_dissector::host(char* start, char* end)
{
    char* host_end = nullptr;
    if (*start == '[') {
        char* close = find(start, end, ']');
        if (!close) return false;
        host_end = close + 1;
        if (!is_ipv6_literal(start, host_end)) return false;
    }
    else {
        host_end = find(start, end, ':');
        if (!host_end) host_end = end;
        if (!is_host_name(start, host_end)) return false;
    }
    if (host_end < end) {
        if (*host_end != ':' || !is_port(host_end + 1, end)) return false;
        if (host_end + 1 < end) {
            start_port = host_end + 1;
            end_port = end;
        }
    }
    if (host_end == start) return true;
    start_hostname = start;
    end_hostname = host_end;
    if (*start == '[' || is_ip(start)) {
        start_numeric_host = start;
        end_numeric_host = host_end;
    }
    return true;
}

// The path and what follows it: each delimiter ends the running component.
void uri_dissector::rest(char* p)
{
    char** end = nullptr;
    auto start = [&](char*& start_component, char*& end_component, char* delimiter) {
        if (end) *end = delimiter;
        start_component = delimiter + 1;
        end = &end_component;
    };
    if (*p && !strchr("?#;", *p) && (!start_authority || *p == '/')) {
        start_path = p;
        end = &end_path;
    }
    for (; *p; p++) {
        if (start_fragment) continue;
        if (*p == '#') start(start_fragment, end_fragment, p);
        else if (*p == '?' && !start_query) start(start_query, end_query, p);
        else if (*p == ';' && !start_param && !start_query) start(start_param, end_param, p);
    }
    if (end) *end = p;
}

bool uri_dissector::is_ip(char* host)
{
    if (!host) return false;
    char const* p = host;
    for (int part = 0; part < 4; part++) {
        if (part && *p++ != '.') return false;
        unsigned value = 0;
        int digits = 0;
        for (; is_digit(*p) && digits < 4; p++, digits++) value = value * 10 + (*p - '0');
        if (!digits || digits > 3 || value > 255) return false;
    }
    return ends_host(*p);
}

void uri_dissector::path_to_argv(char* path, int max, int& argc, char** argv)
{
    if (path && *path == '/') path++;
    argc = path && *path && max > 0 ? (int)str::split(path, "/", argv, (unsigned)max) : 0;
}

void uri_dissector::querystring_to_argv(char* query, int max, int& argc, char** argv)
{
    argc = query && *query && max > 0 ? (int)str::split(query, "&", argv, (unsigned)max) : 0;
}

unsigned uri_dissector::compose(char* out, unsigned size, unsigned components) const
{
    composer c(out, size);
    auto with = [&](unsigned component, char const* start, char const* end, char const* before, char const* after) {
        if (!(components & component) || !start) return;
        c.put(before);
        c.put(start, end);
        c.put(after);
    };
    with(SCHEME, start_scheme, end_scheme, "", ":");
    // An authority, even an empty one, keeps a path that starts with "//" a path.
    if ((components & SCHEME) && start_scheme && start_authority && (components & (USER | PASSWORD | HOST | PORT)))
        c.put("//");
    with(USER, start_user, end_user, "", "");
    with(PASSWORD, start_password, end_password, ":", "");
    if (((components & USER) && start_user) || ((components & PASSWORD) && start_password)) c.put("@");
    with(HOST, start_hostname, end_hostname, "", "");
    with(PORT, start_port, end_port, ":", "");
    with(PATH, start_path, end_path, "", "");
    with(PARAMETERS, start_param, end_param, ";", "");
    with(QUERY, start_query, end_query, "?", "");
    with(FRAGMENT, start_fragment, end_fragment, "#", "");
    return c.finish();
}
