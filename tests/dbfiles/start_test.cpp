// The start of the file storage: the two tables in either mode, content stored
// uncompressed, and the repair of files whose write never ended.

#include <gtest/gtest.h>

#include <string>

#include "db/postgresql_provider.h"
#include "dbfiles/db_files_provider.h"
#include "dbfiles_fixture.h"
#include "runtime/iomux.h"
#include "support/stderr_debug.h"

namespace {

// The caller appends a quoted table name. The query gives that table's column names comma-joined
// in declared order, so the expectations also check the order of the columns.
std::string const columnsQuery =
    "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name=";

class StartTest : public DbFilesTest {};
// The tree fixture starts the storage in folder-tree mode, whose files rows reference files
// itself.
class TreeStartTest : public DbFilesTreeTest {};

TEST_F(StartTest, CreatesTheTablesOfAppMode)
{
    EXPECT_EQ("id,name,size,created,modified,folder,incomplete", Value(columnsQuery + "'files'"));
    EXPECT_EQ("id,data,file", Value(columnsQuery + "'files_data'"));
    EXPECT_EQ("index_files_data_file,index_files_folder,index_files_name",
              Value("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename IN "
                    "('files', 'files_data') AND indexname LIKE 'index_%'"));
    // In PostgreSQL, attstorage 'e' is EXTERNAL storage: kept out of line and never compressed.
    EXPECT_EQ("e", Value("SELECT attstorage FROM pg_attribute WHERE attrelid='files_data'::regclass AND "
                         "attname='data'"));
    // In app mode the owner reference of files points at messages.
    EXPECT_EQ("messages", Value("SELECT confrelid::regclass::text FROM pg_constraint WHERE "
                                "conrelid='files'::regclass AND contype='f'"));
    EXPECT_EQ("0", Count("files")) << "no root outside folder-tree mode";
}

TEST_F(TreeStartTest, CreatesTheTablesOfFolderTreeMode)
{
    // Folder-tree mode adds is_folder between folder and incomplete.
    EXPECT_EQ("id,name,size,created,modified,folder,is_folder,incomplete", Value(columnsQuery + "'files'"));
    // The files_folder_name constraint exists exactly once.
    EXPECT_EQ("1", Count("pg_constraint WHERE conname='files_folder_name'"));
    EXPECT_EQ("files", Value("SELECT confrelid::regclass::text FROM pg_constraint WHERE "
                             "conrelid='files'::regclass AND contype='f'"));
}

// Files left at size -1 get the size of the content present and are marked;
// the mark shows in lists until the file is written again in full.
TEST_F(StartTest, RepairsFilesWhoseWriteNeverEnded)
{
    unsigned long long message = AddMessage();
    std::string const folder = std::to_string(message);
    unsigned long long whole = Put("whole", message, {"abc"});
    // The row is inserted with plain SQL at size -1, the state a write that never ended leaves
    // behind.
    std::string broken = Value("INSERT INTO files (name, size, folder) VALUES ('broken', -1, " + folder + ") RETURNING id");
    // Two content rows of 10 and 5 bytes, so a repair that sums the content present should give
    // 15.
    Query("INSERT INTO files_data (data, file) VALUES ('\\x00010203040506070809', " + broken +
          "), ('\\x0001020304', " + broken + ")");
    // A file at -1 with no content at all.
    std::string empty = Value("INSERT INTO files (name, size, folder) VALUES ('empty', -1, " + folder + ") RETURNING id");

    // A new start performs the repair.
    ASSERT_TRUE(StartFiles());
    EXPECT_EQ((Rows{{"15", "t"}}), Query("SELECT size, incomplete FROM files WHERE id=" + broken));
    EXPECT_EQ((Rows{{"0", "t"}}), Query("SELECT size, incomplete FROM files WHERE id=" + empty));
    // A file with a normal size is left as it was.
    EXPECT_EQ((Rows{{"3", "f"}}), Query("SELECT size, incomplete FROM files WHERE id=" + std::to_string(whole)));
    EXPECT_EQ(15u, Content(std::stoull(broken)).size()) << "what there is can be read";

    for (unsigned long long limit : {0ull, 10ull}) {
        std::vector<Entry> entries = List(message, limit);
        ASSERT_EQ(3u, entries.size());
        EXPECT_EQ("broken", entries[0].name);
        EXPECT_TRUE(entries[0].incomplete);
        EXPECT_EQ(15, entries[0].size);
        EXPECT_EQ("empty", entries[1].name);
        EXPECT_TRUE(entries[1].incomplete);
        EXPECT_EQ("whole", entries[2].name);
        EXPECT_FALSE(entries[2].incomplete);
    }
}

TEST_F(TreeStartTest, ARepairedFileStaysMarkedUntilWrittenAgain)
{
    // Folder 1 is the root that a folder-tree start creates.
    std::string broken = Value("INSERT INTO files (name, size, folder, is_folder) VALUES ('broken', -1, 1, false) "
                               "RETURNING id");
    // One content row of 2 bytes.
    Query("INSERT INTO files_data (data, file) VALUES ('\\x0102', " + broken + ")");
    ASSERT_TRUE(StartFiles());

    Entry entry;
    auto lookup = [&] {
        // Resets the entry, so values from an earlier lookup cannot pass the checks.
        entry = Entry{};
        return Run([&](UTask* user) { return files->PathInfo(user, "/broken"); }, nullptr,
                   [&](ITask* task) { ReadEntry(static_cast<IDbFilesPathInfo*>(task), entry); });
    };
    ASSERT_TRUE(lookup());
    EXPECT_TRUE(entry.incomplete);
    EXPECT_EQ(2, entry.size);

    // A put of the same name in the same folder reuses the file's id.
    EXPECT_EQ(std::stoull(broken), Put("broken", 1, {"whole again"}));
    ASSERT_TRUE(lookup());
    EXPECT_FALSE(entry.incomplete);
    // "whole again" is 11 bytes, and the mark is cleared.
    EXPECT_EQ(11, entry.size);
    EXPECT_EQ("whole again", Content(entry.id));
}

TEST_F(StartTest, StartsAgainOnItsOwnTables)
{
    unsigned long long id = Put("kept", AddMessage(), {"content"});
    ASSERT_TRUE(StartFiles());
    // Starting twice on existing tables keeps the stored content.
    ASSERT_TRUE(StartFiles());
    EXPECT_EQ("content", Content(id));
}

// CreateDatabase needs a database user; this one ignores errors because the test only has to reach
// Start.
class Owner : public UDatabase {
public:
    void DatabaseError(IDatabase*, db_error_t) override {}
};

// The owner's reference must go with its row, or the files would be left behind.
TEST(StartDeathTest, AnOwnerReferenceWithoutCascadeIsAProgrammingError)
{
    // EXPECT_DEATH runs the block in a child process. LogToStderr sends the assertion text to
    // stderr, where it is matched.
    EXPECT_DEATH(
        {
            LogToStderr();
            IIoMux* iomux = IIoMux::Create(true, 0);
            Owner owner;
            DbFilesLog log;
            IDatabase* database = CreatePostgreSQLDatabaseProvider()->CreateDatabase(iomux, &owner, &log);
            CreateDbFilesProvider()->CreateDbFiles(iomux, &log)->Start(nullptr, database, "BIGINT REFERENCES messages(id)");
        },
        "ASSERT: TaskDbFilesStart::TaskDbFilesStart folder must contain the ON DELETE CASCADE definition");
}

}  // namespace
