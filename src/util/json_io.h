#pragma once
// Fixed-capacity JSON tree that is both the parser and the writer, without
// allocating and without copying strings.
//
// Parsing works in place: decode() writes terminators over the text and
// resolves escapes inside it, and the items point into it. Writing works the
// other way round: the adders record pointers to strings the caller keeps
// alive until encode()/write() has run, and encode() renders the tree into the
// buffer.
//
// Items are addressed by a 16-bit index and stored in document order
// (pre-order): the children of item i are the items i+1 ... i+count(i), so a
// new item can only be appended under a container on the open chain (the last
// item's ancestors, and the last item itself when it is a container).
// 0xFFFF stands for the root when adding and for "no item" when reading.
//
// Syntax read by decode():
// - whitespace is space, tab, line feed and carriage return; the text is one
//   value, or nothing at all (an empty tree);
// - object members are a quoted name, ":" and a value; the name runs to the
//   next double quote and is kept as it stands (escapes in names stay text);
// - a string value runs to the first unescaped double quote; \" \\ \/ \b \f
//   \n \r \t and \uXXXX are resolved in place, \u escapes to UTF-8 (surrogate
//   pairs joined, a lone surrogate becomes U+FFFD, \u0000 is dropped because
//   values are zero-terminated); any other escape ends the value there;
// - an unquoted value starts with a digit, "-" or an ASCII letter and runs
//   while those follow, so true, false, null and integers are read while
//   fractions and exponents are not; the raw token is kept.
// A text that needs more than `capacity` items or nests deeper than
// `max_depth` containers is rejected.
//
// Member names are written as they stand: they are either the program's own
// constants or names read by decode(), which never contain a double quote, so
// a received name is relayed byte for byte.

class json_io {
public:
    enum : unsigned char { OBJECT = 0, ARRAY = 1, VALUE = 2 };
    enum : unsigned char {
        QUOTED = 0x1,  // a VALUE written as a string
        OPEN = 0x2,    // decode() has not yet seen the container's closing bracket
        UCS2 = 0x4,    // `value` holds `count` UCS-2 units, converted to UTF-8 when written
    };
    static constexpr unsigned short NONE = 0xFFFF;  // the root when adding, "no item" when reading
    static constexpr unsigned short capacity = 3072;
    static constexpr unsigned max_depth = 64;

    struct item {
        unsigned short count;  // containers: all descendants; values: text length (0xFFFF: measure with strlen)
        unsigned char type;
        unsigned char flags;
        unsigned short base;   // parent index, NONE at the top level
        char const* name;      // null for array elements and the root
        char const* value;     // VALUE items only; zero-terminated unless added with an explicit length
    };

    // `buffer` (owned by the caller) is the text for decode() and the output of
    // encode(). Without `size` the caller guarantees that every encoded tree fits;
    // with it, encode() never writes more than `size` bytes.
    explicit json_io(char* buffer);
    json_io(char* buffer, unsigned size);

    void reset() { items_used = 0; }
    // Parses the zero-terminated text in the buffer in place. False for a
    // malformed text; the items read so far then remain, with consistent counts.
    bool decode();
    // Writes the tree as compact, zero-terminated JSON into the buffer and
    // returns its length; 0 for an empty tree (nothing written) or one that does
    // not fit the buffer's size (an empty text, logged). The buffer must not be
    // the one the tree was decoded from: the output may overtake the text.
    unsigned encode();
    // Writes item `index` with its descendants at `out` (at most `limit` bytes,
    // terminator included) and advances `out` to the terminator. When it does
    // not fit, writes only a terminator (limit > 0), leaves `out` and returns false.
    bool write(unsigned short index, char*& out, unsigned short limit);
    // Logs the items, at most 256, one line each.
    void dump();
    // Renders the VALUE members of object `base` (their values zero-terminated)
    // as URL query parameters name=value, both form-encoded, each name preceded
    // by `prefix` (may be null). With `append` every parameter starts with "&" (to extend an
    // existing query), otherwise they are only separated by "&". Stops before a
    // parameter that would not fit `size` bytes (terminator included); returns
    // the length written.
    unsigned to_url(unsigned short base, char* out, unsigned short size, char const* prefix, bool append);

