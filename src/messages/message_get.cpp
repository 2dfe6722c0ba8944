/*
 * Serves an attachment in three stages. The file's message is read and checked (Whole, findSession
 * with the user session's key, MayReadAttachment). The response is then opened as a binary
 * download of open size, and the file store's read feeds DownloadChunk. ChunkRead and
 * WebserverGetSendResult both call Pump, so sends and reads take turns, and ReadDone closes or
 * cancels the response.
 */
#include "messages/message_get.h"

#include "dbfiles/db_files.h"
#include "messages/attachment_access.h"
#include "messages/store/message_content.h"
#include "messages/messages.h"
#include "messages/store/task_read_file_message.h"

MessageGet::MessageGet(Messages* instance, uint64_t session, uint64_t usersession, uint64_t key, uint64_t fileId,
                       std::string fileName)
    : HttpApiRequest(instance),
      session(session),
      usersession(usersession),
      key(key),
      fileId(fileId),
      fileName(std::move(fileName)),
      readReport(this, &MessageGet::FileRead, &MessageGet::FileRead),
      getReport(this, &MessageGet::ReadDone, &MessageGet::ReadDone, &MessageGet::ChunkRead)
{
}

void MessageGet::WebserverGetRequestAcceptComplete(IWebserverGet* accepted)
{
    get = accepted;
    task = new TaskReadFileMessage(instance->GetDatabase(), fileId);
    task->Start(&readReport);
}

void MessageGet::FileRead(TaskReadFileMessage* read)
{
    MessageContent message(0, 0, 0, nullptr, nullptr, nullptr);
    // A file whose write did not run to its end (Whole false) is answered 404 like a missing one,
    // so a partly stored file is not served.
    bool whole = !read->failed && read->Whole();
    if (whole) read->Get(message);
    delete read;
    task = nullptr;
    if (Gone()) return;
    MessagesSession* owner = instance->findSession(session, usersession, key);
    if (!whole || !owner || !MayReadAttachment(owner, usersession, message)) return Refuse(get, WSP_CANCEL_NOT_FOUND);
    get->SetTransferInfo(WSP_RESPONSE_BINARY, WS_TRANSFER_SIZE_OPEN, WSR_FLAG_NONE, nullptr);
    get->ForceDownloadResponse(fileName.c_str());
    // `task` and `reading` name the same read; `reading` is cleared in ReadDone and tells EndTask
    // whether a read still runs.
    task = reading = instance->GetDbFiles()->Get(&getReport, fileId, 0, true);
}

void MessageGet::ChunkRead(IDbFilesGet*, unsigned)
{
    // After the request has closed, the chunk is dropped unsent and the read is answered with
    // Read(true), as EndTask does for a held chunk.
    if (closed) return reading->Read(true);
    unsigned char const* data;
    unsigned int len;
    reading->Get(data, len);
    chunk.Set(data, len);
    Pump();
}

void MessageGet::WebserverGetSendResult(IWebserverGet*)
{
    chunk.Confirmed();
    // The cancel that ReadDone deferred for a failed read happens here, now that the send in
    // flight is confirmed.
    if (broken) return Refuse(get, WSP_CANCEL_STREAM);
    Pump();
}

void MessageGet::Pump()
{
    if (chunk.Pump(get)) reading->Read(false);
}

void MessageGet::ReadDone(IDbFilesGet* done)
{
    bool failed = done->failed;
    delete done;
    task = reading = nullptr;
    if (Gone()) return;
    if (!failed) return get->Close();
    Log("MessageGet(%08x) reading file %llu failed, transfer broken off", unsigned(uintptr_t(this)),
        (unsigned long long)fileId);
    // The web server ends the request at the cancel: a send it has not
    // confirmed by then would hold up the close for good.
    if (chunk.InFlight())
        broken = true;
    else
        Refuse(get, WSP_CANCEL_STREAM);
}

void MessageGet::EndTask()
{
    if (!reading) return;
    if (chunk.Held())
        reading->Read(true);
    else
        reading->Stop();
}

void MessageGet::WebserverGetCloseComplete(IWebserverGet*)
{
    get = nullptr;
    RequestClosed();
}
