#pragma once
// Private to the str sources: the bounded destination every conversion writes
// through, so the "never past size, always terminated" rule lives in one place.

#include <cstring>

#include "util/str.h"

namespace str {

template <class T> class sink {
public:
    // `terminated`: one element of `size` is kept for the zero that finish() writes.
    sink(T* out, unsigned size, bool terminated = true)
        : out(out),
          room(!out          ? 0
               : !terminated ? size
               : size        ? size - 1
                             : 0),
          len(0),
          terminate(out && terminated && size)
    {
    }

    // Appends a piece whole, or nothing when it does not fit.
    bool put(T c)
    {
        if (len == room) return false;
        out[len++] = c;
        return true;
    }
    bool put(T const* piece, unsigned n)
    {
        if (n > room - len) return false;
        if (n) memcpy(out + len, piece, n * sizeof(T));
        len += n;
        return true;
    }
    unsigned left() const { return room - len; }
    T* cursor() const { return out + len; }
    // Accounts for `n` elements written directly at cursor() (n <= left()).
    void advance(unsigned n) { len += n; }
    unsigned finish()
    {
        if (terminate) out[len] = 0;
        return len;
    }

private:
    T* out;
    unsigned room;
    unsigned len;
    bool terminate;
};

// One character in UTF-8, whole or not at all.
inline bool put_utf8(sink<char>& o, unsigned c)
{
    unsigned n = ucs4_to_utf8(c, o.cursor(), o.left());
    o.advance(n);
    return n != 0;
}

}  // namespace str
