// Folder-tree mode: folders and files below the root, path lookups, one put
// per name at a time, and a replaced file that keeps none of its old content.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbfiles_fixture.h"

namespace {

// The root folder that a folder-tree start creates has id 1.
unsigned long long const root = 1;

class TreeTest : public DbFilesTreeTest {
protected:
    // Creates a folder through Put with the last argument true. It returns 0 if the completion
    // callback never ran.
    unsigned long long Folder(char const* name, unsigned long long parent)
    {
        unsigned long long id = 0;
        EXPECT_TRUE(Run([&](UTask* user) { return files->Put(user, name, parent, true); }, nullptr,
                        [&](ITask* task) { id = static_cast<IDbFilesPut*>(task)->Get(); }));
        return id;
    }

    struct Lookup {
        bool found;
        Entry entry;
        unsigned long long folder;  // as GetFailed tells
        bool isFolder;
        // The part of the path that could not be resolved.
        std::string rest;
    };
    Lookup PathInfo(char const* path)
    {
        // Zero-initialised, so the failure fields stay 0, false or empty when the path is found.
        Lookup lookup{};
        lookup.found = Run([&](UTask* user) { return files->PathInfo(user, path); }, nullptr, [&](ITask* task) {
            IDbFilesPathInfo* info = static_cast<IDbFilesPathInfo*>(task);
            // ReadEntry reports a found path. Otherwise GetFailed gives the last entry reached and
            // whether it is a folder.
            if (ReadEntry(info, lookup.entry)) return;
            char const* rest;
            info->GetFailed(lookup.folder, lookup.isFolder, rest);
            lookup.rest = rest;
        });
        return lookup;
    }
};

TEST_F(TreeTest, TheStartCreatesTheRootFolder)
{
    // The root row has id 1, an empty name, itself as folder, size 0 and is_folder true.
    EXPECT_EQ((Rows{{"1", "", "1", "0", "t"}}), Query("SELECT id, name, folder, size, is_folder FROM files"));
    // A second start must not add another root.
    ASSERT_TRUE(StartFiles()) << "a second start";
    EXPECT_EQ("1", Count("files"));
    // An empty path, one slash and two slashes all resolve to the root.
    for (char const* path : {"", "/", "//"}) {
        Lookup lookup = PathInfo(path);
        EXPECT_TRUE(lookup.found) << path;
        EXPECT_EQ(root, lookup.entry.id) << path;
        EXPECT_TRUE(lookup.entry.isFolder) << path;
    }
    // The root names itself as folder, yet it is not listed as its own child.
    EXPECT_TRUE(List(root, 0).empty()) << "the root is not its own entry";
}

TEST_F(TreeTest, PathsAreLookedUpFolderByFolder)
{
    unsigned long long docs = Folder("docs", root);
    unsigned long long deep = Folder("deep", docs);
    unsigned long long file = Put("a.txt", deep, {"hello"});
    ASSERT_NE(0u, file);

    // Leading, doubled and trailing slashes are all ignored.
    for (char const* path : {"docs/deep/a.txt", "/docs/deep/a.txt", "docs//deep/a.txt/"}) {
        Lookup lookup = PathInfo(path);
        ASSERT_TRUE(lookup.found) << path;
        EXPECT_EQ(file, lookup.entry.id);
        EXPECT_EQ("a.txt", lookup.entry.name);
        EXPECT_EQ(5, lookup.entry.size);
        EXPECT_FALSE(lookup.entry.isFolder);
    }
    Lookup folder = PathInfo("/docs/deep");
    EXPECT_TRUE(folder.found);
    EXPECT_EQ(deep, folder.entry.id);
    EXPECT_TRUE(folder.entry.isFolder);

    struct Case {
        char const* path;
        unsigned long long folder;
        bool isFolder;
        char const* rest;
    } const missing[] = {
        {"/missing", root, true, "missing"},
        {"docs/missing/x", docs, true, "missing/x"},
        {"/docs/deep/b.txt", deep, true, "b.txt"},
        {"docs/deep/a.txt/x", file, false, "x"},
        {"Docs", root, true, "Docs"},
    };
    // rest starts at the first name that was not found. For "docs/missing/x" the lookup stops at
    // docs with rest "missing/x". In "docs/deep/a.txt/x" the last entry found is a file, so folder
    // is the file's id and isFolder is false. "Docs" fails because names are matched with case.
    for (Case const& c : missing) {
        Lookup lookup = PathInfo(c.path);
        EXPECT_FALSE(lookup.found) << c.path;
        EXPECT_EQ(c.folder, lookup.folder) << c.path;
        EXPECT_EQ(c.isFolder, lookup.isFolder) << c.path;
        EXPECT_EQ(c.rest, lookup.rest) << c.path;
    }
}

TEST_F(TreeTest, ListsAFolderWithItsSubfolders)
{
    unsigned long long docs = Folder("docs", root);
    Folder("sub", docs);
    Put("a.txt", docs, {"abc"});
    Put("top.txt", root, {"x"});
    for (unsigned long long limit : {0ull, 100ull}) {
        std::vector<Entry> entries = List(docs, limit);
        // docs lists only its direct children, a.txt and sub, and not top.txt in the root.
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ("a.txt", entries[0].name);
        EXPECT_FALSE(entries[0].isFolder);
        EXPECT_EQ(3, entries[0].size);
        EXPECT_EQ("sub", entries[1].name);
        EXPECT_TRUE(entries[1].isFolder);
        // A folder has size 0.
        EXPECT_EQ(0, entries[1].size);
    }
    std::vector<Entry> top = List(root, 0);
    ASSERT_EQ(2u, top.size());
    EXPECT_EQ("docs", top[0].name);
    EXPECT_EQ("top.txt", top[1].name);
}

TEST_F(TreeTest, DeletingAFolderDeletesWhatIsBelowIt)
{
    unsigned long long docs = Folder("docs", root);
    unsigned long long sub = Folder("sub", docs);
    // The file is put as two chunks, so two content rows must go with it.
    Put("a.txt", sub, {"abc", "def"});
    Put("keep.txt", root, {"x"});
    EXPECT_TRUE(Run([&](UTask* user) { return files->Del(user, docs); }));
    // Deleting docs also removes sub and a.txt. Only the unnamed root and keep.txt remain.
    EXPECT_EQ((Rows{{""}, {"keep.txt"}}), Query("SELECT name FROM files ORDER BY name"));
    // Only keep.txt's single content row is left; both rows of a.txt are gone.
    EXPECT_EQ("1", Count("files_data"));
}

TEST_F(TreeTest, AMoveIntoATakenNameFails)
{
    unsigned long long docs = Folder("docs", root);
    unsigned long long a = Put("a.txt", docs, {"a"});
    Put("b.txt", docs, {"b"});
    // b.txt already exists in docs, so the move fails. A free name in another folder works.
    EXPECT_FALSE(Run([&](UTask* user) { return files->Move(user, a, "b.txt", docs); }));
    EXPECT_TRUE(Run([&](UTask* user) { return files->Move(user, a, "c.txt", root); }));
    EXPECT_TRUE(PathInfo("c.txt").found);
    EXPECT_FALSE(PathInfo("docs/a.txt").found);
}

// The user of a put started from within another task's callback: writes one
// chunk when asked, records the report and deletes the task.
class SidePut : public UTask {
public:
    // Writes "side" with the end flag set on its first request, so the file is a single 4-byte
    // chunk.
    void TaskProgress(ITask* task, unsigned) override
    {
        static_cast<IDbFilesPut*>(task)->Write(reinterpret_cast<unsigned char const*>("side"), 4, true);
    }
    void TaskComplete(ITask* task) override { End(task, "complete"); }
    void TaskFailed(ITask* task) override { End(task, "failed"); }

