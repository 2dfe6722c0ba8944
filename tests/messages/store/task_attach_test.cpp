// TaskAttach against a real database, a real file store and HTTP servers of
// the test's own on loopback: what is stored, what "attached" becomes, and
// that every failure leaves neither files nor an "attached" value behind.

#include "messages/store/task_attach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_provider.h"
#include "http/address_policy.h"
#include "http/origin_list.h"
#include "net/socket.h"
#include "runtime/instance_log.h"
#include "store_fixture.h"

namespace {

// The column definition handed to the file store's Start: each file row refers to a message and is
// deleted with it.
char const* const fileOwner = "BIGINT REFERENCES messages(id) ON DELETE CASCADE";

// Logging stays off unless MESSAGES_TEST_LOG is set in the environment; then HTTP client, file
// store and database logging are on.
class AttachLog : public IInstanceLog {
public:
    AttachLog()
    {
        if (getenv("MESSAGES_TEST_LOG")) logFlags = LOG_HTTP_CLIENT | LOG_DBFILES | LOG_DATABASE;
    }
    char const* GetAppName() const override { return "messages"; }
    char const* GetAppDomain() const override { return "attach"; }
};

// What the server answers to one path.
struct Answer {
    // What the server does after sending an answer on a connection.
    enum Then {
        KEEP,   // the next request may follow on the connection
        HOLD,   // no further byte until the client leaves
        CLOSE,  // the server closes the connection
    };
    std::string head;  // status line and fields, without the empty line
    std::string body;
    Then then = KEEP;
};

// A 200 answer whose Content-Length is the body's exact size, keeping the connection open; for
// example File("A") announces 1.
Answer File(std::string const& body)
{
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()), body, Answer::KEEP};
}

// A blocking HTTP/1.1 server on a thread of its own: one connection at a
// time, keep-alive, canned answers by request path (404 for others).
class TestServer {
public:
    // Binding with port 0 lets the kernel pick a free port, which getsockname reads back. Failures
    // are reported without stopping the test. The wake pipe lets the destructor end any poll, and
    // the thread starts last so it sees every member set.
    explicit TestServer(char const* address = "127.0.0.1") : address(address)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        socklen_t len = sizeof(sa);
        if (bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            ADD_FAILURE() << "test server on " << address << ": " << strerror(errno);
        }
        port = ntohs(sa.sin_port);
        if (pipe2(wake, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << strerror(errno);
        thread = std::thread([this] { Main(); });
    }

    // The byte on the wake pipe is never read, so every later Readable returns false and Main and
    // Serve both return. Joining first keeps the thread away from the descriptors before they
    // close. `(void)!` discards write's result.
    ~TestServer()
    {
        (void)!write(wake[1], "x", 1);
        thread.join();
        close(listener);
        close(wake[0]);
        close(wake[1]);
    }

    // Taken under the mutex because Serve reads `answers` on the server thread.
    void Add(std::string const& path, Answer answer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[path] = std::move(answer);
    }

    std::string Url(std::string const& path) const
    {
        return "http://" + address + ":" + std::to_string(port) + path;
    }

    // Runs on the server's thread with the path of each request head that was read.
    void OnRequest(std::function<void(std::string const&)> call) { onRequest = std::move(call); }

    // Returns a copy, so the test never reads the vector while Serve appends to it.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    unsigned Connections()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connections;
    }

    // Waits until every connection accepted so far has ended; false after 20 s.
    bool WaitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return !open; });
    }

    // Sends one request of the test itself and waits for its answer. Accepts
    // are taken in order, so a connection made before this one shows in
    // Connections() once this request was served.
    void Probe()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa))) << strerror(errno);
        std::string request = "GET /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(ssize_t(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
        char buffer[512];
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
        close(fd);
        ASSERT_TRUE(WaitIdle());
    }

