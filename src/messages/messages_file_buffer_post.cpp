/*
 * Streams an upload body into a file-buffer write task, one block at a time. The task's Ready asks
 * the client for the next block, and WebserverPostRecvResult hands the received bytes to the task.
 * Written answers the request once the task has stored, discarded or failed. `waiting` marks a
 * receive under way, so that EndTask can discard the write when the request ends while the task
 * still waits for a block.
 */
#include "messages/messages_file_buffer_post.h"

#include "messages/messages.h"
#include "messages/store/task_file_buffer.h"

MessagesFileBufferPost::MessagesFileBufferPost(Messages* instance, uint64_t id, std::string key)
    : HttpApiRequest(instance),
      id(id),
      key(std::move(key)),
      report(this, &MessagesFileBufferPost::Written, &MessagesFileBufferPost::Written,
             &MessagesFileBufferPost::Ready)
{
}

void MessagesFileBufferPost::WebserverPostRequestAcceptComplete(IWebserverPost* accepted)
{
    post = accepted;
    body.Open(post);
    post->SetTransferInfo(WSP_RESPONSE_NO_TYPE, 0, WSR_FLAG_NONE, nullptr);
    post->SetHeaderField("Access-Control-Allow-Origin", "*");
    task = write = new TaskWriteFileBuffer(instance->GetDatabase(), id, key.c_str());
    write->Start(&report);
}

// The task waits for the next block: it is asked of the client only now, so
// one block is in flight and a slow store holds up the client.
void MessagesFileBufferPost::Ready(TaskWriteFileBuffer*, unsigned)
{
    opened = true;
    // A request already closed gets no more blocks: the write is discarded instead of continued.
    if (closed) return write->Discard();
    // With no body bytes to receive, an empty last chunk ends the write at once.
    if (body.Empty()) return write->Write(body.Buffer(), 0, true);
    waiting = true;
    body.Receive(post);
}

void MessagesFileBufferPost::WebserverPostRecvResult(IWebserverPost*, void*, size_t len)
{
    waiting = false;
    // MORE means the block is not full yet, so another receive follows before the task hears of
    // anything.
    switch (body.Received(len)) {
    case UploadBody::MORE:
        waiting = true;
        return body.Receive(post);
    case UploadBody::BLOCK: return write->Write(body.Buffer(), body.Length(), false);
    case UploadBody::LAST: return write->Write(body.Buffer(), body.Length(), true);
    // CUT and TOO_LARGE both discard the buffer and answer 400 once the task reports through
    // Written.
    case UploadBody::CUT:
    case UploadBody::TOO_LARGE:
        refused = true;
        refusal = WSP_CANCEL_BAD_REQUEST;
        return write->Discard();
    }
}

void MessagesFileBufferPost::WebserverPostRecvCanceled(IWebserverPost*, void*) {}

void MessagesFileBufferPost::Written(TaskWriteFileBuffer* done)
{
    if (done->failed) {
        refused = true;
        // A failure before the first Ready means the id and key opened no buffer, hence 404; after
        // it, the store itself failed, hence 500.
        refusal = opened ? WSP_CANCEL_INTERNAL_ERROR : WSP_CANCEL_NOT_FOUND;
    }
    delete done;
    task = write = nullptr;
    if (Gone()) return;
    if (refused) return Refuse(post, refusal);
    post->Close();
}

// An upload that did not come to its end takes the buffer with it.
void MessagesFileBufferPost::EndTask()
{
    if (!waiting) return;
    waiting = false;
    write->Discard();
}

void MessagesFileBufferPost::WebserverPostCloseComplete(IWebserverPost*)
{
    post = nullptr;
    RequestClosed();
}
