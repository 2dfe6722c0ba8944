// The client messages of the app, each with its task, rows, reply and
// follow-up: posts and their live updates, edits and deletions, lists and
// paging, unread counts and read marks, likes, attachments, saved filters,
// chats, groups and members, file buffers, user sessions of an app object,
// and what the login sets up.

#include <string>

#include "session_fixture.h"

namespace {

// alice's and bob's topics are readable by the users who name them as apps.
char const* const readsAlice = R"({"apps":[{"name":"alice"}]})";
// The login info that names an app object. A client that logs in with it may name other authors,
// open user sessions and manage groups, as the tests below expect; "carol", who logs in without
// it, may not.
char const* const withApp = R"({"appobj":"messages-app"})";

// Adds nothing of its own. Each test gets a running instance and a fresh database from
// SessionTest, and uses its Connect, Sql and Post.
class SessionRequestsTest : public SessionTest {};

TEST_F(SessionRequestsTest, TheLoginRecordsTheDisplayNameAndTheUsersNameInTheInstance)
{
    Client* alice = Connect("alice");
    Client* visitor = harness->Connect("dave", "", false, "other.org");
    ASSERT_TRUE(alice && visitor);
    // The display name is written before the first request is read.
    Post(alice, R"("topic":"alice","text":"x")");
    // The same display name comes back as msg.dn in list rows and live updates in later tests.
    EXPECT_EQ("User alice", Sql("SELECT dn FROM objects WHERE sip = 'alice'"));
    Post(visitor, R"("topic":"dave@other.org","text":"y")");
    EXPECT_EQ("dave@other.org", Sql("SELECT o.sip FROM messages m JOIN objects o ON o.id = m.author WHERE text = 'y'"));
}

// An ordinary user posts as himself whatever "author" says; an app object
// names the author.
TEST_F(SessionRequestsTest, ThePostsAuthorIsTheUserUnlessAnAppObjectNamesOne)
{
    Client* alice = Connect("alice");
    Client* app = Connect("messages-app", withApp);
    ASSERT_TRUE(alice && app);
    // alice is an ordinary user, so her "author":"bob" is ignored and the row's author is alice.
    // The app object's identical field is honoured.
    Post(alice, R"("author":"bob","topic":"alice","text":"from alice")");
    Post(app, R"("author":"bob","topic":"bob","text":"for bob")");
    EXPECT_EQ("alice", Sql("SELECT o.sip FROM messages m JOIN objects o ON o.id = m.author WHERE text = 'from alice'"));
    EXPECT_EQ("bob", Sql("SELECT o.sip FROM messages m JOIN objects o ON o.id = m.author WHERE text = 'for bob'"));
}

TEST_F(SessionRequestsTest, APostAnswersWithItsSessionKeyIdAndDiscussion)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", readsAlice);
    ASSERT_TRUE(alice && bob);
    // notify and tags each go to their own table. With a single post each of those tables holds
    // one row, so the Sql calls below read it without a WHERE.
    Msg first = alice->Ask(R"({"mt":"Post","src":"s","topic":"alice","text":"first","notify":["bob"],"tags":["t"]})");
    EXPECT_EQ("s", first["src"]);
    EXPECT_NE("", first["session"]);
    EXPECT_NE("", first["key"]);
    // Post returns only the id, so the discussion is read from the row. The reply below must carry
    // the same addsTo.
    std::string const discussion = Sql("SELECT adds_to FROM messages WHERE text = 'first'");
    EXPECT_EQ(discussion, first["addsTo"]);
    EXPECT_EQ("bob", Sql("SELECT o.sip FROM message_notifications n JOIN objects o ON o.id = n.object"));
    EXPECT_EQ("t", Sql("SELECT t.name FROM message_tags m JOIN tags t ON t.id = m.tag"));

    // first["id"] is spliced in unquoted, as a JSON number. The reply is posted to bob's topic,
    // yet it joins alice's discussion.
    Msg reply = bob->Ask("{\"mt\":\"Post\",\"topic\":\"bob\",\"text\":\"reply\",\"repliesTo\":" + first["id"] + "}");
    EXPECT_EQ(discussion, reply["addsTo"]) << "the reply joins the discussion of the message it answers";
    // Each client has its own session, so the session numbers differ, and so do the keys below.
    EXPECT_NE(first["session"], reply["session"]);
    // Keys: a 32-bit value shifted left by 20 bits, or-ed with another.
    EXPECT_LT(first.U64("key"), 1ULL << 52);
    EXPECT_NE(first["key"], reply["key"]);
}