private:
    // Waits for `fd` or the end of the server; false at the end.
    bool Readable(int fd)
    {
        // poll is retried after any error, including EINTR. If the wake pipe and `fd` are both
        // readable, the wake pipe wins.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        return !(fds[1].revents & POLLIN);
    }

    // `open` is set before Serve and cleared after the close, and waiters are woken on each clear,
    // so WaitIdle sees an idle state only after the client's socket has been closed here.
    void Main()
    {
        while (Readable(listener)) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped, and the loop polls again.
            if (fd < 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                connections++;
                open = true;
            }
            Serve(fd);
            close(fd);
            std::lock_guard<std::mutex> lock(mutex);
            open = false;
            changed.notify_all();
        }
    }

    // Answers the requests of one connection until it ends.
    void Serve(int fd)
    {
        // `in` keeps any bytes after a request's head, so a pipelined next request is parsed on
        // the next turn. Request bodies are never read.
        std::string in;
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                char buffer[4096];
                if (!Readable(fd)) return;
                ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n <= 0) return;
                in.append(buffer, size_t(n));
            }
            std::string line = in.substr(0, in.find("\r\n"));
            in.erase(0, end + 4);
            // The path lies between the first two spaces: "GET /a.txt HTTP/1.1" gives from = 4 and
            // path "/a.txt".
            size_t from = line.find(' ') + 1;
            std::string path = line.substr(from, line.find(' ', from) - from);
            // Unknown paths get an empty 404 and keep the connection open.
            Answer answer = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0", "", Answer::KEEP};
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(path);
                auto known = answers.find(path);
                if (known != answers.end()) answer = known->second;
            }
            // Runs after the request is recorded but before the answer is sent, and outside the
            // mutex. The callback can therefore act on the loop while the client still waits.
            if (onRequest && path != "/probe") onRequest(path);
            // Only the probe's answer asks the client to close. Every head is sent without its
            // blank line, which is added here.
            std::string out = answer.head + (path == "/probe" ? "\r\nConnection: close" : "") + "\r\n\r\n" + answer.body;
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return;
            if (path == "/probe" || answer.then == Answer::CLOSE) return;
            // Nothing more is sent: incoming bytes are discarded until the client closes or the
            // server ends, so only the client can end this connection.
            if (answer.then == Answer::HOLD) {
                char buffer[4096];
                while (Readable(fd) && read(fd, buffer, sizeof(buffer)) > 0) {
                }
                return;
            }
        }
    }

    std::string const address;
    unsigned short port = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::function<void(std::string const&)> onRequest;
    // Guards answers, requests, connections and open; `changed` is signalled when `open` is
    // cleared.
    std::mutex mutex;  // what the test reads
    std::condition_variable changed;
    std::map<std::string, Answer> answers;
    std::vector<std::string> requests;
    unsigned connections = 0;
    bool open = false;
};

// Starts the task that `make` creates (and starts) with itself as user and,
// as the owners in the server do, deletes it inside its report.
class Owner : public ITask, public UTask {
public:
    // `make` must create the inner task, start it with the Owner as its user, and return it.
    explicit Owner(std::function<ITask*(UTask*)> make) : make(std::move(make)) {}
    // `inner` is set only after `make` returns. A report made during the inner Start therefore
    // finds `inner` null, and End's check fails.
    void Start(UTask* user) override
    {
        this->user = user;
        inner = make(this);
    }
    // The inner task is deleted before the Owner reports, which is the order the owners in the
    // server use.
    void TaskComplete(ITask* task) override
    {
        End(task);
        Complete();
    }
    void TaskFailed(ITask* task) override
    {
        End(task);
        Failed();
    }
    // TaskAttach is expected to report only completion or failure to its owner.
    void TaskProgress(ITask*, unsigned) override { ADD_FAILURE() << "unexpected TaskProgress"; }

    ITask* inner = nullptr;
    // Attach checks that this is exactly 1 after each run.
    unsigned reports = 0;

private:
    void End(ITask* task)
    {
        reports++;
        EXPECT_EQ(inner, task) << "a report for another task, or from inside Start";
        delete task;
        inner = nullptr;
    }

    std::function<ITask*(UTask*)> make;
};

// Lower-case text that is the same for the same arguments. With seed 1, i = 0 gives 'b' and i = 1
// gives (1 + 7) % 26 = 8, 'i'. The i / 26 term shifts each block of 26 characters, so chunks
// stored out of order or repeated show up in the comparison.
std::string Pattern(size_t length, char seed)
{
    std::string text(length, ' ');
    for (size_t i = 0; i < length; i++) text[i] = char('a' + (seed + i * 7 + i / 26) % 26);
    return text;
}

class AttachTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        tcp = CreateTCPSocketProvider();
        provider = CreateDbFilesProvider();
        loop->Call([this] { files = provider->CreateDbFiles(loop->IoMux(), &log); });
        Owner start([this](UTask* user) { return files->Start(user, Database(), fileOwner); });
        ASSERT_TRUE(Run(start));
        ASSERT_TRUE(policy.Allow("127.0.0.0/8"));
        message = AddMessage();
    }

    void TearDown() override
    {
        // The file store is deleted on the loop while the loop still exists. The providers are
        // deleted after the base TearDown has ended the loop.
        if (loop) loop->Call([this] { delete files; });
        StoreTest::TearDown();
        delete provider;
        delete tcp;
    }

    // A message by alice in a new discussion, with `attached` left NULL, which ExpectNothingStored
    // checks for.
    unsigned long long AddMessage()
    {
        std::string author = std::to_string(AddUser(alice));
        std::string discussion = Value("INSERT INTO discussions (topic) VALUES (" + author + ") RETURNING id");
        return std::stoull(Value("INSERT INTO messages (adds_to, author, text) VALUES (" + discussion + ", " +
                                 author + ", 'with files') RETURNING id"));
    }

    TaskAttach* Make(std::string const& list)
    {
        return new TaskAttach(Database(), message, list.c_str(), nullptr, loop->IoMux(), tcp, nullptr, &log, files,
                              nullptr, &policy, &unverified);
    }

    // Runs the download of `list` to its report; true when it completed.
    // `started` runs on the loop right after Start.
    bool Attach(std::string const& list, std::function<void(TaskAttach*)> started = nullptr)
    {
        Owner owner([&](UTask* user) {
            TaskAttach* task = Make(list);
            task->Start(user);
            if (started) started(task);
            return task;
        });
        bool completed = Run(owner);
        EXPECT_EQ(1u, owner.reports);
        return completed;
    }

    std::string Attached() { return Value("SELECT attached FROM messages WHERE id=" + std::to_string(message)); }
    std::string StoredFiles() { return Count("files"); }
    std::string StoredData() { return Count("files_data"); }
    // The files of the message as "<id>/<name>" entries in id order.
    std::string Entries()
    {
        // COALESCE makes the result "" when the message has no files; otherwise it has the same
        // form expected of `attached`.
        return Value("SELECT COALESCE(string_agg(id || '/' || name, ' ' ORDER BY id), '') FROM files WHERE folder=" +
                     std::to_string(message));
    }
    std::string Content(std::string const& id)
    {
        // The file's chunks are joined in id order and read as UTF8 text, which holds for the
        // ASCII bodies used here.
        return Value("SELECT COALESCE(convert_from(string_agg(data, ''::bytea ORDER BY id), 'UTF8'), '') FROM "
                     "files_data WHERE file=" + id);
    }
    void ExpectNothingStored()
    {
        EXPECT_EQ(kNull, Attached());
        EXPECT_EQ("0", StoredFiles());
        EXPECT_EQ("0", StoredData());
    }

    AttachLog log;
    ISocketProvider* tcp = nullptr;
    IDbFilesProvider* provider = nullptr;
    IDbFiles* files = nullptr;
    AddressPolicy policy;
    OriginList unverified;
    unsigned long long message = 0;
};

// Two spaces between URLs still separate them. Names come from the last path segment without the
// query, and files keep the list's order in both ids and `attached`.
TEST_F(AttachTest, StoresEveryFileInTheMessagesFolderAndListsThemInOrder)
{
    TestServer first;
    TestServer second("127.0.0.2");
    // 40000 bytes, sent and stored in more than one piece.
    std::string big = Pattern(40000, 1);  // more than one receive and one stored chunk
    first.Add("/docs/report.pdf", File(big));
    first.Add("/img/photo.jpg", File("jpeg bytes"));
    second.Add("/notes.txt?version=2", File("plain text"));

    ASSERT_TRUE(Attach(first.Url("/docs/report.pdf") + "  " + second.Url("/notes.txt?version=2") + " " +
                       first.Url("/img/photo.jpg")));

    Rows rows = Query("SELECT id, name, size FROM files WHERE folder=" + std::to_string(message) + " ORDER BY id");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("report.pdf", rows[0][1]);
    EXPECT_EQ("notes.txt", rows[1][1]);
    EXPECT_EQ("photo.jpg", rows[2][1]);
    EXPECT_EQ(std::to_string(big.size()), rows[0][2]);
    EXPECT_EQ(big, Content(rows[0][0]));
    EXPECT_EQ("plain text", Content(rows[1][0]));
    EXPECT_EQ("jpeg bytes", Content(rows[2][0]));
    EXPECT_EQ(rows[0][0] + "/report.pdf " + rows[1][0] + "/notes.txt " + rows[2][0] + "/photo.jpg", Attached());

    EXPECT_EQ((std::vector<std::string>{"/docs/report.pdf", "/img/photo.jpg"}), first.Requests());
    EXPECT_EQ((std::vector<std::string>{"/notes.txt?version=2"}), second.Requests());
    EXPECT_TRUE(first.WaitIdle());
    EXPECT_TRUE(second.WaitIdle());
}

