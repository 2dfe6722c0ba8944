#include "messages/messages_file_buffer_get.h"

#include "messages/messages.h"
#include "messages/store/task_file_buffer.h"

MessagesFileBufferGet::MessagesFileBufferGet(Messages* instance, uint64_t id, std::string key)
    : HttpApiRequest(instance),
      id(id),
      key(std::move(key)),
      report(this, &MessagesFileBufferGet::ReadDone, &MessagesFileBufferGet::ReadDone,
             &MessagesFileBufferGet::ChunkRead)
{
}

void MessagesFileBufferGet::WebserverGetRequestAcceptComplete(IWebserverGet* accepted)
{
    get = accepted;
    task = read = new TaskReadFileBuffer(instance->GetDatabase(), id, key.c_str());
    read->Start(&report);
}

void MessagesFileBufferGet::Head()
{
    if (headSet) return;
    headSet = true;
    get->SetTransferInfo(WSP_RESPONSE_BINARY, WS_TRANSFER_SIZE_OPEN, WSR_FLAG_NONE, nullptr);
    get->SetHeaderField("Access-Control-Allow-Origin", "*");
}

void MessagesFileBufferGet::ChunkRead(TaskReadFileBuffer*, unsigned)
{
    holding = true;
    if (closed) return Drop();
    Head();
    unsigned char const* data;
    size_t length;
    read->Get(data, length);
    chunk.Set(data, length);
    if (!chunk.Next(get)) NextChunk();
}

void MessagesFileBufferGet::WebserverGetSendResult(IWebserverGet*)
{
    if (holding && !chunk.Next(get)) NextChunk();
}

void MessagesFileBufferGet::NextChunk()
{
    holding = false;
    read->Done();
    read->Read();
}

void MessagesFileBufferGet::ReadDone(TaskReadFileBuffer* done)
{
    bool failed = done->failed;
    delete done;
    task = read = nullptr;
    if (Gone()) return;
    if (failed) return Refuse(get, headSet ? WSP_CANCEL_STREAM : WSP_CANCEL_NOT_FOUND);
    Head();
    get->Close();
}

void MessagesFileBufferGet::EndTask()
{
    if (holding) Drop();
}

// A task that holds a chunk waits for this object, and after Done it holds
// no database request: it goes at once, and so does the object.
void MessagesFileBufferGet::Drop()
{
    read->Done();
    delete read;
    task = read = nullptr;
    delete this;
}

void MessagesFileBufferGet::WebserverGetCloseComplete(IWebserverGet*)
{
    get = nullptr;
    RequestClosed();
}