TEST_F(SessionRequestsTest, AFailedOrTooLongPostIsAnsweredWithAnErrorAndStoresNothing)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // repliesTo names an id the empty database does not hold. The post fails with "error":true and
    // carries no id.
    Msg missing = alice->Ask(R"({"mt":"Post","topic":"alice","text":"lost","repliesTo":987654})");
    EXPECT_EQ("true", missing["error"]);
    EXPECT_FALSE(missing.Has("id"));
    // A control character is written as six characters: this text fits a
    // client message but would not fit any message sent back.
    std::string controls(12000, '\x01');
    Msg tooLong = alice->Ask("{\"mt\":\"Post\",\"topic\":\"alice\",\"text\":\"" + controls + "\"}");
    EXPECT_EQ("true", tooLong["error"]);
    // Counted before the short post below. Neither failed post may have left a row.
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM messages"));
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"short")"));
    // The edit uses the same over-long text. Its failure must leave the stored text untouched.
    Msg longEdit = alice->Ask("{\"mt\":\"Update\",\"id\":" + id + ",\"text\":\"" + controls + "\"}");
    EXPECT_EQ("true", longEdit["error"]);
    EXPECT_EQ("short", Sql("SELECT text FROM messages"));
    // Cleared so the list below holds only the 40000-character post plus its result.
    Sql("DELETE FROM messages");
    // Plain characters escape to themselves. Unlike the control characters, this text still fits a
    // message sent back.
    std::string plain(40000, 'x');
    Msg fits = alice->Ask("{\"mt\":\"Post\",\"topic\":\"alice\",\"text\":\"" + plain + "\"}");
    EXPECT_FALSE(fits.Has("error"));
    // Request returns the rows and then SetFilterResult, which makes two messages for one stored
    // post.
    std::vector<Msg> rows = alice->Request(R"({"mt":"SetFilter","src":"l","count":5})");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(plain, rows[0]["msg.text"]) << "a text that was stored is sent back";
}

TEST_F(SessionRequestsTest, OnlyTheAuthorEditsOrDeletes)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", readsAlice);
    ASSERT_TRUE(alice && bob);
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"draft")"));
    // bob can read alice's topic through readsAlice but is still refused. The error reply echoes
    // the request's src.
    Msg refused = bob->Ask("{\"mt\":\"Update\",\"src\":\"u\",\"id\":" + id + ",\"text\":\"bob's\"}");
    EXPECT_EQ("true", refused["error"]);
    EXPECT_EQ("u", refused["src"]);
    EXPECT_EQ("true", bob->Ask("{\"mt\":\"Delete\",\"id\":" + id + "}")["error"]);
    EXPECT_EQ("draft", Sql("SELECT text FROM messages"));

    // An edit may also replace the tags. A successful one answers with a key and no error.
    Msg updated = alice->Ask("{\"mt\":\"Update\",\"id\":" + id + ",\"text\":\"final\",\"tags\":[\"t\"]}");
    EXPECT_FALSE(updated.Has("error"));
    EXPECT_NE("", updated["key"]);
    EXPECT_EQ("final", Sql("SELECT text FROM messages"));
    Msg deleted = alice->Ask("{\"mt\":\"Delete\",\"src\":\"d\",\"id\":" + id + "}");
    EXPECT_FALSE(deleted.Has("error"));
    EXPECT_EQ("d", deleted["src"]);
    // The deletion removes the row itself, not just its text.
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM messages"));
}

TEST_F(SessionRequestsTest, ADiscussionListsItsReplies)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // Post returns the id as a number. It is turned into text to be spliced into later JSON.
    std::string const first = std::to_string(Post(alice, R"("topic":"alice","text":"first")"));
    Post(alice, R"("topic":"alice","text":"r1","repliesTo":)" + first);
    Post(alice, R"("topic":"alice","text":"r2","repliesTo":)" + first);
    std::string const discussion = Sql("SELECT adds_to FROM messages WHERE text = 'first'");
    // The discussion id comes from the database, because Post does not return addsTo.
    std::vector<Msg> rows = alice->Request("{\"mt\":\"Discussion\",\"src\":\"d\",\"count\":10,\"discussion\":" +
                                           discussion + "}");
    // Two replies and DiscussionResult. The opening message is not among the rows.
    ASSERT_EQ(3u, rows.size());
    // Newest first: r2 was posted after r1. Each row names the message it replies to and the
    // author's display name.
    EXPECT_EQ("r2", rows[0]["msg.text"]);
    EXPECT_EQ("r1", rows[1]["msg.text"]);
    EXPECT_EQ(first, rows[0]["msg.repliesTo"]);
    EXPECT_EQ("User alice", rows[0]["msg.dn"]);
    EXPECT_EQ("d", rows[1]["src"]);
    EXPECT_EQ("DiscussionResult", rows[2].Mt());
}