    // Appended to, so a second report would show up as a joined string.
    std::string outcome;
    // Called after the task has ended, whether it completed or failed.
    std::function<void()> then;

private:
    void End(ITask* task, char const* how)
    {
        outcome += how;
        // The side user owns the task it was given and deletes it before calling on.
        delete task;
        then();
    }
};

// While a put of a name runs, a second one of the same name and folder fails
// at once; the first is not disturbed. Another folder or name is no conflict.
TEST_F(TreeTest, OnePutPerNameAtATime)
{
    unsigned long long docs = Folder("docs", root);
    SidePut same, otherName, otherFolder;
    unsigned progress = 0;
    // Counts down the three side puts still running.
    unsigned running = 3;
    bool completed = Run([&](UTask* user) { return files->Put(user, "same.txt", docs, false); },
                         [&](ITask* task) {
                             // The first put must reach progress only once, or the side puts would
                             // start again.
                             ASSERT_EQ(1u, ++progress);
                             // The first waits for data while the others run.
                             IDbFilesPut* first = static_cast<IDbFilesPut*>(task);
                             // The first put is written and ended only after all three side puts
                             // have ended, so its name stays taken while they run.
                             auto ended = [first, &running] {
                                 if (--running == 0)
                                     first->Write(reinterpret_cast<unsigned char const*>("first"), 5, true);
                             };
                             for (SidePut* side : {&same, &otherName, &otherFolder}) side->then = ended;
                             files->Put(&same, "same.txt", docs, false);
                             files->Put(&otherName, "other.txt", docs, false);
                             // Same name, but in the root instead of docs.
                             files->Put(&otherFolder, "same.txt", root, false);
                         });
    EXPECT_TRUE(completed);
    EXPECT_EQ("failed", same.outcome);
    EXPECT_EQ("complete", otherName.outcome);
    EXPECT_EQ("complete", otherFolder.outcome);
    unsigned long long id = PathInfo("docs/same.txt").entry.id;
    EXPECT_EQ("first", Content(id));
    EXPECT_EQ("side", Content(PathInfo("same.txt").entry.id));

    // Once it has ended, the name is free again: the file is replaced.
    EXPECT_EQ(id, Put("same.txt", docs, {"second ", "version"}));
    // "second " and "version" are 7 + 7 = 14 bytes, stored as two new rows. The first version's
    // chunk is not kept.
    EXPECT_EQ("second version", Content(id));
    EXPECT_EQ("14", Value("SELECT size FROM files WHERE id=" + std::to_string(id)));
    EXPECT_EQ("2", Count("files_data WHERE file=" + std::to_string(id)));
}

// A file whose write broke off earlier in this run still has size -1 and its
// chunks: a new put of it starts from nothing instead of appending to them.
TEST_F(TreeTest, AReplacedFileKeepsNoneOfItsOldContent)
{
    unsigned long long id = Put("stale.txt", root, {"old1", "old2"});
    ASSERT_NE(0u, id);
    // Recreates a broken-off write: size -1 with the old chunks still present.
    Query("UPDATE files SET size=-1 WHERE id=" + std::to_string(id));
    // The id is kept and only "new" remains; old1 and old2 are gone.
    EXPECT_EQ(id, Put("stale.txt", root, {"new"}));
    EXPECT_EQ("new", Content(id));
    EXPECT_EQ("3", Value("SELECT size FROM files WHERE id=" + std::to_string(id)));

    // A put with no chunks replaces the content with nothing.
    EXPECT_EQ(id, Put("stale.txt", root, {}));
    EXPECT_EQ("", Content(id)) << "replaced by an empty file";
}

}  // namespace