// Three URLs on one server must go over one kept-alive connection. The empty /c.txt is still
// stored as a file.
TEST_F(AttachTest, UrlsOfOneServerShareOneConnection)
{
    TestServer server;
    server.Add("/a.txt", File("A"));
    server.Add("/b.txt", File("B"));
    server.Add("/c.txt", File(""));

    ASSERT_TRUE(Attach(server.Url("/a.txt") + " " + server.Url("/b.txt") + " " + server.Url("/c.txt")));

    EXPECT_EQ(1u, server.Connections());
    EXPECT_EQ(Entries(), Attached());
    EXPECT_EQ("3", StoredFiles());
}

// A fresh AddressPolicy refuses loopback, so the task must fail without connecting.
TEST_F(AttachTest, TheAddressPolicyRefusesLoopbackBeforeAnyConnection)
{
    TestServer server;
    server.Add("/a.txt", File("A"));
    policy = AddressPolicy();

    EXPECT_FALSE(Attach(server.Url("/a.txt")));

    // Accepts are served in order, so a connection from the task would have been counted before
    // the probe's.
    server.Probe();
    EXPECT_EQ(1u, server.Connections()) << "only the probe came";
    EXPECT_EQ((std::vector<std::string>{"/probe"}), server.Requests());
    ExpectNothingStored();
}

TEST_F(AttachTest, AllowedRangesLetTheDownloadThrough)
{
    TestServer server;
    server.Add("/a.txt", File("A"));
    policy = AddressPolicy();
    ASSERT_TRUE(policy.Allow("127.0.0.1/32"));

    ASSERT_TRUE(Attach(server.Url("/a.txt")));

    EXPECT_EQ(Entries(), Attached());
    EXPECT_EQ("1", StoredFiles());
}

// Exactly maxUrls entries are accepted, and each copy of the same URL becomes a file of its own.
TEST_F(AttachTest, AtMostTwentyUrls)
{
    TestServer server;
    server.Add("/f.txt", File("x"));
    std::string twenty;
    for (unsigned i = 0; i < TaskAttach::maxUrls; i++) twenty += server.Url("/f.txt") + " ";

    ASSERT_TRUE(Attach(twenty));
    EXPECT_EQ(std::to_string(TaskAttach::maxUrls), StoredFiles());
    EXPECT_EQ(Entries(), Attached());
}

// One URL more than maxUrls fails the whole list before any request is sent.
TEST_F(AttachTest, MoreThanTwentyUrlsAreRefusedBeforeAnyIsFetched)
{
    TestServer server;
    server.Add("/f.txt", File("x"));
    std::string list;
    for (unsigned i = 0; i <= TaskAttach::maxUrls; i++) list += server.Url("/f.txt") + " ";

    EXPECT_FALSE(Attach(list));

    server.Probe();
    EXPECT_EQ((std::vector<std::string>{"/probe"}), server.Requests());
    ExpectNothingStored();
}

// A name of exactly maxName characters is kept in full.
TEST_F(AttachTest, FileNamesUpToTheLimitAreKept)
{
    TestServer server;
    std::string name(TaskAttach::maxName, 'n');
    server.Add("/" + name, File("long"));

    ASSERT_TRUE(Attach(server.Url("/" + name)));

    EXPECT_EQ(Entries(), Attached());
    EXPECT_EQ(name, Value("SELECT name FROM files"));
}

// URLs that are refused without a request, all of a list before its first
// download: the task fails and stores nothing.
TEST_F(AttachTest, UnusableUrlsAreRefused)
{
    // Each URL is refused before any request; even good URLs ahead of a refused one are never
    // fetched, as the probe shows.
    TestServer server;
    std::string tooLong(TaskAttach::maxName + 1, 'n');
    server.Add("/" + tooLong, File("long"));
    server.Add("/dir/", File("folder"));
    struct Case {
        char const* what;
        std::string url;
    } cases[] = {
        {"a file name over the limit", server.Url("/" + tooLong)},
        {"no file name", server.Url("/dir/")},
        {"no path", server.Url("")},
        {"a dot name", server.Url("/dir/..")},
        {"another scheme", "ftp://127.0.0.1/file.txt"},
        {"not a URL", "file.txt"},
        {"good URLs before a refused one", server.Url("/one.txt") + " " + server.Url("/two.txt") + " " +
                                               server.Url("/dir/")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Attach(c.url));
        ExpectNothingStored();
    }
    server.Probe();
    EXPECT_EQ((std::vector<std::string>{"/probe"}), server.Requests());
}

