#include "messages/store/task_attach.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbfiles/db_files.h"
#include "runtime/instance_log.h"

#define ATTACH_LOG(format, ...) \
    log->Log(LOG_HTTP_CLIENT, "TaskAttach(%08x)::" format, Self(), ##__VA_ARGS__)

namespace {

// The file name of a URL's resource: the text after the last "/" of its
// path, empty when there is none.
std::string FileName(std::string const& resource)
{
    std::string path = resource.substr(0, resource.find_first_of("?;"));
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

TaskAttach::TaskAttach(IDatabase* database, uint64_t messageId, char const* attach, char const* prefix,
                       IIoMux* iomux, ISocketProvider* tcp, ISocketProvider* tls, IInstanceLog* log, IDbFiles* files,
                       IDns* dns, AddressPolicy const* policy, OriginList const* unverified)
    : database(database),
      messageId(messageId),
      attach(attach ? attach : ""),
      prefix(prefix ? prefix : ""),
      iomux(iomux),
      tcp(tcp),
      tls(tls),
      log(log),
      files(files),
      dns(dns),
      policy(policy),
      unverified(unverified),
      timer(iomux, this),
      buffer(receiveSize)
{
}

TaskAttach::~TaskAttach()
{
    delete client;
    delete put;
    delete del;
}

unsigned TaskAttach::Self() const
{
    return unsigned(reinterpret_cast<uintptr_t>(this));
}

void TaskAttach::Start(UTask* user)
{
    this->user = user;
    ATTACH_LOG("Start message:%llu", (unsigned long long)messageId);
    timer.Start(timeLimit);
    // Judged before the first download, so that a list too long, or a URL
    // whose file could not be stored, costs no transfer.
    if (!ListUsable()) return;
    Next();
}

void TaskAttach::Stop()
{
    stop = true;
    if (phase == UPDATING || phase == CLEANING || phase == FINISHED) return;  // ending anyway
    Fail("Stop");
}

// The next URL, over the connection of its server.
void TaskAttach::Next()
{
    std::string text;
    if (!TakeUrl(text)) {
        phase = CLOSING;
        if (clientOnline)
            client->Shutdown();
        else
            Update();
        return;
    }
    if (!Accept(text)) return;
    if (clientOnline && clientOrigin.SameOrigin(current)) {
        Request();
    } else if (clientOnline) {
        phase = SWITCHING;
        client->Shutdown();
    } else {
        Connect();
    }
}

// The next URL of the list that is not skipped; false at the end.
bool TaskAttach::TakeUrl(std::string& url)
{
    for (;;) {
        cursor = attach.find_first_not_of(' ', cursor);
        if (cursor == std::string::npos) return false;
        size_t end = attach.find(' ', cursor);
        if (end == std::string::npos) end = attach.size();
        url = attach.substr(cursor, end - cursor);
        cursor = end;
        if (prefix.empty() || url.compare(0, prefix.size(), prefix) != 0) return true;
    }
}

// Every URL of the list that is not skipped: at most maxUrls of them, each
// with a file name that can be stored. Fails the task otherwise.
bool TaskAttach::ListUsable()
{
    unsigned count = 0;
    std::string url;
    bool usable = true;
    while (usable && TakeUrl(url)) {
        if (++count > maxUrls) {
            Fail("Start too many URLs");
            usable = false;
        } else {
            usable = Accept(url);
        }
    }
    cursor = 0;
    return usable;
}

bool TaskAttach::Accept(std::string const& text)
{
    currentText = text;
    name = current.Parse(text.c_str()) ? FileName(current.resource) : std::string();
    if (name.empty() || name == "." || name == ".." || name.size() > maxName) {
        ATTACH_LOG("Accept URL %s refused", HTTPUrl::Masked(text.c_str()).c_str());
        Fail(nullptr);
        return false;
    }
    return true;
}

void TaskAttach::Connect()
{
    if (!client) {
        client = IHTTPClient::Create(iomux, tcp, tls, dns, this, log);
        client->SetMaxResponseSize(maxFileSize);
        client->SetAddressPolicy(policy);
        client->SetUnverifiedOrigins(unverified);
    }
    phase = CONNECTING;
    clientOnline = true;
    clientOrigin = current;
    client->Connect(currentText.c_str(), nullptr, nullptr, HTTP_AUTH_ALL);
}

void TaskAttach::HTTPClientConnectComplete(IHTTPClient*)
{
    if (phase == CONNECTING) Request();
}

void TaskAttach::Request()
{
    phase = FETCHING;
    lastWritten = false;
    client->SetRequestType(HTTP_GET, current.resource.c_str(), 0, "text/xml; charset=utf-8");
    client->Send(nullptr, 0, true);
    put = files->Put(this, name.c_str(), messageId, false);
}

// The put waits for the next piece.
void TaskAttach::TaskProgress(ITask* task, unsigned int)
{
    if (task != put || failed) return;
    uint64_t id = put->Get();
    if (id && std::find(stored.begin(), stored.end(), id) == stored.end()) stored.push_back(id);
    if (!lastWritten) client->Recv(buffer.data(), buffer.size(), true);
}

void TaskAttach::HTTPClientRecvResult(IHTTPClient*, unsigned char* data, size_t len, bool transferComplete)
{
    if (!put) return;
    lastWritten = transferComplete;
    put->Write(data, unsigned(len), transferComplete);
}

void TaskAttach::HTTPClientRecvCanceled(IHTTPClient*, unsigned char*) {}

void TaskAttach::HTTPClientSendResult(IHTTPClient*) {}

void TaskAttach::HTTPClientRequestComplete(IHTTPClient*) {}

void TaskAttach::TaskComplete(ITask* task)
{
    if (task == del) {
        delete del;
        del = nullptr;
        Clean();
        return;
    }
    if (task != put) return;
    uint64_t id = put->Get();
    if (id && std::find(stored.begin(), stored.end(), id) == stored.end()) stored.push_back(id);
    if (failed || !lastWritten) {
        // Stopped: what it holds is cut short.
        delete put;
        put = nullptr;
        if (!failed) Fail("TaskComplete file cut short");
        else if (!clientOnline) Clean();
        return;
    }
    Stored();
}

// One more file in the folder of the message.
void TaskAttach::Stored()
{
    char entry[256];
    snprintf(entry, sizeof(entry), "%llu/%s", (unsigned long long)put->Get(), name.c_str());
    ATTACH_LOG("Stored %s", entry);
    if (!attached.empty()) attached += ' ';
    attached += entry;
    delete put;
    put = nullptr;
    Next();
}

void TaskAttach::TaskFailed(ITask* task)
{
    if (task == del) {
        delete del;
        del = nullptr;
        Clean();  // the rest goes all the same
        return;
    }
    if (task != put) return;
    delete put;
    put = nullptr;
    if (!failed) {
        Fail("TaskFailed file store");
    } else if (!clientOnline) {
        Clean();
    }
}

void TaskAttach::HTTPClientShutdown(IHTTPClient*, http_shutdown_reason_t reason)
{
    clientOnline = false;
    if (phase == SWITCHING && !failed) {
        Connect();
    } else if (phase == CLOSING && !failed) {
        Update();
    } else if (!failed) {
        ATTACH_LOG("HTTPClientShutdown %s for %s", HTTPShutdownReasonName(reason),
                   HTTPUrl::Masked(currentText.c_str()).c_str());
        Fail(nullptr);
    } else if (put) {
        put->Stop();  // its report goes on with the clean-up
    } else {
        Clean();
    }
}

// Ends what runs; the clean-up follows when the connection and the put have ended.
void TaskAttach::Fail(char const* why)
{
    if (failed) return;
    failed = true;
    if (why) ATTACH_LOG("%s", why);
    if (clientOnline) {
        client->Shutdown();
    } else if (put) {
        put->Stop();
    } else if (phase == IDLE || phase == CONNECTING || phase == SWITCHING || phase == FETCHING ||
               phase == CLOSING) {
        // Nothing runs: the clean-up starts from the loop, never inside Start or Stop.
        phase = CLEANING;
        timer.Start(0);
    } else {
        Clean();
    }
}

void TaskAttach::TimerOnTimeout(ITimer*)
{
    if (phase == CLEANING) {
        Clean();
        return;
    }
    ATTACH_LOG("TimerOnTimeout the download took longer than %u ms", timeLimit);
    Fail(nullptr);
}

void TaskAttach::Update()
{
    timer.Cancel();
    phase = UPDATING;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "UPDATE messages SET attached=%s WHERE id=%llu", attached.c_str(),
                      (unsigned long long)messageId);
}

void TaskAttach::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    delete dataset;
    Finish(true);
}

void TaskAttach::DatabaseError(IDatabase*, db_error_t)
{
    ATTACH_LOG("DatabaseError writing attached");
    failed = true;
    Clean();
}

// Deletes the stored files one by one, then fails.
void TaskAttach::Clean()
{
    phase = CLEANING;
    timer.Cancel();
    if (stored.empty()) {
        Finish(false);
        return;
    }
    uint64_t id = stored.back();
    stored.pop_back();
    del = files->Del(this, id);
}

void TaskAttach::Finish(bool ok)
{
    phase = FINISHED;
    timer.Cancel();
    ATTACH_LOG("Finish %s", ok ? "attached" : "failed");
    if (!user) {
        delete this;
    } else if (ok) {
        Complete();
    } else {
        Failed();
    }
}
