#pragma once
// Deletes an attachment: POST "?msg-id=...&del=<file id>&session=...&key=...".
// Only the author of the message may, and only a file of that message
// (MayChangeAttachments); the request's body is not read. The answer: 200
// with no body once the file is gone; 404 when the session, the message or
// the file does not allow it; 500 when the store fails.

#include <cstdint>

#include "db/task.h"
#include "messages/http_api_request.h"
#include "webserver/post.h"

class IDbFilesDel;
class TaskReadFileMessage;

class MessageDel : public UWebserverPost, public HttpApiRequest {
public:
    MessageDel(Messages* instance, uint64_t session, uint64_t key, uint64_t messageId, uint64_t fileId);

    void WebserverPostRequestAcceptComplete(IWebserverPost* post) override;
    void WebserverPostRecvResult(IWebserverPost* post, void* buffer, size_t len) override;
    void WebserverPostRecvCanceled(IWebserverPost* post, void* buffer) override;
    void WebserverPostCloseComplete(IWebserverPost* post) override;

private:
    void FileRead(TaskReadFileMessage* read);
    void Deleted(IDbFilesDel* del);
    // Both tasks are short: they run to their end.
    void EndTask() override {}

    uint64_t const session;
    uint64_t const key;
    uint64_t const messageId;
    uint64_t const fileId;
    IWebserverPost* post = nullptr;
    UTaskTemplate<MessageDel, TaskReadFileMessage> readReport;
    UTaskTemplate<MessageDel, IDbFilesDel> delReport;
};
