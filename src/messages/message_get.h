#pragma once
// Downloads an attachment: GET "files/<file id>/<name>?session=...&key=..."
// (with "usersession=..." the key is that user session's). The file is served
// only when its message may be read through that URL (MayReadAttachment) and
// its write ran to its end; otherwise 404. The body goes out one send in
// flight at a time, the next chunk read meanwhile (DownloadChunk), as a
// download named by the URL's file name (the header
// field's value is made safe by the link). A read that fails midway breaks
// the transfer off, so the client never takes a short file for the whole.

#include <cstdint>
#include <string>

#include "db/task.h"
#include "messages/download_chunk.h"
#include "messages/http_api_request.h"
#include "webserver/get.h"

class IDbFilesGet;
class TaskReadFileMessage;

class MessageGet : public UWebserverGet, public HttpApiRequest {
public:
    MessageGet(Messages* instance, uint64_t session, uint64_t usersession, uint64_t key, uint64_t fileId,
               std::string fileName);

    void WebserverGetRequestAcceptComplete(IWebserverGet* get) override;
    void WebserverGetSendResult(IWebserverGet* get) override;
    void WebserverGetCloseComplete(IWebserverGet* get) override;

private:
    void FileRead(TaskReadFileMessage* read);
    void ChunkRead(IDbFilesGet* reading, unsigned progress);
    void ReadDone(IDbFilesGet* reading);
    // Sends on; once the chunk is all sent, the next one is read.
    void Pump();
    void EndTask() override;

    uint64_t const session;
    uint64_t const usersession;
    uint64_t const key;
    uint64_t const fileId;
    std::string const fileName;
    IWebserverGet* get = nullptr;
    IDbFilesGet* reading = nullptr;  // while the read runs
    bool broken = false;             // the read failed: cancel once the send in flight is confirmed
    DownloadChunk chunk;
    UTaskTemplate<MessageGet, TaskReadFileMessage> readReport;
    UTaskTemplate<MessageGet, IDbFilesGet> getReport;
};
