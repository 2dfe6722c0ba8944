#include "messages/http_api_route.h"

#include <cstring>

#include "messages/message_del.h"
#include "messages/message_get.h"
#include "messages/message_post.h"
#include "messages/messages.h"
#include "messages/messages_file_buffer_get.h"
#include "messages/messages_file_buffer_post.h"
#include "messages/messages_options.h"
#include "messages/upload_body.h"
#include "messages/url_args.h"

namespace {

char const bufferPrefix[] = "/buffer/";
char const filesPrefix[] = "/files/";
size_t const bufferKeyMax = 63;
// The file store keeps names of at most 256 characters.
size_t const fileNameMax = 256;

bool Begins(char const* s, char const* prefix)
{
    return !strncmp(s, prefix, strlen(prefix));
}

size_t Utf8Length(std::string const& s)
{
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void Buffer(Messages* instance, IWebserverPlugin* plugin, ws_request_type_t type, UrlArgs const& args,
            size_t dataSize)
{
    uint64_t id;
    std::string key;
    if (!ReadBufferPath(args.Path(), id, key)) return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    if (!instance->Running()) return plugin->Cancel(WSP_CANCEL_UNAVAILABLE);
    if (type == WS_REQUEST_GET) return plugin->Accept(new MessagesFileBufferGet(instance, id, std::move(key)));
    if (!UploadBody::Acceptable(dataSize)) return plugin->Cancel(WSP_CANCEL_BAD_REQUEST);
    plugin->Accept(new MessagesFileBufferPost(instance, id, std::move(key)));
}

void Post(Messages* instance, IWebserverPlugin* plugin, UrlArgs const& args, size_t dataSize)
{
    uint64_t session, key, messageId, fileId;
    if (!args.Count() || !args.Number("session", session) || !args.Number("key", key) ||
        !args.Number("msg-id", messageId) || !messageId || !instance->findSession(session, 0, key))
        return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    if (args.Get("del")) {
        if (!args.Number("del", fileId) || !fileId) return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
        return plugin->Accept(new MessageDel(instance, session, key, messageId, fileId));
    }
    char const* name = args.Get("file-name");
    if (!name) return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    std::string fileName = UrlDecoded(name, strlen(name));
    if (fileName.empty() || Utf8Length(fileName) > fileNameMax) return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    if (!UploadBody::Acceptable(dataSize)) return plugin->Cancel(WSP_CANCEL_BAD_REQUEST);
    plugin->Accept(new MessagePost(instance, session, key, messageId, std::move(fileName)));
}

void Files(Messages* instance, IWebserverPlugin* plugin, UrlArgs const& args)
{
    uint64_t fileId, session, usersession, key;
    std::string name;
    // Absent arguments are 0, which names no session.
    args.Number("session", session);
    args.Number("usersession", usersession);
    args.Number("key", key);
    if (!ReadFilePath(args.Path(), fileId, name) || !instance->findSession(session, usersession, key))
        return plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    plugin->Accept(new MessageGet(instance, session, usersession, key, fileId, std::move(name)));
}

}  // namespace

bool ReadBufferPath(char const* path, uint64_t& id, std::string& key)
{
    if (!Begins(path, bufferPrefix)) return false;
    char const* number = path + strlen(bufferPrefix);
    char const* slash = strchr(number, '/');
    if (!slash || !ReadNumber(number, size_t(slash - number), 10, id) || !id) return false;
    char const* keyStart = slash + 1;
    char const* keyEnd = strchr(keyStart, '/');
    if (!keyEnd || size_t(keyEnd - keyStart) > bufferKeyMax) return false;
    key.assign(keyStart, keyEnd);
    return true;
}

bool ReadFilePath(char const* path, uint64_t& id, std::string& name)
{
    if (!Begins(path, filesPrefix)) return false;
    char const* number = path + strlen(filesPrefix);
    char const* slash = strchr(number, '/');
    if (!slash || !ReadNumber(number, size_t(slash - number), 0, id) || !id) return false;
    name = UrlDecoded(slash + 1, strlen(slash + 1));
    return true;
}

bool RouteHttpApi(Messages* instance, IWebserverPlugin* plugin, ws_request_type_t type, char const* resourceName,
                  size_t dataSize)
{
    if (type == WS_REQUEST_OPTIONS) {
        plugin->Accept(new MessagesOptions);
        return true;
    }
    if (type != WS_REQUEST_GET && type != WS_REQUEST_POST) return false;
    UrlArgs args(resourceName);
    if (Begins(args.Path(), bufferPrefix))
        Buffer(instance, plugin, type, args, dataSize);
    else if (type == WS_REQUEST_POST)
        Post(instance, plugin, args, dataSize);
    else if (Begins(args.Path(), filesPrefix))
        Files(instance, plugin, args);
    else
        return false;
    return true;
}
