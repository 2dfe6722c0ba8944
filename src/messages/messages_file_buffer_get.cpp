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
    if (closed) return Drop();
    Head();
    unsigned char const* data;
    size_t length;
    read->Get(data, length);
    chunk.Set(data, length);
    Pump();
}

void MessagesFileBufferGet::WebserverGetSendResult(IWebserverGet*)
{
    chunk.Confirmed();
    if (broken) return Refuse(get, WSP_CANCEL_STREAM);
    Pump();
}

void MessagesFileBufferGet::Pump()
{
    if (!chunk.Pump(get)) return;
    read->Done();
    read->Read();
}

void MessagesFileBufferGet::ReadDone(TaskReadFileBuffer* done)
{
    bool failed = done->failed;
    delete done;
    task = read = nullptr;
    if (Gone()) return;
    if (!failed) {
        Head();
        return get->Close();
    }
    if (!headSet) return Refuse(get, WSP_CANCEL_NOT_FOUND);
    // The web server ends the request at the cancel: a send it has not
    // confirmed by then would hold up the close for good.
    if (chunk.InFlight())
        broken = true;
    else
        Refuse(get, WSP_CANCEL_STREAM);
}

void MessagesFileBufferGet::EndTask()
{
    if (chunk.Held()) Drop();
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
