/*
 * Answers a CORS preflight in one step: on accept it sets the allowed methods and headers and
 * closes. The close's completion deletes the object.
 */
#include "messages/messages_options.h"

#include "webserver/plugin.h"

void MessagesOptions::WebserverOptionsRequestAcceptComplete(IWebserverOptions* options)
{
    options->SetSupportedRequests(WS_REQUEST_GET | WS_REQUEST_POST | WS_REQUEST_PUT | WS_REQUEST_PROPFIND |
                                  WS_REQUEST_MOVE | WS_REQUEST_COPY | WS_REQUEST_MKCOL | WS_REQUEST_DELETE |
                                  WS_REQUEST_OPTIONS | WS_REQUEST_LOCK | WS_REQUEST_UNLOCK | WS_REQUEST_PROPPATCH);
    options->SetHeaderField("Access-Control-Allow-Origin", "*");
    options->SetHeaderField("Access-Control-Allow-Headers", "content-type");
    // Nothing else is sent; the object lives only until the close completes.
    options->Close();
}

void MessagesOptions::WebserverOptionsCloseComplete(IWebserverOptions*)
{
    delete this;
}
