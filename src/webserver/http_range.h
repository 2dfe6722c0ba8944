#pragma once
// One byte range of an HTTP Range field ("bytes=..."), as the HTTP parser
// decodes it and as the web server link carries it in its range items: the
// type values are the range type bytes of the link's wire format.

#include <cstdint>

enum http_range_type_t : uint8_t {
    HTTP_RANGE_NONE = 0,       // no usable range; a request carrying it is answered "bad request"
    HTTP_RANGE_FROM_TO = 1,    // bytes first..second, both included
    HTTP_RANGE_FROM = 2,       // bytes first..end; second is 0
    HTTP_RANGE_SUFFIX = 3,     // the last `first` bytes; second is 0
};

// Values are never negative when they come from the parser: it drops a Range
// field with a number above 2^31-1. A range decoded from elsewhere may be, so
// users check before they compute positions from it.
struct HTTPRange {
    http_range_type_t type;
    int32_t first;
    int32_t second;
};