// A first page is marked "initial"; the next page goes on after the last
// discussion shown, with the list's registered filter.
TEST_F(SessionRequestsTest, ListsArePagedWithTheirFilter)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // Three tagged posts, each starting a discussion of its own, in the order one, two, three. The
    // untagged post is left out by the filter below.
    for (char const* text : {"one", "two", "three"}) Post(alice, std::string(R"("topic":"alice","tags":["t"],"text":")") + text + "\"");
    Post(alice, R"("topic":"alice","text":"untagged")");
    std::vector<Msg> page =
        alice->Request(R"({"mt":"SetFilter","src":"L","count":2,"read":true,"filter":{"tags":["t"]}})");
    ASSERT_EQ(3u, page.size());
    EXPECT_EQ("three", page[0]["msg.text"]);
    EXPECT_EQ("two", page[1]["msg.text"]);
    EXPECT_EQ("true", page[0]["initial"]);
    EXPECT_EQ("0", page[0]["msg.unread"]);
    // The last row's rtimestamp and addsTo form the cursor. src "L" reuses the tag filter
    // registered by SetFilter.
    std::vector<Msg> more = alice->Request("{\"mt\":\"GetMore\",\"src\":\"L\",\"count\":2,\"timestamp\":" +
                                           page[1]["msg.rtimestamp"] + ",\"id\":" + page[1]["msg.addsTo"] + "}");
    // Only "one" is left of the tagged discussions, followed by GetMoreResult.
    ASSERT_EQ(2u, more.size());
    EXPECT_EQ("one", more[0]["msg.text"]);
    EXPECT_FALSE(more[0].Has("initial"));
    EXPECT_EQ("GetMoreResult", more[1].Mt());
    // Without a list of that src the read is not filtered (beyond the scope).
    EXPECT_EQ(5u, alice->Request(R"({"mt":"GetMore","src":"none","count":10})").size());
}

// The post's own list does not get the post back; the poster's other lists
// and the other sessions do, with the author's display name.
TEST_F(SessionRequestsTest, APostGoesLiveToEveryMatchingListButTheOneItWasMadeFrom)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", readsAlice);
    ASSERT_TRUE(alice && bob);
    // Two lists, L and M, in one session. No message exists yet, so each Request gets only its
    // result.
    alice->Request(R"({"mt":"SetFilter","src":"L","count":1})");
    alice->Request(R"({"mt":"SetFilter","src":"M","count":1})");
    // Another session's list of the same src is another list.
    bob->Request(R"({"mt":"SetFilter","src":"L","count":1})");
    // filterSrc names the list the post was made from. That list is skipped, so of alice's lists
    // only M hears of it.
    Post(alice, R"("topic":"alice","text":"from L","filterSrc":"L")");
    Msg add = alice->Next();
    EXPECT_EQ("M", add["src"]);
    EXPECT_EQ("from L", add["msg.text"]);
    // bob's "L" belongs to another session, so filterSrc does not exclude it. The update carries
    // author, topic, display name, id and addsTo.
    Msg forBob = bob->Next();
    EXPECT_EQ("L", forBob["src"]);
    EXPECT_EQ("true", forBob["update"]);
    EXPECT_EQ("alice", forBob["msg.author"]);
    EXPECT_EQ("alice", forBob["msg.topic"]);
    EXPECT_EQ("User alice", forBob["msg.dn"]);
    EXPECT_EQ(Sql("SELECT id FROM messages"), forBob["msg.id"]);
    EXPECT_EQ(Sql("SELECT adds_to FROM messages"), forBob["msg.addsTo"]);
    // Had "L" been sent the first post, it would come before this one's.
    Post(alice, R"("topic":"alice","text":"from M","filterSrc":"M")");
    add = alice->Next();
    EXPECT_EQ("L", add["src"]);
    EXPECT_EQ("from M", add["msg.text"]);
    EXPECT_TRUE(alice->Idle());
}

