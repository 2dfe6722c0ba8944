#pragma once
// One byte range of an HTTP Range field ("bytes=..."), as the HTTP parser
// decodes it and as a GET handler reads it back from the link's range items;
// the types and the place of each number are those of the wire format:
//   "a-b" WS_RANGE_FIRST_LAST: first a, second b
//   "a-"  WS_RANGE_FROM:       first a, second 0
//   "-n"  WS_RANGE_SUFFIX:     first 0, second n (the last n bytes)

#include <cstdint>

#include "webserver/webserver_wire.h"

// Values are never negative when they come from the parser: it drops a Range
// field with a number above 2^31-1. A range decoded from elsewhere may be, so
// users check before they compute positions from it.
struct HTTPRange {
    ws_range_type_t type;
    int32_t first;
    int32_t second;
};
