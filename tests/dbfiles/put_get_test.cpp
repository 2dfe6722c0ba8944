// Files of messages: written in chunks, read back whole or from an offset,
// and gone with their message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfiles_fixture.h"

namespace {

typedef std::vector<std::string> Chunks;

std::string const ten = "0123456789";
std::string const twenty = "abcdefghijklmnopqrst";
std::string const five = "VWXYZ";

class PutGetTest : public DbFilesTest {
protected:
    // The file of three chunks of 10, 20 and 5 bytes.
    unsigned long long ThreeChunks()
    {
        message = AddMessage();
        return Put("three.bin", message, {ten, twenty, five});
    }
    std::string Files(std::string const& where)
    {
        return Value("SELECT COUNT(*) FROM files WHERE " + where);
    }
    unsigned long long message = 0;
};

// Writes the three chunks through the file API, then checks the stored row and the per-chunk rows
// directly with SQL.
TEST_F(PutGetTest, ThreeChunksMakeAFileOf35BytesInThreeRows)
{
    unsigned long long id = ThreeChunks();
    ASSERT_NE(0u, id);
    std::string const file = std::to_string(id);
    // The size column holds the total of the chunks, 10 + 20 + 5 = 35. The folder column holds the
    // owning message. "f" is PostgreSQL's text for a false boolean, so a completed put is not
    // marked incomplete.
    EXPECT_EQ((Rows{{"three.bin", "35", std::to_string(message), "f"}}),
              Query("SELECT name, size, folder, incomplete FROM files WHERE id=" + file));
    // There is one files_data row per written chunk, in write order, so Get can return the chunks
    // exactly as they were put rather than merged.
    EXPECT_EQ((Rows{{"10"}, {"20"}, {"5"}}), Query("SELECT LENGTH(data) FROM files_data WHERE file=" + file + " ORDER BY id"));
    EXPECT_EQ((Chunks{ten, twenty, five}), Get(id, 0));
}

// An offset on a chunk boundary starts the next chunk; one inside a chunk
// skips its bytes before the offset; at or past the end nothing comes.
TEST_F(PutGetTest, ReadsFromAnOffset)
{
    // The case table below traces the rule stated above the test. For example, offset 15 lies 5
    // bytes into the second chunk (10 + 5), which gives twenty.substr(5) and then five. Offset 34
    // is the last byte of the file, which gives "Z".
    unsigned long long id = ThreeChunks();
    ASSERT_NE(0u, id);
    struct Case {
        unsigned offset;
        Chunks chunks;
    } const cases[] = {
        {1, {ten.substr(1), twenty, five}},
        {9, {ten.substr(9), twenty, five}},
        {10, {twenty, five}},
        {15, {twenty.substr(5), five}},
        {30, {five}},
        {34, {"Z"}},
        {35, {}},
        {1000, {}},
    };
    for (Case const& c : cases) {
        // completed starts false, so the check after the call shows that Get itself reported
        // completion, even when it returns no chunks.
        bool completed = false;
        EXPECT_EQ(c.chunks, Get(id, c.offset, &completed)) << "offset " << c.offset;
        EXPECT_TRUE(completed) << "offset " << c.offset;
    }
    // Content joins the chunks from an offset: from 10 it is 20 + 5 = 25 bytes, and from 15 it is
    // 15 + 5 = 20 bytes.
    EXPECT_EQ(25u, Content(id, 10).size());
    EXPECT_EQ(20u, Content(id, 15).size());
}

TEST_F(PutGetTest, AFileWithoutContentHasSizeZeroAndReadsEmpty)
{
    unsigned long long id = Put("empty", AddMessage(), {});
    ASSERT_NE(0u, id);
    EXPECT_EQ("0", Value("SELECT size FROM files WHERE id=" + std::to_string(id)));
    // An empty put leaves no content row at all, not one empty row.
    EXPECT_EQ("0", Count("files_data"));
    EXPECT_EQ(Chunks{}, Get(id, 0));
    // An id with no file also yields no chunks.
    EXPECT_EQ(Chunks{}, Get(id + 1000, 0)) << "no such file";
}

TEST_F(PutGetTest, DeletingTheMessageDeletesItsFilesAndTheirContent)
{
    unsigned long long id = ThreeChunks();
    // A file of a second message must survive. A second file of the first message shows that every
    // file of the deleted message goes, not just one.
    unsigned long long other = AddMessage();
    ASSERT_NE(0u, Put("kept", other, {"kept content"}));
    ASSERT_NE(0u, Put("second", message, {"more"}));
    // The message row is deleted with plain SQL, bypassing the file API, so the removal of files
    // and their content happens inside the database.
    Query("DELETE FROM messages WHERE id=" + std::to_string(message));
    EXPECT_EQ("0", Files("folder=" + std::to_string(message)));
    EXPECT_EQ("0", Count("files_data WHERE file=" + std::to_string(id)));
    EXPECT_EQ((Rows{{"kept"}}), Query("SELECT name FROM files"));
    // Only the content row of "kept" remains.
    EXPECT_EQ("1", Count("files_data"));
}

TEST_F(PutGetTest, APutForNoMessageFails)
{
    // 424242 matches no message row, so the owner reference rejects the insert: Put reports 0 and
    // leaves no files row.
    EXPECT_EQ(0u, Put("orphan", 424242, {"data"}));
    EXPECT_EQ("0", Count("files"));
}

// Stopped while it waits for data, a put ends the file with what was written.
TEST_F(PutGetTest, APutStoppedWhileIdleCompletesWithWhatWasWritten)
{
    unsigned long long folder = AddMessage();
    unsigned progress = 0;
    unsigned long long id = 0;
    // The first progress call writes ten bytes without ending the file. The second finds the put
    // waiting for more data and stops it.
    bool completed = Run([&](UTask* user) { return files->Put(user, "stopped", folder, false); },
                         [&](ITask* task) {
                             IDbFilesPut* put = static_cast<IDbFilesPut*>(task);
                             // The post-increment makes only the first call write, so the second
                             // call stops the put.
                             if (progress++ == 0)
                                 put->Write(reinterpret_cast<unsigned char const*>(ten.data()), ten.size(), false);
                             else
                                 put->Stop();
                         },
                         [&](ITask* task) { id = static_cast<IDbFilesPut*>(task)->Get(); });
    EXPECT_TRUE(completed);
    // Exactly two progress calls happen, the write and then the stop; stopping asks for nothing
    // more.
    EXPECT_EQ(2u, progress);
    // The stopped file keeps the 10 written bytes as its size, not -1.
    EXPECT_EQ((Rows{{"stopped", "10"}}), Query("SELECT name, size FROM files WHERE id=" + std::to_string(id)));
    EXPECT_EQ(ten, Content(id));
}

// Stopped before the file row exists, a put stores an empty file and asks for nothing.
TEST_F(PutGetTest, APutStoppedAtOnceStoresAnEmptyFile)
{
    unsigned long long folder = AddMessage();
    unsigned long long id = 0;
    EXPECT_TRUE(Run(
        [&](UTask* user) {
            IDbFilesPut* put = files->Put(user, "nothing", folder, false);
            put->Stop();
            // The task is stopped before Run sees it, and no progress callback is given, so any
            // request for data would go unanswered.
            return put;
        },
        nullptr, [&](ITask* task) { id = static_cast<IDbFilesPut*>(task)->Get(); }));
    EXPECT_EQ((Rows{{"nothing", "0"}}), Query("SELECT name, size FROM files WHERE id=" + std::to_string(id)));
}

// Stopped while a chunk is stored, that chunk is the last.
TEST_F(PutGetTest, APutStoppedWhileWritingEndsWithThatChunk)
{
    unsigned long long folder = AddMessage();
    unsigned progress = 0;
    unsigned long long id = 0;
    bool completed = Run([&](UTask* user) { return files->Put(user, "cut", folder, false); },
                         [&](ITask* task) {
                             IDbFilesPut* put = static_cast<IDbFilesPut*>(task);
                             // Counts the calls, so the check below proves that no second progress
                             // call followed the stop.
                             progress++;
                             put->Write(reinterpret_cast<unsigned char const*>(twenty.data()), twenty.size(), false);
                             // Stop comes right after Write in the same callback. The twenty bytes
                             // being stored still count, and the size below shows the file ends
                             // with them.
                             put->Stop();
                         },
                         [&](ITask* task) { id = static_cast<IDbFilesPut*>(task)->Get(); });
    EXPECT_TRUE(completed);
    EXPECT_EQ(1u, progress);
    EXPECT_EQ("20", Value("SELECT size FROM files WHERE id=" + std::to_string(id)));
}

// The reader may end early: by Read(true) or by Stop() while it has a chunk.
TEST_F(PutGetTest, AReadEndsWhenTheReaderSaysSo)
{
    unsigned long long id = ThreeChunks();
    // The same three-chunk file is read twice, once ending through Read(true) and once through
    // Stop().
    for (bool useStop : {false, true}) {
        Chunks chunks;
        bool completed = Run([&](UTask* user) { return files->Get(user, id, 0, true); },
                             [&](ITask* task) {
                                 IDbFilesGet* get = static_cast<IDbFilesGet*>(task);
                                 unsigned char const* data;
                                 unsigned int len;
                                 get->Get(data, len);
                                 // The current chunk is copied into a string before Read is called
                                 // again.
                                 chunks.emplace_back(reinterpret_cast<char const*>(data), len);
                                 if (useStop) {
                                     get->Stop();
                                     // Read(false) is still called after Stop, yet the read ends
                                     // with the first chunk.
                                     get->Read(false);
                                 }
                                 else {
                                     // Passes true once the second chunk is held, so five is never
                                     // delivered.
                                     get->Read(chunks.size() == 2);
                                 }
                             });
        EXPECT_TRUE(completed);
        // Stop ends after ten, while Read(true) ends after ten and twenty.
        EXPECT_EQ(useStop ? Chunks{ten} : (Chunks{ten, twenty}), chunks) << "stop " << useStop;
    }
}

TEST_F(PutGetTest, DeleteRemovesTheFileAndItsContent)
{
    unsigned long long id = ThreeChunks();
    // A second file of the same message shows that Del removes only the given id.
    unsigned long long kept = Put("kept", message, {"x"});
    EXPECT_TRUE(Run([&](UTask* user) { return files->Del(user, id); }));
    EXPECT_EQ((Rows{{std::to_string(kept)}}), Query("SELECT id FROM files"));
    EXPECT_EQ("0", Count("files_data WHERE file=" + std::to_string(id)));
    // Deleting an id that is already gone still completes.
    EXPECT_TRUE(Run([&](UTask* user) { return files->Del(user, id); })) << "deleting it again";
}

TEST_F(PutGetTest, MoveRenamesAndChangesTheOwner)
{
    unsigned long long id = ThreeChunks();
    unsigned long long other = AddMessage();
    EXPECT_TRUE(Run([&](UTask* user) { return files->Move(user, id, "moved.bin", other); }));
    EXPECT_EQ((Rows{{"moved.bin", std::to_string(other)}}),
              Query("SELECT name, folder FROM files WHERE id=" + std::to_string(id)));
    // There is no message 424242, so the owner reference makes the move fail.
    EXPECT_FALSE(Run([&](UTask* user) { return files->Move(user, id, "lost", 424242); })) << "no such owner";
}

// Row by row and with a limit, the entries of one owner and no others.
TEST_F(PutGetTest, ListsTheFilesOfAMessage)
{
    unsigned long long id = ThreeChunks();
    // "second" holds 2 bytes.
    unsigned long long second = Put("second", message, {"22"});
    Put("elsewhere", AddMessage(), {"x"});
    // Limit 0 and limit 10 both return all the entries of the message. The expected order puts
    // "second" before "three.bin", the order of their names.
    for (unsigned long long limit : {0ull, 10ull}) {
        std::vector<Entry> entries = List(message, limit);
        ASSERT_EQ(2u, entries.size()) << "limit " << limit;
        EXPECT_EQ(id, entries[1].id);
        EXPECT_EQ("three.bin", entries[1].name);
        EXPECT_EQ(35, entries[1].size);
        EXPECT_EQ(second, entries[0].id);
        EXPECT_EQ(2, entries[0].size);
        EXPECT_FALSE(entries[0].isFolder);
        EXPECT_FALSE(entries[0].incomplete);
        // created is filled in with a large positive value. A file that was never changed has
        // modified equal to created.
        EXPECT_GT(entries[0].created, 1600000000000LL);
        EXPECT_EQ(entries[0].created, entries[0].modified);
    }
    // A limit of 1 cuts the list to one entry.
    EXPECT_EQ(1u, List(message, 1).size());
    // A fresh message with no files lists nothing.
    EXPECT_TRUE(List(AddMessage(), 0).empty());
}

TEST_F(PutGetTest, AListStoppedRowByRowCompletes)
{
    unsigned long long folder = AddMessage();
    for (char const* name : {"a", "b", "c"}) Put(name, folder, {"x"});
    unsigned rows = 0;
    EXPECT_TRUE(Run([&](UTask* user) { return files->List(user, folder, 0); },
                    [&](ITask* task) {
                        rows++;
                        // Stopping during the first row ends the listing, yet the task still
                        // reports completion.
                        task->Stop();
                    }));
    EXPECT_EQ(1u, rows);
}

}  // namespace