// An author without a display name: the update carries none.
TEST_F(SessionRequestsTest, AnUpdateOfAnAuthorWithoutDisplayNameHasNone)
{
    Client* app = Connect("messages-app", withApp);
    Client* bob = Connect("bob", readsAlice);
    ASSERT_TRUE(app && bob);
    bob->Request(R"({"mt":"SetFilter","src":"all","count":1})");
    // The app object names "zed", who never logged in and has no display name. The update leaves
    // msg.dn out rather than sending it empty.
    Post(app, R"("author":"zed","topic":"alice","text":"by zed")");
    Msg add = bob->Next();
    EXPECT_EQ("zed", add["msg.author"]);
    EXPECT_FALSE(add.Has("msg.dn"));
}

// A like goes to the liked lists only, once per user, as the message is stored.
TEST_F(SessionRequestsTest, LikesGoLiveToLikedListsWithTheStoredMessage)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", readsAlice);
    ASSERT_TRUE(alice && bob);
    // "liked" shows only liked messages and "all" every readable one. The post itself reaches only
    // "all".
    bob->Request(R"({"mt":"SetFilter","src":"liked","liked":true,"count":1})");
    bob->Request(R"({"mt":"SetFilter","src":"all","count":1})");
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"stored text")"));
    EXPECT_EQ("all", bob->Next()["src"]);
    // The Like's text and author are ignored. The update carries the stored text and the stored
    // author.
    Msg like = alice->Ask("{\"mt\":\"Like\",\"src\":\"k\",\"id\":" + id + ",\"text\":\"forged\",\"author\":\"x\"}");
    EXPECT_EQ(id, like["id"]);
    Msg liked = bob->Next();
    EXPECT_EQ("liked", liked["src"]);
    EXPECT_EQ("stored text", liked["msg.text"]);
    EXPECT_EQ("alice", liked["msg.author"]);
    // A second like stores nothing and sends nothing.
    EXPECT_EQ(id, alice->Ask("{\"mt\":\"Like\",\"id\":" + id + "}")["id"]);
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM message_likes"));
    // A fresh post serves as a marker. Had a second like update been sent, it would be bob's next
    // message instead of "next".
    Post(alice, R"("topic":"alice","text":"next")");
    EXPECT_EQ("next", bob->Next()["msg.text"]) << "no second like update came before";
    // UnLike answers with a reply carrying its src and removes the single like row.
    EXPECT_TRUE(alice->Ask("{\"mt\":\"UnLike\",\"src\":\"n\",\"id\":" + id + "}").Has("src"));
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM message_likes"));
}

TEST_F(SessionRequestsTest, AMessageWith150LikesListsTheFirst100)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"popular")"));
    // Adds 150 objects, fan1 to fan150. Each like's time is 1000 plus the liker's object id, so
    // the like times rise with the insertion order.
    Sql("INSERT INTO objects (sip) SELECT 'fan' || i FROM generate_series(1, 150) i");
    Sql("INSERT INTO message_likes (message, object, time) SELECT " + id +
        ", id, 1000 + id FROM objects WHERE sip LIKE 'fan%'");
    std::vector<Msg> rows = alice->Request("{\"mt\":\"Likes\",\"src\":\"x\",\"id\":" + id + "}");
    // 100 Like rows and LikesResult. fan101 to fan150 are left out, and the earliest like, fan1's,
    // comes first.
    ASSERT_EQ(101u, rows.size());
    EXPECT_EQ("Like", rows[0].Mt());
    EXPECT_EQ("fan1", rows[0]["sip"]);
    EXPECT_EQ(id, rows[0]["id"]);
    EXPECT_EQ("x", rows[0]["src"]);
    EXPECT_EQ("fan100", rows[99]["sip"]);
    EXPECT_EQ("LikesResult", rows[100].Mt());
}

