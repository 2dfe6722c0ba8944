/*
 * Deletes one attachment in two store steps: the file's message is read (TaskReadFileMessage) and
 * checked against the URL's message id, the session and MayChangeAttachments, and only then does
 * the file store delete the file. `task` holds whichever step runs, and each report frees its task
 * before asking Gone().
 */
#include "messages/message_del.h"

#include "dbfiles/db_files.h"
#include "messages/attachment_access.h"
#include "messages/store/message_content.h"
#include "messages/messages.h"
#include "messages/store/task_read_file_message.h"

MessageDel::MessageDel(Messages* instance, uint64_t session, uint64_t key, uint64_t messageId, uint64_t fileId)
    : HttpApiRequest(instance),
      session(session),
      key(key),
      messageId(messageId),
      fileId(fileId),
      readReport(this, &MessageDel::FileRead, &MessageDel::FileRead),
      delReport(this, &MessageDel::Deleted, &MessageDel::Deleted)
{
}

void MessageDel::WebserverPostRequestAcceptComplete(IWebserverPost* accepted)
{
    post = accepted;
    task = new TaskReadFileMessage(instance->GetDatabase(), fileId);
    task->Start(&readReport);
}

void MessageDel::FileRead(TaskReadFileMessage* read)
{
    MessageContent message(0, 0, 0, nullptr, nullptr, nullptr);
    // A failed read and a file that is not found both end as 404 below, not 500; `message` then
    // keeps its empty values.
    bool found = !read->failed && read->Found();
    if (found) read->Get(message);
    delete read;
    task = nullptr;
    if (Gone()) return;
    MessagesSession* owner = instance->findSession(session, 0, key);
    // The file must belong to the message the URL names; a mismatch is answered like a missing
    // file.
    if (!found || message.id != messageId || !owner || !MayChangeAttachments(owner, message))
        return Refuse(post, WSP_CANCEL_NOT_FOUND);
    task = instance->GetDbFiles()->Del(&delReport, fileId);
}

void MessageDel::Deleted(IDbFilesDel* del)
{
    bool failed = del->failed;
    delete del;
    task = nullptr;
    if (Gone()) return;
    if (failed) return Refuse(post, WSP_CANCEL_INTERNAL_ERROR);
    post->Close();
}

// The body is never asked for.
void MessageDel::WebserverPostRecvResult(IWebserverPost*, void*, size_t) {}
void MessageDel::WebserverPostRecvCanceled(IWebserverPost*, void*) {}

void MessageDel::WebserverPostCloseComplete(IWebserverPost*)
{
    post = nullptr;
    RequestClosed();
}
