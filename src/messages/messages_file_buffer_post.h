#pragma once
// An upload into a file buffer: POST "buffer/<id>/<key>/..." with the file as
// the body, into the buffer that "CreateFileBuffer" made; the buffer's key is
// the only check. One block of the body in flight at a time; every block is
// stored as one chunk of the buffer, the last one (empty for a body of 0
// bytes or a chunked one) ending the write.
//
// The answer, with "Access-Control-Allow-Origin: *" for the browser client:
// 200 with no body once the last chunk is stored; 404 for a wrong id or key;
// 400 for a body cut short or larger than UploadBody::maxSize; 500 when the
// store fails. An upload that does not come to its end (cut short, too large,
// or its client gone) deletes the buffer with what was stored of it.

#include <cstdint>
#include <string>

#include "db/task.h"
#include "messages/http_api_request.h"
#include "messages/upload_body.h"
#include "webserver/post.h"

class TaskWriteFileBuffer;

class MessagesFileBufferPost : public UWebserverPost, public HttpApiRequest {
public:
    MessagesFileBufferPost(Messages* instance, uint64_t id, std::string key);

    void WebserverPostRequestAcceptComplete(IWebserverPost* post) override;
    void WebserverPostRecvResult(IWebserverPost* post, void* buffer, size_t len) override;
    void WebserverPostRecvCanceled(IWebserverPost* post, void* buffer) override;
    void WebserverPostCloseComplete(IWebserverPost* post) override;

private:
    void Ready(TaskWriteFileBuffer* write, unsigned progress);
    void Written(TaskWriteFileBuffer* write);
    void EndTask() override;

    uint64_t const id;
    std::string const key;
    IWebserverPost* post = nullptr;
    TaskWriteFileBuffer* write = nullptr;
    bool opened = false;  // the id and key were found
    bool waiting = false; // a receive is on its way: the task waits for the next block
    wsr_cancel_type_t refusal = WSP_CANCEL_INTERNAL_ERROR;
    bool refused = false;
    UTaskTemplate<MessagesFileBufferPost, TaskWriteFileBuffer> report;
    UploadBody body;
};
