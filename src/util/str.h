#pragma once
// String utilities: stateless functions on zero-terminated byte strings, UTF-8
// text and 16-bit text, all writing into caller-supplied buffers.
//
// Conventions shared by every function below unless its comment says otherwise:
// - A null source reads as an empty string. A null destination is tolerated:
//   nothing is written and the result is 0.
// - `size` is the capacity of the destination in elements and counts the
//   terminating zero; output never goes past it and is always terminated when
//   `size` is at least 1.
// - The result is the number of elements written, without the terminator.
// - Nothing allocates, except `malloc_strcpy`.
// - Counted strings: an `n_` in front of a name means the UTF-8 (char) side is
//   counted, a `_n` right after the name of an encoding means that side is
//   counted. A counted source ends after `length` elements or at a zero element,
//   whichever comes first; a counted destination gets no terminator (`size` is
//   then all room for text).
// - Where UTF-8 is decoded, a byte that does not start a well-formed sequence
//   (overlong forms and surrogates included) reads as the Latin-1 character of
//   the same value: any byte string decodes, a broken byte as one character.

struct tm;

namespace str {

// ---- bounded copy ----------------------------------------------------------

// Copies at most size - 1 bytes.
unsigned to_str(char const* in, char* out, unsigned size);
// Like to_str, but a UTF-8 character that would be cut by the limit is left
// out entirely.
unsigned to_strx(char const* in, char* out, unsigned size);
// Length of `s`, at most `max` (bytes beyond `max` are never read).
unsigned n_len(char const* s, unsigned max);
// Heap copy to be released with free(); null for a null `s` or when out of memory.
char* malloc_strcpy(char const* s);
// Removes leading and trailing white space (space, tab, CR, LF, VT, FF) in
// place, moving the text to the start of `s`. Returns the new length.
unsigned strip_whitespace(char* s);
// Cuts `s` in place at every byte that occurs in `separators`, into at most
// `max` parts whose starts go to `parts`; the last part keeps the remainder
// uncut. Adjacent separators give empty parts; a text without separator is one
// part. Returns the number of parts (0 for a null `s` or `max` 0).
unsigned split(char* s, char const* separators, char** parts, unsigned max);
// The reverse of split: the parts (null ones read as empty) with `separator`
// between them, truncated like to_str.
unsigned join(char const* const* parts, unsigned count, char const* separator, char* out, unsigned size);
// Copies `in`, replacing every occurrence of `from` by `to`. Stops before a
// replacement that would not fit whole. An empty `from` replaces nothing.
unsigned replace(char const* in, char const* from, char const* to, char* out, unsigned size);

// ---- compare ---------------------------------------------------------------
// Results are negative, 0 or positive like strcmp; null reads as "".

int cmp(char const* a, char const* b);
// UTF-8 text compared character by character after lower-casing (chr2lwr).
int icmp(char const* a, char const* b);
// icmp of at most the first `n` bytes of each.
int n_icmp(char const* a, char const* b, unsigned n);
// ASCII-only case-insensitive forms (strcasecmp, strncasecmp).
int casecmp(char const* a, char const* b);
int n_casecmp(char const* a, char const* b, unsigned n);
// When `s` begins with `prefix`, returns the rest of `s`; otherwise null.
// `casematch` ignores ASCII case.
char const* match(char const* prefix, char const* s);
char const* casematch(char const* prefix, char const* s);
// Number of leading bytes `a` and `b` have in common.
unsigned diff(char const* a, char const* b);
// Latin-1 text compared after latin1_chr2lwr.
int latin1_icmp(char const* a, char const* b);
int latin1_n_icmp(char const* a, char const* b, unsigned n);
// 16-bit text compared unit by unit; ucs2_icmp after chr2lwr.
int ucs2_cmp(unsigned short const* a, unsigned short const* b);
int ucs2_icmp(unsigned short const* a, unsigned short const* b);
// Collation: characters below 256 compare by their weight in `table` (256
// entries), all others by code point after every weight (0x10000 + code
// point). A null table compares code points. `tcoll` takes UTF-8, `wtcoll`
// 16-bit text.
int tcoll(char const* a, char const* b, unsigned short const* table);
int wtcoll(unsigned short const* a, unsigned short const* b, unsigned short const* table);

// ---- pattern ---------------------------------------------------------------

// UTF-8 case-insensitive prefix test: the rest of `s` after `prefix`, or null.
char const* imatch(char const* prefix, char const* s);
// Whether all of `s` matches `pattern`, ignoring case: "*" matches any run of
// characters (also none), "?" exactly one. Time is bounded by the product of
// the two lengths (no backtracking explosion on hostile patterns).
bool imatch_pattern(char const* pattern, char const* s);
// The same for Latin-1 text (one byte is one character).
char const* latin1_imatch(char const* prefix, char const* s);
bool latin1_imatch_pattern(char const* pattern, char const* s);

// ---- character steps -------------------------------------------------------

// The next character of `s` (not past the terminator).
char const* next(char const* s);
// The character before `s`, not before `begin`.
char const* prev(char const* begin, char const* s);
// Decodes the character at `s` and advances `s` past it, never reading at or
// beyond `end` (null: up to the terminator). At the terminator or `end` returns
// 0 and leaves `s` where it is. `ichar` returns the lower-case code point.
unsigned ucs4_char(char const*& s, char const* end = nullptr);
unsigned ichar(char const*& s, char const* end = nullptr);
// Writes the UTF-8 form of code point `c` (1 to 4 bytes, no terminator) when it
// fits in `room` bytes and returns its length, else writes nothing and returns
// 0. Surrogates and values above 0x10FFFF are written as U+FFFD.
unsigned ucs4_to_utf8(unsigned c, char* out, unsigned room);
// Number of characters (as ucs4_char steps through them).
unsigned utf8_cnt(char const* s);
// Case of one code point: Latin-1, Latin Extended-A, basic Greek and Cyrillic;
// everything else is returned unchanged.
unsigned chr2lwr(unsigned c);
unsigned chr2upr(unsigned c);
// Case within Latin-1 only (ß and ÿ have no Latin-1 upper case and stay).
unsigned char latin1_chr2lwr(unsigned char c);
unsigned char latin1_chr2upr(unsigned char c);
// ASCII case in place; the n_ forms change at most the first `n` bytes.
void caselwr(char* s);
void caseupr(char* s);
void n_caselwr(char* s, unsigned n);
void n_caseupr(char* s, unsigned n);
// Value 0-15 of a hexadecimal digit (either case), all bits set for any other byte.
unsigned chr2hexval(char c);

// ---- Latin-1 ---------------------------------------------------------------

// UTF-8 to ISO 8859-1 in place: ASCII is kept, each well-formed two-byte
// sequence of a value 0x80-0xFF becomes one byte. At the first other byte the
// rest is kept unchanged and the bad encoding is logged. Returns the new length.
unsigned to_latin1(char* s);
// The same into a separate buffer (the unchanged rest bounded by `size` as
// well): from a terminated source, from a counted one, and from a counted one
// into a counted destination.
unsigned to_latin1(char const* in, char* out, unsigned size);
unsigned n_to_latin1(char const* in, unsigned length, char* out, unsigned size);
unsigned n_to_latin1_n(char const* in, unsigned length, char* out, unsigned size);
// UTF-8 to Latin-1 for display: Latin Extended-A letters become their base
// letter (ucs2_to_latin1_transcribe), other characters above 255 become "?".
unsigned to_latin1_transcribe(char const* in, char* out, unsigned size);
// ISO 8859-1 to UTF-8, a character whole or not at all: from a terminated
// source, from a counted one, and from a counted one into a counted destination.
unsigned from_latin1(char const* in, char* out, unsigned size);
unsigned from_latin1_n(char const* in, unsigned length, char* out, unsigned size);
unsigned n_from_latin1_n(char const* in, unsigned length, char* out, unsigned size);
// Bytes of UTF-8 (without terminator) that from_latin1_n writes given room.
unsigned from_latin1_n_len(char const* in, unsigned length);

// ---- UTF-8 checks ----------------------------------------------------------

// Whether the text is well-formed UTF-8 (pure ASCII is).
bool may_be_utf8(char const* s);
bool n_may_be_utf8(char const* s, unsigned length);
// Whether the text is well-formed UTF-8 with at least one multi-byte character,
// so that reading it as anything else would be wrong.
bool must_be_utf8(char const* s);
bool n_must_be_utf8(char const* s, unsigned length);
// Copies text that may be UTF-8 (like to_strx); converts any other as Latin-1.
unsigned to_utf8(char const* in, char* out, unsigned size);

// ---- UCS-2 -----------------------------------------------------------------
// 16-bit text: characters above U+FFFF travel as surrogate pairs, which are
// never split by a limit; a lone surrogate converts to U+FFFD.

// UTF-8 to 16-bit text: terminated, into a counted destination (no
// terminator), and from a counted source.
unsigned to_ucs2(char const* in, unsigned short* out, unsigned size);
unsigned to_ucs2_n(char const* in, unsigned short* out, unsigned size);
unsigned n_to_ucs2(char const* in, unsigned length, unsigned short* out, unsigned size);
// 16-bit to UTF-8, a character whole or not at all; from_ucs2_n reads `count`
// units (fewer when a 0 unit comes first).
unsigned from_ucs2(unsigned short const* in, char* out, unsigned size);
unsigned from_ucs2_n(unsigned short const* in, unsigned count, char* out, unsigned size);
// Bounded copy of 16-bit text.
unsigned ucs2_to_ucs2(unsigned short const* in, unsigned short* out, unsigned size);
// Serialises the units into `size` bytes, little-endian or network (big-endian)
// order, whole units only, without terminator. Returns the bytes written.
unsigned ucs2_to_le_n(unsigned short const* in, unsigned char* out, unsigned size);
unsigned ucs2_to_net_n(unsigned short const* in, unsigned char* out, unsigned size);
// Latin-1 to 16-bit text in a counted destination (no terminator).
unsigned latin1_to_ucs2_n(char const* in, unsigned short* out, unsigned size);
// `count` units to Latin-1; characters above 255 become "?".
unsigned ucs2_n_to_latin1(unsigned short const* in, unsigned count, char* out, unsigned size);
// Number of units before the terminating 0.
unsigned ucs2_cnt(unsigned short const* s);

// ---- escaping --------------------------------------------------------------
// Each function stops before an escape that would not fit whole.

// Replaces " & ' < > by the entities &quot; &amp; &apos; &lt; &gt;.
unsigned to_xml(char const* in, char* out, unsigned size);
// UTF-8 to Latin-1 XML text: entities as to_xml, characters above 255 as "&#N;".
unsigned to_latin1_xml(char const* in, char* out, unsigned size);
// Backslash before every double quote and backslash (the inside of a quoted string).
unsigned escape_quoted(char const* in, char* out, unsigned size);
// Quoted-printable body text: "\r\n" stays a line break, lines are kept to 76
// characters by soft breaks, white space before a break is encoded.
unsigned escape_quoted_printable(char const* in, char* out, unsigned size);
// Identifier made of ASCII letters and digits; every other byte becomes "_"
// and two upper-case hexadecimal digits, so distinct texts stay distinct.
unsigned to_id(char const* in, char* out, unsigned size);

// ---- URL and hexadecimal ---------------------------------------------------

// Form encoding: A-Z a-z 0-9 * - . _ are kept, space becomes "+", every other
// byte "%XX" (upper-case digits).
unsigned to_url(char const* in, char* out, unsigned size);
// Lighter form for configuration values: space becomes "+"; + CR LF % < > { }
// become "%XX"; all else is kept.
unsigned to_url_cfg(char const* in, char* out, unsigned size);
// Decodes "+" to space and "%XX" (either case) to its byte, except that a
// decoded zero byte is dropped; anything else, incomplete escapes included, is
// copied. The first form works in place and returns the new length.
unsigned from_url(char* s);
unsigned from_url(char const* in, char* out, unsigned size);
// Reads pairs of hexadecimal digits (either case) into bytes until a
// non-digit or `size` bytes; a trailing single digit gives the high nibble of
// the next byte, which is not counted. `fill` zeroes the rest of `out` up to
// `size`. Returns the number of whole bytes. The second form also tells where
// reading stopped, through `end`.
unsigned to_hexmem(char const* hex, unsigned char* out, unsigned size, bool fill);
unsigned to_hexmem(char const* hex, unsigned char* out, unsigned size, bool fill, char** end);
// Writes 2 * length lower-case digits and a terminator; `out` must hold them.
// Returns `out`.
char* from_hexmem(unsigned char const* data, unsigned length, char* out);

// ---- numbers and time ------------------------------------------------------

// Reads "YYYY-MM-DD", optionally followed by "T" or " " and "HH:MM", ":SS" and
// a fraction of a second (ignored), into `t` (tm_year, tm_mon, tm_mday, tm_hour,
// tm_min, tm_sec, tm_wday, tm_yday; tm_isdst 0; fields not given are 0).
// Returns the position after what was read, or null for a malformed or
// out-of-range date or time (then `t` is unspecified).
char const* to_tm(char const* s, struct tm* t);
// Number digits of a called/calling party number information element (octet 3
// onwards: type of number and numbering plan, the optional octet 3a, then IA5
// digits). An international number gets a leading "+".
unsigned from_ie_number(unsigned char const* ie, unsigned length, char* out, unsigned size);
// Whether `s` is a non-empty dial string: digits, "*" and "#", with an optional
// leading "+".
bool is_dial_string(char const* s);
// Whether `s` says yes: "true", "yes", "on" (any case) or "1".
bool is_true(char const* s);
// 32-bit FNV-1a of the text (without terminator) or of `length` bytes.
unsigned fnv1a_hash(char const* s);
unsigned fnv1a_hash(void const* data, unsigned length);

// ---- names -----------------------------------------------------------------
// Punycode (RFC 3492) of one label, without any "xn--" prefix. Both fail on
// malformed input, on more than 255 characters, and when the result does not
// fit whole: then the output is empty and the result 0.

unsigned to_punycode(char const* in, char* out, unsigned size);
unsigned from_punycode(char const* in, char* out, unsigned size);

// ---- command line ----------------------------------------------------------

// Looks through argv[1..argc-1] for "--" followed by `option`. An option that
// ends with "=" matches an argument that begins with it and yields the value
// after it; any other matches an argument equal to it and yields "". Null when
// absent.
char const* args_find(int argc, char const* const* argv, char const* option);
// Splits a command line in place at spaces and tabs into at most `max`
// arguments; double quotes group text with blanks and are removed. Returns
// the number of arguments.
int parse_args(char* line, char** argv, int max);

// ---- transcription ---------------------------------------------------------

// Base letter of each Latin Extended-A character, U+0100 to U+017F (128 entries).
extern char const ucs2_to_latin1_transcribe[];
// UTF-8 to plain ASCII: accented Latin letters become their base letters, the
// letters eth and thorn "Dh"/"dh" and "Th"/"th", other characters "?". Reads at
// most 255 characters.
unsigned transcribe_to_basic_latin(char const* in, char* out, unsigned size);

}  // namespace str
