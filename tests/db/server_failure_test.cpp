// A lost server or connection fails every queued user with DB_ERR_SERVER_ERROR
// and ends the connection with DatabaseShutdown(DB_ERR_SERVER_ERROR), whether
// the server said why (SQLSTATE 57P01), went away without a word, or the
// connection was idle when it broke. These tests stop and crash the server, so
// each runs a throwaway cluster of its own.

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/postgresql_provider.h"
#include "db_test_support.h"

namespace {

using Trace = std::vector<std::string>;

std::string Script()
{
    char const* source = getenv("MESSAGES_SOURCE_DIR");
    return source ? std::string(source) + "/scripts/lib/postgres" : "";
}

// A cluster started with scripts/lib/postgres and removed again.
class OwnCluster {
public:
    OwnCluster()
    {
        char folder[] = "/tmp/messages-db-failure-XXXXXX";
        if (Script().empty() || !mkdtemp(folder)) {
            ADD_FAILURE() << "MESSAGES_SOURCE_DIR is not set or no temporary folder";
            return;
        }
        dir = folder;
        FILE* out = popen((Script() + " start " + dir).c_str(), "r");
        char line[4096];
        while (out && fgets(line, sizeof(line), out)) {
            std::string text(line);
            size_t equals = text.find('=');
            if (text.compare(0, 7, "export ") || equals == std::string::npos) continue;
            settings[text.substr(7, equals - 7)] = text.substr(equals + 1, text.size() - equals - 2);
        }
        if (!out || pclose(out) != 0) ADD_FAILURE() << "the cluster did not start";
        server = ServerSettings{settings["MESSAGES_TEST_DB_HOST"], settings["MESSAGES_TEST_DB_NAME"],
                                settings["MESSAGES_TEST_DB_USER"], settings["MESSAGES_TEST_DB_PASSWORD"]};
    }
    ~OwnCluster()
    {
        if (!dir.empty() && system((Script() + " stop " + dir).c_str()) != 0) ADD_FAILURE() << "stop failed";
    }

    // The server refuses to run as root: its tools run as the owner of the data.
    void StopImmediately()
    {
        std::string data = settings["MESSAGES_TEST_PG_DATA"];
        std::string command = settings["MESSAGES_TEST_PG_BIN"] + "/pg_ctl -D " + data + " -m immediate -w stop";
        struct stat info;
        if (geteuid() == 0 && stat(data.c_str(), &info) == 0)
            command = std::string("runuser -u ") + getpwuid(info.st_uid)->pw_name + " -- " + command;
        ASSERT_EQ(system((command + " >/dev/null").c_str()), 0);
    }

    std::string dir;
    std::map<std::string, std::string> settings;
    ServerSettings server;
};

enum Failure { Terminate, StopImmediate, Kill };

class ServerFailureTest : public DatabaseTest {
protected:
    // The cluster is not the shared one: no scratch database on it.
    void SetUp() override
    {
        iomux = IIoMux::Create(true, 0);
        watchdog.reset(new ITimer(iomux, this));
        provider.reset(CreatePostgreSQLDatabaseProvider());
        owner.reset(new RecordingUser(trace, "owner"));
        owner->after = [this](std::string const& event) {
            if (event.compare(0, 9, "shutdown:") == 0) iomux->Shutdown();
        };
    }

    void Fail(OwnCluster& cluster, Failure failure, std::string const& pid)
    {
        switch (failure) {
        case Terminate:
            Direct(cluster.server, cluster.server.name).Query("SELECT pg_terminate_backend(" + pid + ")");
            break;
        case StopImmediate: cluster.StopImmediately(); break;
        case Kill: ASSERT_EQ(kill(pid_t(std::stoi(pid)), SIGKILL), 0); break;
        }
    }

    // The backend must be inside the statement, not merely about to get it.
    void WaitUntilActive(OwnCluster& cluster, std::string const& pid)
    {
        Direct direct(cluster.server, cluster.server.name);
        std::string query = "SELECT state FROM pg_stat_activity WHERE pid = " + pid;
        for (int i = 0; i < 1000 && direct.Query(query) != "active"; i++) usleep(10000);
    }

    // Runs the case: with `busy`, A's statement is on the wire and B and C wait
    // behind it when the failure happens; otherwise the connection is idle.
    void Run(Failure failure, bool busy)
    {
        OwnCluster cluster;
        ASSERT_FALSE(cluster.server.host.empty());
        RecordingUser p(trace, "p"), a(trace, "a"), b(trace, "b"), c(trace, "c");
        IDatabase* db = provider->CreateDatabase(iomux, owner.get(), &log);
        db->Connect(cluster.server.host.c_str(), cluster.server.name.c_str(), cluster.server.user.c_str(),
                    cluster.server.password.c_str());
        db->ExecSQL(&p, DP_EXEC_FETCH_ALL, "SELECT pg_backend_pid()");
        std::string pid;
        ITimer trigger(iomux, this);
        p.after = [&](std::string const& event) {
            pid = event.substr(5);
            if (!busy) return Fail(cluster, failure, pid);
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL, "SELECT pg_sleep(60)");
            db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'b'");
            db->ExecSQL(&c, 0, "SELECT 'c'");
            db->ExecSQL(&b, 0, "SELECT 'b2'");
            onTrigger = [&] {
                WaitUntilActive(cluster, pid);
                Fail(cluster, failure, pid);
            };
            trigger.Start(1);
        };
        RunUntilShutdown(db);
        onTrigger = nullptr;

