#pragma once
// The file storage against a real server, on the store's test loop: each
// operation is started on the loop, the test waits for its report, and the
// task is deleted in its report, as an owner does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbfiles/db_files.h"
#include "runtime/instance_log.h"
#include "store_fixture.h"

// The reference of the app's files to their message.
inline char const* const messageFolder = "BIGINT REFERENCES messages(id) ON DELETE CASCADE";

class DbFilesLog : public IInstanceLog {
public:
    DbFilesLog();
    char const* GetAppName() const override { return "messages"; }
    char const* GetAppDomain() const override { return "dbfiles"; }
};

// One entry as a list or a path lookup gives it.
struct Entry {
    unsigned long long id;
    std::string name;
    long long size;
    bool isFolder;
    bool incomplete;
    long long created;
    long long modified;
};

class DbFilesTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The mode: the owner folder definition, or null for folder-tree mode.
    virtual char const* Folder() const { return messageFolder; }

    // A new storage on the loop (the one before is deleted) and its start; true when it completed.
    bool StartFiles();
    // Starts the task that `make` creates with the given user, waits for its
    // report and deletes the task in it, after `report` has read it. True when
    // it completed. `progress` runs on the loop for each TaskProgress.
    bool Run(std::function<ITask*(UTask*)> make, std::function<void(ITask*)> progress = nullptr,
             std::function<void(ITask*)> report = nullptr);

    // Writes a file in the given chunks (none: one empty last Write); its id, 0 when the put failed.
    unsigned long long Put(char const* name, unsigned long long folder, std::vector<std::string> const& chunks);
    // Reads a file from `offset`; the chunks delivered, in order.
    std::vector<std::string> Get(unsigned long long id, unsigned int offset, bool* completed = nullptr);
    std::string Content(unsigned long long id, unsigned int offset = 0);
    // Lists a folder; the entries by name.
    std::vector<Entry> List(unsigned long long folder, unsigned long long limit);
    // A message row to own files; its id.
    unsigned long long AddMessage();

    DbFilesLog log;
    std::unique_ptr<IDbFilesProvider> provider;
    IDbFiles* files = nullptr;
};

// A test in folder-tree mode.
class DbFilesTreeTest : public DbFilesTest {
protected:
    char const* Folder() const override { return nullptr; }
};

// Reads the current entry of a list or path lookup; false when there is none.
bool ReadEntry(IDbFilesEntry* entry, Entry& e);
