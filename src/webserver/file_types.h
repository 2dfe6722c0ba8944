#pragma once
// The response type of a file from the extension of its name: the text after
// the last "." compared exactly (so "HTM" is not "htm").

#include "webserver/webserver_wire.h"  // wsr_type_t

// WSP_RESPONSE_NO_TYPE for a name without "." or with an extension that is
// not in the table; a null name has none.
wsr_type_t FileTypeOfName(char const* name);
