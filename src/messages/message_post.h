#pragma once
// An upload of an attachment into a message: POST "?msg-id=...&file-name=...&session=...&key=..."
// with the file as the body. Only the author of the message may upload into
// it (MayChangeAttachments); the file is stored in the file store in the
// message's folder, one block of the body in flight at a time.
//
// The answer: 200 with no body once the last block is stored; 404 when the
// session or the message does not allow it; 400 for a body cut short or
// larger than UploadBody::maxSize; 500 when the store fails. A file whose
// upload did not end well is removed again. A client that goes away
// mid-upload leaves nothing behind either.

#include <cstdint>
#include <string>

#include "db/task.h"
#include "messages/http_api_request.h"
#include "messages/upload_body.h"
#include "webserver/post.h"

class IDbFilesDel;
class IDbFilesPut;
class TaskReadMessage;

class MessagePost : public UWebserverPost, public HttpApiRequest {
public:
    // The session (its own key: usersession 0) is checked again when the
    // message is known, since it may go meanwhile.
    MessagePost(Messages* instance, uint64_t session, uint64_t key, uint64_t messageId, std::string fileName);

    void WebserverPostRequestAcceptComplete(IWebserverPost* post) override;
    void WebserverPostRecvResult(IWebserverPost* post, void* buffer, size_t len) override;
    void WebserverPostRecvCanceled(IWebserverPost* post, void* buffer) override;
    void WebserverPostCloseComplete(IWebserverPost* post) override;

private:
    void MessageRead(TaskReadMessage* read);
    void PutReady(IDbFilesPut* put, unsigned progress);
    void PutDone(IDbFilesPut* put);
    void Removed(IDbFilesDel* del);
    void EndTask() override;
    // Ends the upload with that answer, once the stored part is removed.
    void Discard(wsr_cancel_type_t type);

    uint64_t const session;
    uint64_t const key;
    uint64_t const messageId;
    std::string const fileName;
    IWebserverPost* post = nullptr;
    IDbFilesPut* put = nullptr;  // while the put runs
    wsr_cancel_type_t refusal = WSP_CANCEL_INTERNAL_ERROR;  // the answer once a discarded upload is removed
    bool discard = false;
    UTaskTemplate<MessagePost, TaskReadMessage> readReport;
    UTaskTemplate<MessagePost, IDbFilesPut> putReport;
    UTaskTemplate<MessagePost, IDbFilesDel> delReport;
    UploadBody body;
};