// A post counts as unread for the readers' unread filters, not for the
// author's; a read mark counts down for the reader's filters only.
TEST_F(SessionRequestsTest, UnreadCountsAndTheirLiveChanges)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob", readsAlice);
    Client* carol = Connect("carol", readsAlice);
    ASSERT_TRUE(alice && bob && carol);
    std::string const id = std::to_string(Post(alice, R"("topic":"alice","text":"one")"));
    // bob's filter on alice's topic counts the post as unread: 1. alice's empty filter counts 0,
    // because she is the author.
    Msg count = bob->Ask(R"({"mt":"SetUnreadFilter","src":"u","filter":{"topics":["alice"]}})");
    EXPECT_EQ("1", count["count"]);
    EXPECT_EQ("0", alice->Ask(R"({"mt":"SetUnreadFilter","src":"a","filter":{}})")["count"]);
    // carol's reply is not checked. Her filter only needs to be registered so that she receives
    // live SetUnread messages.
    carol->Ask(R"({"mt":"SetUnreadFilter","src":"c","filter":{}})");

    // The second post raises bob's and carol's counts live. alice, its author, gets nothing.
    Post(alice, R"("topic":"alice","text":"two")");
    Msg unread = bob->Next();
    EXPECT_EQ("SetUnread", unread.Mt());
    EXPECT_EQ("u", unread["src"]);
    EXPECT_EQ("SetUnread", carol->Next().Mt());
    EXPECT_TRUE(alice->Idle()) << "the author's own post is never unread for him";

    // Marks "one" read for bob. The reply echoes the id, and a live SetUnread follows for bob's
    // filter.
    Msg read = bob->Ask("{\"mt\":\"SetRead\",\"src\":\"r\",\"id\":" + id + "}");
    EXPECT_EQ(id, read["id"]);
    EXPECT_EQ("SetRead", bob->Next().Mt());
    // The same mark again changes nothing, so the reply carries no id.
    EXPECT_FALSE(bob->Ask("{\"mt\":\"SetRead\",\"id\":" + id + "}").Has("id")) << "read already";
    // carol's next message is the SetUnread of "three". bob's read mark sent her nothing before
    // it.
    Post(alice, R"("topic":"alice","text":"three")");
    EXPECT_EQ("SetUnread", carol->Next().Mt()) << "carol heard nothing of bob's read mark";
    EXPECT_EQ("SetUnread", bob->Next().Mt());
}

TEST_F(SessionRequestsTest, AttachmentsAreListedWithTheirUrls)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    Msg post = alice->Ask(R"({"mt":"Post","topic":"alice","text":"with files"})");
    std::string const id = post["id"];
    // Two rows whose folder is the post's id. The size -1 row is not listed, as the Count below
    // expects.
    Sql("INSERT INTO files (name, size, created, modified, folder) VALUES ('a b&c.txt', 3, 0, 0, " + id + ")");
    Sql("INSERT INTO files (name, size, created, modified, folder) VALUES ('writing.bin', -1, 0, 0, " + id + ")");
    Msg list = alice->Ask("{\"mt\":\"Attachments\",\"src\":\"f\",\"id\":" + id + "}");
    ASSERT_EQ(1u, list.Count("files"));
    std::string const file = Sql("SELECT id FROM files WHERE name = 'a b&c.txt'");
    EXPECT_EQ(file, list["files.0.id"]);
    EXPECT_EQ("a b&c.txt", list["files.0.name"]);
    EXPECT_EQ("3", list["files.0.size"]);
    // The URL is relative. The name is form-encoded (a space becomes "+", "&" becomes %26), and
    // session and key are the ones the post's reply gave.
    EXPECT_EQ("files/" + file + "/a+b%26c.txt?session=" + post["session"] + "&key=" + post["key"],
              list["files.0.url"]);
}

TEST_F(SessionRequestsTest, SavedFiltersAreAddedReadUpdatedAndDeleted)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // AddFilter stores the filter JSON together with its label text and answers with the new id.
    Msg added = alice->Ask(R"({"mt":"AddFilter","src":"a","filter":{"tags":["x"],"op":"or"},"text":"X"})");
    std::string const first = added["id"];
    ASSERT_NE("", first);
    std::string const second =
        alice->Ask(R"({"mt":"AddFilter","filter":{"topics":["."]},"text":"Mine"})")["id"];
    // id 0 reads every saved filter: two AddFilter rows and then the result, here first before
    // second.
    std::vector<Msg> rows = alice->Request(R"({"mt":"GetFilter","src":"g","id":0})");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("AddFilter", rows[0].Mt());
    EXPECT_EQ(first, rows[0]["id"]);
    EXPECT_EQ("x", rows[0]["filter.tags.0"]);
    EXPECT_EQ("or", rows[0]["filter.op"]);
    EXPECT_EQ("X", rows[0]["text"]);
    EXPECT_EQ("g", rows[1]["src"]);

    // After this update the listing puts the second filter first and the updated one after it,
    // with its new tag and label.
    alice->Ask("{\"mt\":\"UpdateFilter\",\"id\":" + first + ",\"filter\":{\"tags\":[\"y\"]},\"text\":\"Y\",\"seq\":true}");
    rows = alice->Request(R"({"mt":"GetFilter","id":0})");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(second, rows[0]["id"]);
    EXPECT_EQ("y", rows[1]["filter.tags.0"]);
    EXPECT_EQ("Y", rows[1]["text"]);

    alice->Ask("{\"mt\":\"DelFilter\",\"id\":" + first + "}");
    // Reading a deleted id gives only the result. One filter row remains.
    rows = alice->Request("{\"mt\":\"GetFilter\",\"id\":" + first + "}");
    EXPECT_EQ(1u, rows.size());
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM filters"));
}

