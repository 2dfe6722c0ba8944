#pragma once
// Downloads a file buffer: GET "buffer/<id>/<key>/<name>"; the buffer's key is
// the only check. The chunks go out in the order written, one in flight at a
// time, with "Access-Control-Allow-Origin: *" for the browser client. A wrong
// id or key answers 404; a read that fails midway breaks the transfer off,
// so the client never takes a short file for the whole.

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
    // The chunk is all sent (or empty): the next one is read.
    void NextChunk();
    void EndTask() override;
    void Drop();

    uint64_t const id;
    std::string const key;
    IWebserverGet* get = nullptr;
    TaskReadFileBuffer* read = nullptr;
    bool headSet = false;
    bool holding = false;  // the task waits for Done and Read: a chunk is being sent
    DownloadChunk chunk;
    UTaskTemplate<MessagesFileBufferGet, TaskReadFileBuffer> report;
};