        Trace expected{"owner:connected", "p:rows:" + pid};
        for (char const* queued : {"a", "b", "c"})
            if (busy) expected.push_back(std::string(queued) + ":error:DB_ERR_SERVER_ERROR");
        expected.push_back("owner:shutdown:DB_ERR_SERVER_ERROR");
        EXPECT_EQ(trace, expected);
    }

    void TimerOnTimeout(ITimer* timer) override
    {
        if (timer == watchdog.get() || !onTrigger) return DatabaseTest::TimerOnTimeout(timer);
        onTrigger();
    }

    std::function<void()> onTrigger;
};

TEST_F(ServerFailureTest, TerminatedBackendWhileBusy)
{
    Run(Terminate, true);
    EXPECT_TRUE(capture.Contains("::LastCommandFailed (57P01)"));
}

TEST_F(ServerFailureTest, TerminatedBackendWhileIdle)
{
    Run(Terminate, false);
}

// No SQLSTATE reaches the client: the result is an error without one.
TEST_F(ServerFailureTest, ImmediateServerStopWhileBusy)
{
    Run(StopImmediate, true);
    EXPECT_TRUE(capture.Contains("::LastCommandFailed ():"));
}

TEST_F(ServerFailureTest, ImmediateServerStopWhileIdle)
{
    Run(StopImmediate, false);
}

TEST_F(ServerFailureTest, KilledBackendWhileBusy)
{
    Run(Kill, true);
    EXPECT_TRUE(capture.Contains("::LastCommandFailed ():"));
}

TEST_F(ServerFailureTest, KilledBackendWhileIdle)
{
    Run(Kill, false);
}

// The connection's own clean-up of a transaction (its ROLLBACK and UNLOCK)
// reports to nobody: the user whose transaction it ends has had its final
// answer, or asked for nothing, and may be gone (a failed store deletes its
// switch on the report) when the server is lost before the clean-up is done.
class CleanUpTest : public DatabaseTest {
protected:
    // Ends our connection's backend and returns once it is gone, so that the
    // next command the connection sends meets a lost server.
    void LoseServer(std::string const& pid)
    {
        Direct direct(server, scratch->name);
        direct.Query("SELECT pg_terminate_backend(" + pid + ")");
        std::string const query = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid;
        for (int i = 0; i < 1000 && direct.Query(query) != "0"; i++) usleep(10000);
        ASSERT_EQ(direct.Query(query), "0");
    }

    // `p` learns the backend's pid, then `a` begins a transaction and `step`
    // runs when `a` hears `event`.
    void Run(std::function<void(IDatabase*, RecordingUser&)> begin, std::string const& event,
             std::function<void(IDatabase*, std::string const&)> step)
    {
        RecordingUser p(trace, "p");
        IDatabase* db = Open(Owner());
        db->ExecSQL(&p, DP_EXEC_FETCH_ALL, "SELECT pg_backend_pid()");
        std::string pid;
        p.after = [&](std::string const& e) {
            pid = e.substr(5);
            begin(db, a);
        };
        a.after = [&](std::string const& e) {
            if (e == event) step(db, pid);
        };
        RunUntilShutdown(db);
        pids.push_back(pid);
    }

    RecordingUser a{trace, "a"};
    RecordingUser b{trace, "b"};
    std::vector<std::string> pids;
};

TEST_F(CleanUpTest, AUserToldOfItsFailureHearsNothingMoreWhenTheServerIsLostDuringTheRollback)
{
    Run(
        [&](IDatabase* db, RecordingUser& user) {
            db->BeginTransaction(&user, nullptr);
            db->ExecSQL(&user, DP_EXEC_FETCH_ALL, "SELECT 1/0");
            db->EndTransaction(&user, false);
            db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'b'");
        },
        "error:DB_ERR_SQL_COMMAND_FAILED",
        [&](IDatabase*, std::string const& pid) { LoseServer(pid); });
    EXPECT_EQ(trace, (std::vector<std::string>{"owner:connected", "p:rows:" + pids[0], "a:begin",
                                               "a:error:DB_ERR_SQL_COMMAND_FAILED", "b:error:DB_ERR_SERVER_ERROR",
                                               "owner:shutdown:DB_ERR_SERVER_ERROR"}));
}

TEST_F(CleanUpTest, AHolderWhoseTransactionShutdownEndsHearsNothingWhenTheServerIsLost)
{
    Run([&](IDatabase* db, RecordingUser& user) { db->BeginTransaction(&user, nullptr); }, "begin",
        [&](IDatabase* db, std::string const& pid) {
            db->ExecSQL(&b, DP_EXEC_FETCH_ALL, "SELECT 'b'");
            LoseServer(pid);
            db->Shutdown();
        });
    EXPECT_EQ(trace, (std::vector<std::string>{"owner:connected", "p:rows:" + pids[0], "a:begin",
                                               "b:error:DB_ERR_SERVER_ERROR", "owner:shutdown:DB_ERR_SERVER_ERROR"}));
}

}  // namespace
