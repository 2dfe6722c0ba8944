#pragma once
// Downloads a file buffer: GET "buffer/<id>/<key>/<name>"; the buffer's key is
// the only check. The chunks go out in the order written, one send in flight
// at a time and the next chunk read meanwhile (DownloadChunk), with
// "Access-Control-Allow-Origin: *" for the browser client. A wrong id or key
// answers 404; a read that fails midway breaks the transfer off, so the
// client never takes a short file for the whole.

#include <cstdint>
#include <string>

#include "db/task.h"
#include "messages/download_chunk.h"
#include "messages/http_api_request.h"
#include "webserver/get.h"

class TaskReadFileBuffer;

class MessagesFileBufferGet : public UWebserverGet, public HttpApiRequest {
public:
    MessagesFileBufferGet(Messages* instance, uint64_t id, std::string key);

    void WebserverGetRequestAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

private:
    void ChunkRead(TaskReadFileBuffer* read, unsigned progress);
    void ReadDone(TaskReadFileBuffer* read);
    // The response head, before the first chunk or the end.
    void Head();
    // Sends on; once the chunk is all sent, the next one is read.
    void Pump();
    void EndTask() override;
    void Drop();

    uint64_t const id;
    std::string const key;
    IWebserverGet* get = nullptr;
    TaskReadFileBuffer* read = nullptr;
    bool headSet = false;
    bool broken = false;  // the read failed: cancel once the send in flight is confirmed
    DownloadChunk chunk;
    UTaskTemplate<MessagesFileBufferGet, TaskReadFileBuffer> report;
};