// The server announces one byte over maxFileSize and then holds, so the connection ends only if
// the task closes it, which WaitIdle checks.
TEST_F(AttachTest, AnAnnouncedLengthOverTheLimitFailsWithoutStoring)
{
    TestServer server;
    server.Add("/huge.bin",
               {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(TaskAttach::maxFileSize + 1), "first bytes",
                Answer::HOLD});

    EXPECT_FALSE(Attach(server.Url("/huge.bin")));

    ExpectNothingStored();
    EXPECT_TRUE(server.WaitIdle()) << "the connection was ended";
}

// A failure after the first file was stored: that file goes again.
TEST_F(AttachTest, ALaterFailureDeletesTheFilesStoredBefore)
{
    // In each case the first file, 20000 bytes, is stored before the failure. It must be deleted
    // along with everything else. Port 1 on loopback stands for a server that is not there.
    TestServer server;
    TestServer other("127.0.0.2");
    server.Add("/one.txt", File(Pattern(20000, 3)));
    server.Add("/two.txt", File("two"));
    struct Case {
        char const* what;
        std::string list;
    } cases[] = {
        {"not found", server.Url("/one.txt") + " " + server.Url("/two.txt") + " " + server.Url("/missing.txt")},
        {"another server not found", server.Url("/one.txt") + " " + other.Url("/missing.txt")},
        {"a server that is gone", server.Url("/one.txt") + " http://127.0.0.1:1/file.txt"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Attach(c.list));
        ExpectNothingStored();
    }
}

// The head announces 100 bytes, but the server sends 9 and closes. The file stored before it must
// go as well.
TEST_F(AttachTest, ABodyCutShortFailsWithoutStoring)
{
    TestServer server;
    server.Add("/one.txt", File("one"));
    // Announces more than it sends, then closes.
    server.Add("/short.bin", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close", "only part", Answer::CLOSE});

    EXPECT_FALSE(Attach(server.Url("/one.txt") + " " + server.Url("/short.bin")));

    ExpectNothingStored();
}

// Stop at the points where the task waits on the network: once the connect
// has begun, and while the server holds the request unanswered.
TEST_F(AttachTest, StopEndsTheDownloadWithOneFailureAndNothingStored)
{
    TestServer server;
    server.Add("/one.txt", File("one"));
    server.Add("/held.bin", {"HTTP/1.1 200 OK\r\nContent-Length: 1000", "", Answer::HOLD});

    EXPECT_FALSE(Attach(server.Url("/held.bin"), [](TaskAttach* task) { task->Stop(); }));
    ExpectNothingStored();

    // The second request has reached the server, after the first file was stored.
    TaskAttach* running = nullptr;
    server.OnRequest([&](std::string const& path) {
        // loop->Call blocks the server thread until Stop has returned on the loop, so the held
        // answer is sent only after the task was stopped. `running` is set by the started callback
        // before any request can arrive.
        if (path == "/held.bin") loop->Call([&] { running->Stop(); });
    });
    EXPECT_FALSE(Attach(server.Url("/one.txt") + " " + server.Url("/held.bin"),
                        [&](TaskAttach* task) { running = task; }));
    ExpectNothingStored();
    // Cleared so no later request calls Stop on a deleted task.
    server.OnRequest(nullptr);

    // Whatever arrives late (the server's close) finds no deleted task.
    EXPECT_TRUE(server.WaitIdle());
    loop->Call([] {});
}

// Two Stops right after Start must still give one report, a failure, which Attach checks, and
// store nothing.
TEST_F(AttachTest, StopTwiceAndAfterTheEndChangesNothing)
{
    TestServer server;
    server.Add("/one.txt", File("one"));

    EXPECT_FALSE(Attach(server.Url("/one.txt"), [](TaskAttach* task) {
        task->Stop();
        task->Stop();
    }));
    ExpectNothingStored();
}

}  // namespace