// A filter that could not be read back in one message is refused.
TEST_F(SessionRequestsTest, ASavedFilterTooLargeToBeReadBackIsRefused)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // Filter and label fit a client message, but not the row that reads them back.
    std::string tags;
    // Builds 2000 quoted tag names joined by commas, with no comma before the first.
    for (int i = 0; i < 2000; i++) tags += std::string(tags.empty() ? "" : ",") + "\"tag-name-" + std::to_string(i) + "\"";
    std::string label(28000, 'x');
    std::string const large = "\"filter\":{\"tags\":[" + tags + "]},\"text\":\"" + label + "\"";
    Msg refused = alice->Ask("{\"mt\":\"AddFilter\"," + large + "}");
    EXPECT_FALSE(refused.Has("id"));
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM filters"));
    // A request without a "filter" member is refused as well.
    EXPECT_FALSE(alice->Ask(R"({"mt":"AddFilter","text":"no filter"})").Has("id"));
    // Nor does an update make a stored filter that large.
    std::string const id = alice->Ask(R"({"mt":"AddFilter","filter":{"tags":["x"]},"text":"X"})")["id"];
    ASSERT_NE("", id);
    // The reply is not checked. The label still being "X" shows that the update was refused.
    alice->Ask("{\"mt\":\"UpdateFilter\",\"id\":" + id + "," + large + "}");
    EXPECT_EQ("X", Sql("SELECT text FROM filters WHERE id=" + id));
}

// alice's inbox holds bob's chat messages to her; reading them marks them
// read for her, and her read filters learn of it.
TEST_F(SessionRequestsTest, ChatsAreReadMarkedListedAndDeleted)
{
    Client* alice = Connect("alice");
    Client* bob = Connect("bob");
    ASSERT_TRUE(alice && bob);
    // A plain post, kept for its session and key, which the attachment URL below is built from.
    Msg own = alice->Ask(R"({"mt":"Post","topic":"alice","text":"not a chat"})");
    for (char const* text : {"hi", "there"})
        Post(bob, std::string(R"("type":1,"topic":"alice","notify":["bob"],"text":")") + text + "\"");
    // attached holds a path whose name is percent-encoded. The row reports the name decoded, and
    // the URL re-encodes the space as "+".
    Sql("UPDATE messages SET attached = '7/report%20one.pdf' WHERE text = 'there'");
    alice->Ask(R"({"mt":"SetUnreadFilter","src":"chats","filter":{"topics":["."]}})");

    // One ReadChatsInd for bob with 2 unread, then the result. bob is no group, so there is no grp
    // member.
    std::vector<Msg> chats = alice->Request(R"({"mt":"ReadChats","src":"c","unread":true})");
    ASSERT_EQ(2u, chats.size());
    EXPECT_EQ("ReadChatsInd", chats[0].Mt());
    EXPECT_EQ("bob", chats[0]["sip"]);
    EXPECT_EQ("2", chats[0]["unread"]);
    EXPECT_FALSE(chats[0].Has("grp"));

    // Newest first, "there" then "hi", then the result. Reading them writes one message_read row
    // each.
    std::vector<Msg> rows = alice->Request(R"({"mt":"ReadChat","src":"r","sip":"bob","count":10})");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("ReadChatInd", rows[0].Mt());
    EXPECT_EQ("there", rows[0]["msg.text"]);
    EXPECT_EQ("bob", rows[0]["msg.author"]);
    EXPECT_EQ("report one.pdf", rows[0]["msg.attached.0.name"]);
    // Without a user session the URL carries the session's own key.
    EXPECT_EQ("http://messages.example.com/messages/files/7/report+one.pdf?session=" + own["session"] +
                  "&usersession=0&key=" + own["key"],
              rows[0]["msg.attached.0.url"]);
    EXPECT_FALSE(rows[1].Has("msg.attached"));
    EXPECT_EQ("2", Sql("SELECT COUNT(*) FROM message_read"));
    // The read marks reach alice's unread filter "chats" as a live message.
    Msg update = alice->Next();
    EXPECT_EQ("chats", update["src"]) << "the chat read reaches the owner's read filters";
    // With nothing unread, only the result comes back.
    EXPECT_EQ(1u, alice->Request(R"({"mt":"ReadChats","unread":true})").size()) << "nothing unread";

    // Removes both chat messages from bob. alice's own post stays.
    alice->Ask(R"({"mt":"DeleteChat","src":"d","sip":"bob"})");
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM messages")) << "only the chat is gone";
}

