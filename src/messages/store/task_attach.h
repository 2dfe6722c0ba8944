#pragma once
// Fetches the files a post names by URL ("attach": URLs separated by
// blanks), stores each in the file store in the folder of the message, and
// writes the list of stored files into the message's "attached" column as
// "<file id>/<name>" entries separated by single blanks.
//
// Only http and https URLs with a file name (the text after the last "/" of
// the path, before any query) are fetched; the name is kept as the URL
// writes it, so it holds no blank. URLs of one server share a connection;
// a URL on another server gets a connection of its own. Each file may have
// at most maxFileSize bytes, a post at most maxUrls URLs, and the whole
// download must end within timeLimit ms; a list too long, or with a URL that
// has no usable file name, is refused before the first download. Where the
// connections may go is the address policy's to say (the instance's, refusing the server's own
// networks). The servers' certificates are checked, except for the origins
// the instance lists as test servers.
//
// Anything that fails (a URL refused, a download or a store that fails, the
// time limit, Stop) fails the whole task: the files it stored are deleted
// again and "attached" stays as it was. Nothing is retried.
//
// With a user, exactly one of TaskComplete or TaskFailed follows Start;
// without one, the task deletes itself when done.

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/task.h"
#include "http/http_client.h"
#include "http/http_url.h"
#include "runtime/timer.h"

class AddressPolicy;
class OriginList;
class IDbFiles;
class IDbFilesDel;
class IDbFilesPut;
class IDns;
class IInstanceLog;

class TaskAttach : public ITask, public UTask, public UHTTPClient, public UDatabase, public UTimer {
public:
    static constexpr uint64_t maxFileSize = 256ull * 1024 * 1024;
    static constexpr unsigned maxUrls = 20;
    static constexpr unsigned timeLimit = 300000;
    static constexpr size_t maxName = 200;
    static constexpr size_t receiveSize = 16000;

    // `attach` is copied. URLs that begin with `prefix` (may be null) are
    // skipped. `unverified` (may be null): the https origins whose
    // certificates are not checked. Everything else outlives the task.
    TaskAttach(IDatabase* database, uint64_t messageId, char const* attach, char const* prefix, IIoMux* iomux,
               ISocketProvider* tcp, ISocketProvider* tls, IInstanceLog* log, IDbFiles* files, IDns* dns,
               AddressPolicy const* policy, OriginList const* unverified);
    ~TaskAttach() override;

    void Start(UTask* user) override;
    // Ends the download early; the task fails once its connection and
    // stores have ended (never from inside this call).
    void Stop() override;

    // The file store's put and delete tasks.
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;
    void TaskProgress(ITask* task, unsigned int progress) override;

    void HTTPClientConnectComplete(IHTTPClient* client) override;
    void HTTPClientShutdown(IHTTPClient* client, http_shutdown_reason_t reason) override;
    void HTTPClientSendResult(IHTTPClient* client) override;
    void HTTPClientRecvResult(IHTTPClient* client, unsigned char* buffer, size_t len, bool transferComplete) override;
    void HTTPClientRecvCanceled(IHTTPClient* client, unsigned char* buffer) override;
    void HTTPClientRequestComplete(IHTTPClient* client) override;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

    void TimerOnTimeout(ITimer* timer) override;

private:
    enum Phase {
        IDLE,
        CONNECTING,  // to the server of the current URL
        SWITCHING,   // the connection to the previous server ends first
        FETCHING,    // the request runs and the put stores what arrives
        CLOSING,     // every file is stored; the connection ends
        UPDATING,    // "attached" is written
        CLEANING,    // after a failure: the stored files are deleted
        FINISHED,
    };

    unsigned Self() const;
    void Next();
    bool TakeUrl(std::string& url);
    bool ListUsable();
    bool Accept(std::string const& text);
    void Connect();
    void Request();
    void Stored();
    void Fail(char const* why);
    void Update();
    void Clean();
    void Finish(bool ok);

    IDatabase* const database;
    uint64_t const messageId;
    std::string const attach;
    std::string const prefix;
    IIoMux* const iomux;
    ISocketProvider* const tcp;
    ISocketProvider* const tls;
    IInstanceLog* const log;
    IDbFiles* const files;
    IDns* const dns;
    AddressPolicy const* const policy;
    OriginList const* const unverified;

    Phase phase = IDLE;
    size_t cursor = 0;
    HTTPUrl current;
    std::string currentText;
    std::string name;
    IHTTPClient* client = nullptr;
    bool clientOnline = false;  // connected or connecting: HTTPClientShutdown will come
    HTTPUrl clientOrigin;
    IDbFilesPut* put = nullptr;
    IDbFilesDel* del = nullptr;
    bool lastWritten = false;
    std::vector<uint64_t> stored;  // file ids, for the clean-up after a failure
    std::string attached;
    bool failed = false;
    ITimer timer;
    std::vector<unsigned char> buffer;
};
