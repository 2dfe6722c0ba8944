/*
 * Implements the file storage fixture. Each operation is wrapped in an Operation that
 * StoreTest::Run drives, and the Operation becomes the storage task's user. It forwards each
 * TaskProgress to a callback, and on the final report it lets a callback read the task, deletes
 * the task and passes the outcome on. Put, Get and List build on Run with callbacks that feed
 * chunks, collect chunks or read entries. The storage itself is created and deleted inside
 * loop->Call.
 */
#include "dbfiles_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "dbfiles/db_files_provider.h"

DbFilesLog::DbFilesLog()
{
    // Storage and database logging are on only when MESSAGES_TEST_LOG is set in the environment.
    if (getenv("MESSAGES_TEST_LOG")) logFlags = LOG_DBFILES | LOG_DATABASE;
}

namespace {

// Stands for the storage's task towards TestLoop::Run: starts it with itself
// as the task's user and passes its one report on.
class Operation : public ITask, public UTask {
public:
    Operation(std::function<ITask*(UTask*)> make, std::function<void(ITask*)> progress,
              std::function<void(ITask*)> report)
        : make(std::move(make)), progress(std::move(progress)), report(std::move(report))
    {
    }
    void Start(UTask* user) override
    {
        this->user = user;
        // The returned task pointer is not kept, because each report hands the task back.
        make(this);
    }
    void TaskComplete(ITask* task) override
    {
        // The report callback reads the task before it is deleted, and only then does this
        // Operation report, so any result the callback stored is already set.
        End(task);
        Complete();
    }
    void TaskFailed(ITask* task) override
    {
        End(task);
        Failed();
    }
    void TaskProgress(ITask* task, unsigned) override
    {
        // Progress is expected only when a callback was given; otherwise it counts as a test
        // failure.
        if (progress)
            progress(task);
        else
            ADD_FAILURE() << "unexpected TaskProgress";
    }

private:
    void End(ITask* task)
    {
        if (report) report(task);
        delete task;
    }

    std::function<ITask*(UTask*)> make;
    std::function<void(ITask*)> progress;
    std::function<void(ITask*)> report;
};

}  // namespace

bool ReadEntry(IDbFilesEntry* entry, Entry& e)
{
    char const* name = nullptr;
    if (!entry->Get(e.id, name, e.size, e.isFolder, &e.created, &e.modified)) return false;
    // The name is copied into the Entry right away.
    e.name = name;
    e.incomplete = entry->Incomplete();
    return true;
}

void DbFilesTest::SetUp()
{
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    provider.reset(CreateDbFilesProvider());
    ASSERT_TRUE(StartFiles());
}

void DbFilesTest::TearDown()
{
    // The storage is deleted on the loop, and only when a loop exists.
    if (loop) loop->Call([this] { delete files; });
    files = nullptr;
    StoreTest::TearDown();
}

bool DbFilesTest::StartFiles()
{
    // Deleting the old storage first lets a test restart with a fresh one; on the first start
    // `files` is still null, and deleting null does nothing.
    loop->Call([this] {
        delete files;
        files = provider->CreateDbFiles(loop->IoMux(), &log);
    });
    return Run([this](UTask* user) { return files->Start(user, Database(), Folder()); });
}

bool DbFilesTest::Run(std::function<ITask*(UTask*)> make, std::function<void(ITask*)> progress,
                      std::function<void(ITask*)> report)
{
    Operation operation(std::move(make), std::move(progress), std::move(report));
    return StoreTest::Run(operation);
}

unsigned long long DbFilesTest::Put(char const* name, unsigned long long folder, std::vector<std::string> const& chunks)
{
    // `next` indexes the chunk that the following TaskProgress writes.
    size_t next = 0;
    unsigned long long id = 0;
    bool done = Run([&](UTask* user) { return files->Put(user, name, folder, false); },
                    [&](ITask* task) {
                        IDbFilesPut* put = static_cast<IDbFilesPut*>(task);
                        // With no chunks, one empty Write marks the end. Otherwise the last
                        // chunk's Write passes true, after which a further TaskProgress fails the
                        // test.
                        if (chunks.empty()) return put->Write(nullptr, 0, true);
                        ASSERT_LT(next, chunks.size()) << "TaskProgress after the last chunk";
                        std::string const& chunk = chunks[next++];
                        put->Write(reinterpret_cast<unsigned char const*>(chunk.data()), chunk.size(),
                                   next == chunks.size());
                    },
                    [&](ITask* task) { id = static_cast<IDbFilesPut*>(task)->Get(); });
    // A failed put returns 0 whatever the report did.
    return done ? id : 0;
}

std::vector<std::string> DbFilesTest::Get(unsigned long long id, unsigned int offset, bool* completed)
{
    std::vector<std::string> chunks;
    bool done = Run([&](UTask* user) { return files->Get(user, id, offset, true); },
                    [&](ITask* task) {
                        IDbFilesGet* get = static_cast<IDbFilesGet*>(task);
                        unsigned char const* data;
                        unsigned int len;
                        get->Get(data, len);
                        chunks.emplace_back(reinterpret_cast<char const*>(data), len);
                        // The chunk has already been copied out before Read asks for more.
                        get->Read(false);
                    });
    // `completed` tells whether the get completed, and the chunks gathered so far are returned
    // either way.
    if (completed) *completed = done;
    return chunks;
}

std::string DbFilesTest::Content(unsigned long long id, unsigned int offset)
{
    std::string content;
    for (std::string const& chunk : Get(id, offset)) content += chunk;
    return content;
}

std::vector<Entry> DbFilesTest::List(unsigned long long folder, unsigned long long limit)
{
    std::vector<Entry> entries;
    // Row by row one entry per TaskProgress, with a limit all of them in the report.
    auto read = [&](ITask* task) {
        IDbFilesList* list = static_cast<IDbFilesList*>(task);
        Entry entry;
        // With limit 0, `more = limit && ...` ends the loop after one entry; with a limit, it
        // reads until ReadEntry finds no entry.
        for (bool more = ReadEntry(list, entry); more; more = limit && ReadEntry(list, entry)) {
            entries.push_back(entry);
            list->Next();
        }
    };
    bool done = Run([&](UTask* user) { return files->List(user, folder, limit); },
                    limit ? std::function<void(ITask*)>() : read, limit ? read : std::function<void(ITask*)>());
    EXPECT_TRUE(done);
    // Sorting by name makes the result independent of the order in which rows arrive.
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.name < b.name; });
    return entries;
}

unsigned long long DbFilesTest::AddMessage()
{
    // The static counter gives each call a new author address within the process.
    static unsigned authors;
    std::string author = std::to_string(AddUser(("author" + std::to_string(++authors) + "@example.com").c_str()));
    std::string discussion = Value("INSERT INTO discussions (topic) VALUES (" + author + ") RETURNING id");
    // Each message gets a discussion of its own, whose topic is the author's id.
    return std::stoull(
        Value("INSERT INTO messages (adds_to, author, text) VALUES (" + discussion + ", " + author + ", 'files') RETURNING id"));
}