// Groups are named after the app object; the creator administers the group,
// a member once only; an app object manages groups for users.
TEST_F(SessionRequestsTest, GroupsAndMembers)
{
    Client* alice = Connect("alice", withApp);
    Client* bob = Connect("bob", withApp);
    Client* app = Connect("messages-app", withApp);
    Client* noApp = Connect("carol");
    ASSERT_TRUE(alice && bob && app && noApp);
    // carol logged in without withApp, so there is no app object name to build the group's name
    // from, and no id comes back.
    EXPECT_FALSE(noApp->Ask(R"({"mt":"WriteGroup","grp":"x","dn":"X"})").Has("id")) << "no app object name";
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM objects WHERE grp"));

    Msg group = alice->Ask(R"({"mt":"WriteGroup","src":"w","grp":"team","dn":"Team"})");
    std::string const id = group["id"];
    // The group's sip is the app object name, then "?", then the grp name.
    EXPECT_EQ("messages-app?team", group["sip"]);
    // One group and ReadGroupsResult.
    std::vector<Msg> groups = alice->Request(R"({"mt":"ReadGroups"})");
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ("Team", groups[0]["dn"]);

    Msg add = alice->Ask("{\"mt\":\"WriteMember\",\"src\":\"m\",\"grp\":" + id + ",\"member\":\"bob\"}");
    EXPECT_EQ("m", add["src"]);
    // "BOB" names the same user, so bob still appears once among the members.
    alice->Ask("{\"mt\":\"WriteMember\",\"grp\":" + id + ",\"member\":\"BOB\"}");
    EXPECT_EQ("1", Sql("SELECT COUNT(*) FROM members m JOIN objects o ON o.id = m.object WHERE o.sip = 'bob'"))
        << "a member is listed once";
    // bob is a member but not an admin, so carol is not added. Members so far: alice, the creator,
    // and bob.
    bob->Ask("{\"mt\":\"WriteMember\",\"grp\":" + id + ",\"member\":\"carol\"}");
    EXPECT_EQ("2", Sql("SELECT COUNT(*) FROM members")) << "a plain member adds nobody";
    // The app object adds carol, which makes three members.
    app->Ask("{\"mt\":\"WriteMember\",\"grp\":" + id + ",\"member\":\"carol\"}");
    EXPECT_EQ("3", Sql("SELECT COUNT(*) FROM members")) << "the app object needs no membership";

    std::vector<Msg> members = bob->Request("{\"mt\":\"ReadMembers\",\"src\":\"r\",\"id\":" + id + "}");
    // Three members and the result. Only alice, the creator, is an admin.
    ASSERT_EQ(4u, members.size());
    EXPECT_EQ("ReadMembersInd", members[0].Mt());
    size_t admins = 0;
    for (size_t i = 0; i < 3; i++) admins += members[i]["admin"] == "true";
    EXPECT_EQ(1u, admins);

    // The app object creates a group on bob's behalf, and bob becomes its admin. "t" is
    // PostgreSQL's text for true.
    Msg forUser = app->Ask(R"({"mt":"WriteGroup","grp":"staff","dn":"Staff","user":"bob"})");
    EXPECT_EQ("t", Sql("SELECT m.admin FROM members m JOIN objects o ON o.id = m.object WHERE o.sip = 'bob' AND "
                          "m.grp = " + forUser["id"]));
    // The app object renames alice's group by its id.
    EXPECT_TRUE(app->Ask("{\"mt\":\"WriteGroup\",\"id\":" + id + ",\"dn\":\"Renamed\"}").Has("id"));
    EXPECT_EQ("Renamed", Sql("SELECT dn FROM objects WHERE id = " + id));
}

TEST_F(SessionRequestsTest, AFileBufferIsAnsweredWithItsUrl)
{
    Client* plain = Connect("alice");
    // The third argument makes the websocket encrypted, which switches the URL's scheme to https.
    Client* tls = harness->Connect("bob", "", true);
    ASSERT_TRUE(plain && tls);
    Msg buffer = plain->Ask(R"({"mt":"CreateFileBuffer","src":"b","name":"a b/c.txt"})");
    std::string const id = buffer["id"];
    // Each buffer stores a 16-character key. The URL places it between the id and the encoded
    // name, where "/" becomes %2F.
    std::string const key = Sql("SELECT key FROM files_buffer WHERE id = " + id);
    EXPECT_EQ(16u, key.size());
    EXPECT_EQ("http://messages.example.com/messages/buffer/" + id + "/" + key + "/a+b%2Fc.txt", buffer["url"]);
    Msg secure = tls->Ask(R"({"mt":"CreateFileBuffer","name":"x"})");
    EXPECT_EQ("https://messages.example.com/messages/buffer/", secure["url"].substr(0, 45));
}

