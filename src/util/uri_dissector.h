#pragma once
// Splits a URI into its components by recording, for each, a start and an end
// pointer into the caller's text (end points at the delimiter that follows or at
// the terminator). The text is not modified and must outlive the pointers.
// Absent components are null.
//
//   scheme://user:password@host:port/path;parameters?query#fragment
//
// - A text that starts with "." or "/" is a relative path.
// - Otherwise the scheme runs to the first ":" (a letter, then letters, digits,
//   "+", "-", "."); "//" after it starts the authority, without it the rest is
//   the path (as in "sip:alice@example.com").
// - The authority runs to the first "/", "?" or "#". User information ends at
//   its last "@" and is split into user and password at its first ":". The
//   host is a name (letters, digits, "-", ".", "_", "~" and "%" escapes), a
//   dotted IPv4 address or an IPv6 literal, which keeps its brackets; ":" and
//   at most 65535 in decimal after it are the port.
// - After the authority: ";" starts the parameters (in the path), "?" the
//   query and "#" the fragment, each once; the path includes its leading "/"
//   and the others exclude their delimiters.
// Space, control bytes and DEL make a URI invalid anywhere.

class uri_dissector {
public:
    // Component selection for compose().
    enum : unsigned {
        SCHEME = 0x1,
        USER = 0x2,
        PASSWORD = 0x4,
        HOST = 0x8,
        PORT = 0x10,
        PATH = 0x20,
        PARAMETERS = 0x40,
        QUERY = 0x80,
        FRAGMENT = 0x100,
        ALL = 0x1FF,
    };

    uri_dissector();

    // False for a null, empty or invalid text; the components are then all null.
    bool dissect_uri(char* uri);
    // Whether `host` is four decimal numbers of at most 255 separated by dots,
    // followed by the end of the text or of a host (":", "/", "?", "#", ";").
    static bool is_ip(char* host);
    // Split a zero-terminated copy of a path (at "/", after a leading "/") or of
    // a query string (at "&") in place into at most `max` arguments, the last
    // keeping the rest uncut. An empty text gives none.
    static void path_to_argv(char* path, int max, int& argc, char** argv);
    static void querystring_to_argv(char* query, int max, int& argc, char** argv);
    // Writes the selected components that are present, each with its
    // delimiter, zero-terminated; "//" when the scheme and any part of the
    // authority are selected and the URI had an authority. Returns the length,
    // or 0 with an empty `out` when the result does not fit `size`; a `size` of
    // 0 writes nothing at all.
    unsigned compose(char* out, unsigned size, unsigned components) const;

    char* start_scheme;
    char* end_scheme;
    char* start_authority;  // after "//"
    char* start_user;
    char* end_user;
    char* start_password;
    char* end_password;
    char* start_hostname;  // the host as written, brackets included
    char* end_hostname;
    char* start_numeric_host;  // the same range when the host is an IPv4 or IPv6 address
    char* end_numeric_host;
    char* start_port;
    char* end_port;
    char* start_path;
    char* end_path;
    char* start_param;
    char* end_param;
    char* start_query;
    char* end_query;
    char* start_fragment;
    char* end_fragment;

private:
    void clear();
    bool authority(char*& p);
    bool host(char* start, char* end);
    void rest(char* p);
};