    // Adders: `base` is the parent (NONE adds the root, only to an empty tree);
    // `name` must be given when the parent is an object (its absence is a
    // programming error) and is ignored otherwise. Each returns the new item's
    // index, or 0 and adds nothing when `base` is not on the open chain, the
    // tree is full or the value is null. Strings are borrowed until written.
    unsigned short add_object(unsigned short base, char const* name);
    unsigned short add_array(unsigned short base, char const* name);
    // `len` 0xFFFF: zero-terminated.
    unsigned short add_string(unsigned short base, char const* name, char const* value, unsigned short len = 0xFFFF);
    // UTF-16 units (pairs joined, lone surrogates as U+FFFD), converted to UTF-8 when written.
    unsigned short add_string(unsigned short base, char const* name, unsigned short const* ucs2, unsigned short len);
    // `text` is already JSON and is written verbatim.
    unsigned short add_json(unsigned short base, char const* name, char const* text, unsigned short len = 0xFFFF);
    // These render their text at `b` (which must have room for it and its
    // terminator) and, when the item was added, advance `b` behind the
    // terminator, so several of them can share one scratch buffer.
    unsigned short add_int(unsigned short base, char const* name, int value, char*& b);
    unsigned short add_unsigned(unsigned short base, char const* name, unsigned value, char*& b);
    unsigned short add_long64(unsigned short base, char const* name, long long value, char*& b);
    unsigned short add_ulong64(unsigned short base, char const* name, unsigned long long value, char*& b);
    unsigned short add_printf(unsigned short base, char const* name, char*& b, char const* format, ...)
        __attribute__((format(printf, 5, 6)));
    // 2 * len lower-case hexadecimal digits.
    unsigned short add_hexstring(unsigned short base, char const* name, unsigned char const* data, unsigned short len,
                                 char*& b);
    unsigned short add_bool(unsigned short base, char const* name, bool value);
    unsigned short add_null(unsigned short base, char const* name);
    // Replaces the value of the first VALUE member `name` of `base` (anywhere in
    // the tree) by a quoted `value`; without such a member, adds it like add_string.
    unsigned short add_replace_string(unsigned short base, char const* name, char const* value,
                                      unsigned short len = 0xFFFF);

    // Readers: `base` NONE means the root item; names compare exactly. Each
    // looks at direct children only and finds the first that matches both the
    // name and the kind (OBJECT, ARRAY, quoted or unquoted VALUE).
    unsigned short get_object(unsigned short base, char const* name);
    unsigned short get_array(unsigned short base, char const* name);
    char const* get_string(unsigned short base, char const* name);
    // Unquoted values converted with strtol/strtoul/strtoll/strtoull base 0
    // (saturated to the result type); 0 and *present false when missing.
    int get_int(unsigned short base, char const* name, bool* present = nullptr);
    unsigned get_unsigned(unsigned short base, char const* name, bool* present = nullptr);
    long long get_long64(unsigned short base, char const* name, bool* present = nullptr);
    unsigned long long get_ulong64(unsigned short base, char const* name, bool* present = nullptr);
    // True only for the unquoted value true; *present only for true or false.
    bool get_bool(unsigned short base, char const* name, bool* present = nullptr);
    // An unquoted true/false (1/0) or integer; *present tells whether one was found.
    void get_bool_int(unsigned short base, char const* name, int& value, unsigned char* present = nullptr);

    // Iteration over the children of `base` of one kind: start with `last` =
    // NONE; each call moves `last` to the next match and returns it (the value
    // for the value forms); at the end `last` is NONE and the result NONE, null or 0.
    unsigned short get_object(unsigned short base, unsigned short& last);
    unsigned short get_array(unsigned short base, unsigned short& last);
    char const* get_string(unsigned short base, unsigned short& last);
    int get_int(unsigned short base, unsigned short& last, bool* present = nullptr);
    unsigned get_unsigned(unsigned short base, unsigned short& last, bool* present = nullptr);
    long long get_long64(unsigned short base, unsigned short& last, bool* present = nullptr);
    unsigned long long get_ulong64(unsigned short base, unsigned short& last, bool* present = nullptr);

    // `quoted` is QUOTED or 0.
    char const* get_value(unsigned short base, unsigned char quoted, char const* name);
    unsigned short get_id(unsigned short base, unsigned char quoted, char const* name);

    // Generic navigation over the children of `base` (NONE: the root's).
    unsigned short get_first(unsigned char type, unsigned short base);
    unsigned short get_next(unsigned char type, unsigned short base, unsigned short last);
    // The child after `last` (NONE: the first) with its properties; NONE at the end.
    unsigned short get_next(unsigned short base, unsigned short last, unsigned char& type, unsigned char& flags,
                            char const*& name, char const*& value);
    // The index after item `index` (< item_count()) and its descendants.
    unsigned short nextindex(unsigned short index) const;

    unsigned short item_count() const { return items_used; }
    item const& at(unsigned short index) const { return items[index]; }

private:
    class parser;
    class writer;

    unsigned short append(unsigned short base, char const* name, unsigned char type, unsigned char flags,
                          char const* value, unsigned short count, char const* op);
    unsigned short add_text(unsigned short base, char const* name, unsigned char flags, char const* value,
                            unsigned short len, char const* op);
    unsigned short add_rendered(unsigned short base, char const* name, unsigned char flags, char*& b, int length,
                                char const* op);
    bool on_open_chain(unsigned short base) const;
    unsigned short resolve(unsigned short base) const;
    unsigned short find(unsigned short base, char const* name, unsigned char type, unsigned char quoted) const;
    unsigned short next_of_kind(unsigned short base, unsigned short last, unsigned char type,
                                unsigned char quoted) const;
    char const* iterate_value(unsigned short base, unsigned short& last, bool* present);

    char* buffer;
    unsigned size;  // 0: not known
    unsigned short items_used;
    item items[capacity];
};
