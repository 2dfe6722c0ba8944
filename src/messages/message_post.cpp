/*
 * Stores an upload as a file of its message. After the message is read and the session and
 * MayChangeAttachments are checked, the file store's put drives the transfer. Each PutReady asks
 * the client for one block through UploadBody, and WebserverPostRecvResult hands the block to the
 * put. PutDone answers, or first removes the stored file through Removed.
 */
#include "messages/message_post.h"

#include "dbfiles/db_files.h"
#include "messages/attachment_access.h"
#include "messages/store/message_content.h"
#include "messages/messages.h"
#include "messages/store/task_read_message.h"

MessagePost::MessagePost(Messages* instance, uint64_t session, uint64_t key, uint64_t messageId, std::string fileName)
    : HttpApiRequest(instance),
      session(session),
      key(key),
      messageId(messageId),
      fileName(std::move(fileName)),
      readReport(this, &MessagePost::MessageRead, &MessagePost::MessageRead),
      putReport(this, &MessagePost::PutDone, &MessagePost::PutDone, &MessagePost::PutReady),
      delReport(this, &MessagePost::Removed, &MessagePost::Removed)
{
}

void MessagePost::WebserverPostRequestAcceptComplete(IWebserverPost* accepted)
{
    post = accepted;
    body.Open(post);
    task = new TaskReadMessage(instance->GetDatabase(), messageId);
    task->Start(&readReport);
}

void MessagePost::MessageRead(TaskReadMessage* read)
{
    MessageContent message(0, 0, 0, nullptr, nullptr, nullptr);
    bool ok = !read->failed;
    if (ok) read->Get(message);
    delete read;
    task = nullptr;
    if (Gone()) return;
    MessagesSession* owner = instance->findSession(session, 0, key);
    if (!ok || !owner || !MayChangeAttachments(owner, message)) return Refuse(post, WSP_CANCEL_NOT_FOUND);
    task = put = instance->GetDbFiles()->Put(&putReport, fileName.c_str(), messageId, false);
}

// The put waits for the next block: it is asked of the client only now, so
// one block is in flight and a slow store holds up the client.
void MessagePost::PutReady(IDbFilesPut*, unsigned)
{
    // A closed request or a discarded upload stops the put instead of asking for more; PutDone
    // then removes whatever was stored.
    if (closed || discard) return put->Stop();
    if (body.Empty()) return put->Write(nullptr, 0, true);
    body.Receive(post);
}

void MessagePost::WebserverPostRecvResult(IWebserverPost*, void*, size_t len)
{
    // MORE receives again without writing; BLOCK and LAST each hand the buffered block to the put;
    // a cut or oversized body is discarded with 400.
    switch (body.Received(len)) {
    case UploadBody::MORE: return body.Receive(post);
    case UploadBody::BLOCK: return put->Write(body.Buffer(), unsigned(body.Length()), false);
    case UploadBody::LAST: return put->Write(body.Buffer(), unsigned(body.Length()), true);
    case UploadBody::CUT:
    case UploadBody::TOO_LARGE: return Discard(WSP_CANCEL_BAD_REQUEST);
    }
}

void MessagePost::Discard(wsr_cancel_type_t type)
{
    refusal = type;
    discard = true;
    put->Stop();
}

void MessagePost::WebserverPostRecvCanceled(IWebserverPost*, void*) {}

void MessagePost::PutDone(IDbFilesPut* done)
{
    unsigned long long file = done->Get();
    // A failed put is discarded with `refusal` still at its default, so it is answered 500; a body
    // over UploadBody::maxSize instead sets 400 in Discard first, and that answer follows the
    // removal.
    if (done->failed) discard = true;
    delete done;
    task = put = nullptr;
    // A file that did not get all of its body is removed again, so that
    // nobody takes what was stored of it for the whole file.
    if ((discard || closed) && file) {
        // Gone() is asked only after the removal has started, so a stored part is removed even for
        // a request that has closed.
        task = instance->GetDbFiles()->Del(&delReport, file);
        return;
    }
    if (Gone()) return;
    if (discard) return Refuse(post, refusal);
    post->Close();
}

void MessagePost::Removed(IDbFilesDel* del)
{
    if (del->failed) Log("MessagePost(%08x) a discarded upload could not be removed", unsigned(uintptr_t(this)));
    delete del;
    task = nullptr;
    if (Gone()) return;
    Refuse(post, refusal);
}

void MessagePost::EndTask()
{
    // Only the put is stopped; a message read or a removal under way is left to run to its end.
    if (put) put->Stop();
}

void MessagePost::WebserverPostCloseComplete(IWebserverPost*)
{
    post = nullptr;
    RequestClosed();
}