// An app object opens user sessions and records their display names; for
// anybody else the request stores nothing.
TEST_F(SessionRequestsTest, UserSessionsOfAnAppObject)
{
    Client* app = Connect("messages-app", withApp);
    Client* alice = Connect("alice");
    ASSERT_TRUE(app && alice);
    // The reply echoes the session number and src, and dave's display name is recorded.
    Msg opened = app->Ask(R"({"mt":"Session","src":"s","session":7,"user":"dave","dn":"Dave"})");
    EXPECT_EQ("7", opened["session"]);
    EXPECT_EQ("s", opened["src"]);
    EXPECT_EQ("Dave", Sql("SELECT dn FROM objects WHERE sip = 'dave'"));

    // dave's chat read for his user session: the file URLs carry its key.
    Msg own = app->Ask(R"({"mt":"Post","author":"bob","type":1,"topic":"dave","notify":["bob"],"text":"file"})");
    // Only one message exists, so the update without a WHERE touches just that one.
    Sql("UPDATE messages SET attached = '5/f.txt'");
    std::string const read = R"({"mt":"ReadChat","topic":"dave","sip":"bob","noind":false,"session":7,"user":"dave"})";
    // The first row of the read is the ReadChatInd for the file message.
    std::string url = app->Request(read)[0]["msg.attached.0.url"];
    std::string const prefix = "http://messages.example.com/messages/files/5/f.txt?session=" + own["session"];
    // 19 characters is the length of "&usersession=7&key=". The key that follows must differ from
    // the post's session key.
    EXPECT_EQ(prefix + "&usersession=7&key=", url.substr(0, prefix.size() + 19));
    EXPECT_NE(prefix + "&usersession=7&key=" + own["key"], url);
    // Session 7 belongs to dave, so a read for erin falls back to usersession=0 and the session's
    // own key.
    std::string other = R"({"mt":"ReadChat","topic":"dave","sip":"bob","session":7,"user":"erin"})";
    EXPECT_EQ(prefix + "&usersession=0&key=" + own["key"], app->Request(other)[0]["msg.attached.0.url"])
        << "a user session of another user";

    // SessionClose gets no reply, so Send is used rather than Ask.
    app->Send(R"({"mt":"SessionClose","session":7,"user":"dave"})");
    EXPECT_EQ(prefix + "&usersession=0&key=" + own["key"], app->Request(read)[0]["msg.attached.0.url"])
        << "the user session is closed";
    // Opening a session for erin answers with SessionResult.
    EXPECT_EQ("SessionResult", app->Ask(R"({"mt":"Session","session":8,"user":"erin"})").Mt());

    // alice is no app object: the reply keeps src but has no session, and no object is made for
    // zed.
    Msg refused = alice->Ask(R"({"mt":"Session","src":"t","session":9,"user":"zed","dn":"Zed"})");
    EXPECT_EQ("t", refused["src"]);
    EXPECT_FALSE(refused.Has("session"));
    EXPECT_EQ("0", Sql("SELECT COUNT(*) FROM objects WHERE sip = 'zed'"));
}

TEST_F(SessionRequestsTest, TheAppInfoNamesTheDiscussionApi)
{
    Client* alice = Connect("alice");
    ASSERT_NE(alice, nullptr);
    // For this app name the reply lists the discussion API and marks the info as hidden.
    alice->Send(R"({"mt":"AppInfo","app":"quenlix-messages-api"})");
    Msg info = alice->Next();
    EXPECT_EQ("AppInfoResult", info.Mt());
    EXPECT_NE(std::string::npos,
              info.Text().find(R"("apis":{"com.quenlix.discussion":{"info":{"url":"quenlix-discussion.htm"}}})"));
    EXPECT_EQ("true", info["info.hidden"]);
    // For any other app name the info is not marked hidden.
    alice->Send(R"({"mt":"AppInfo","app":"other"})");
    EXPECT_FALSE(alice->Next().Has("info.hidden"));
}

}  // namespace
