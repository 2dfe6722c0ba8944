#pragma once
// The routing of the app's HTTP API: which request object a request below
// the app's web path gets, and the checks of its path and arguments. A
// request that fails them is answered 404 (400 for an upload larger than
// UploadBody::maxSize) before anything else happens.
//
//   POST buffer/<id>/<key>/...                      MessagesFileBufferPost
//   POST ?msg-id=&del=&session=&key=                MessageDel ("del" wins over "file-name")
//   POST ?msg-id=&file-name=&session=&key=          MessagePost
//   GET  buffer/<id>/<key>/<name>                   MessagesFileBufferGet
//   GET  files/<id>/<name>?session=&usersession=&key=  MessageGet
//   OPTIONS, any path                               MessagesOptions
//
// "session" and "key" (with "usersession", that user session's key) must
// name a live session of the instance (Messages::findSession).

#include <cstddef>
#include <cstdint>
#include <string>

#include "webserver/plugin.h"

class Messages;

// Inside the instance's HTTP listen result: answers the request (accepts it
// with its object or cancels it) and returns true, or returns false for a
// GET that is not the API's (the embedded files answer those).
bool RouteHttpApi(Messages* instance, IWebserverPlugin* plugin, ws_request_type_t type, char const* resourceName,
                  size_t dataSize);

// "/buffer/<id>/<key>/..." (the query cut off): a decimal id, not 0,
// followed by "/"; a key of at most 63 characters ended by "/"; what follows
// does not matter.
bool ReadBufferPath(char const* path, uint64_t& id, std::string& key);
// "/files/<id>/<name>" (the query cut off): an id in any base (as
// ReadNumber), not 0, followed by "/"; the name URL-decoded.
bool ReadFilePath(char const* path, uint64_t& id, std::string& name);
