#pragma once
// How HTTP meets the plugin link: which request message a method becomes, and
// what the app's answers (response types, cancels, WebDAV results) become in
// the HTTP response. Every link value comes from the shared wire constants.

#include "webserver/http_lib.h"
#include "webserver/webserver_wire.h"

// The request message of a method on an HTTP path (HEAD travels as GET);
// WSM_NONE for methods no app is offered (CONNECT, TRACE and the like).
ws_message_t RequestMessageOf(http_request_method_t method);

// The Content-Type of a response type, text types with "charset=utf-8";
// null for types that name none (WSP_RESPONSE_NO_TYPE and the internal answers).
char const* ContentTypeOf(unsigned responseType);

// The status that answers a cancel type; 0 for WSP_CANCEL_STREAM, which drops
// the connection instead, and for values that are no cancel type.
unsigned CancelStatusOf(unsigned cancelType);

// The status of a WebDAV result code; 0 for values outside the table.
unsigned WebdavStatusOf(unsigned result);
