#include "runtime/dns_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/instance_log.h"
#include "runtime/timer.h"
#include "support/capture_debug.h"
#include "support/step_player.h"

namespace {

using Answers = std::vector<std::string>;

class TestLog : public IInstanceLog {
public:
    TestLog() { logFlags = LOG_DNS; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "dns"; }
};

// Records each answer as "<address>/4", "<address>/6" or "null".
class RecordingUser : public UDns {
public:
    void DnsGetHostByNameResult(char const* addr, bool isIPv6) override
    {
        answers.push_back(addr ? std::string(addr) + (isIPv6 ? "/6" : "/4") : "null");
        if (onAnswer) onAnswer();
    }
    // The last answer of the request came (the null one with `all`).
    bool Finished() const { return !answers.empty() && (!all || answers.back() == "null"); }

    bool all = false;
    Answers answers;
    std::function<void()> onAnswer;
};

// Answers from tables instead of the system resolver. A held lookup keeps the
// worker inside it until Let(), or until holdLimit passed, like a slow server.
class ScriptedLookup : public DnsLookup {
public:
    struct Answer {
        int error;
        Answers addresses;  // an empty text stands for an entry of a family inet_ntop does not know
    };

    int Resolve(char const* hostName, int family, addrinfo** result) override
    {
        std::string call = std::string(hostName) + (family == AF_INET ? "/4" : "/6");
        std::unique_lock<std::mutex> lock(mutex);
        calls.push_back(call);
        changed.notify_all();
        if (held.count(call)) changed.wait_for(lock, holdLimit, [this] { return let; });
        auto& table = family == AF_INET ? ipv4 : ipv6;
        auto found = table.find(hostName);
        if (found == table.end()) return EAI_NONAME;
        if (found->second.error) return found->second.error;
        addrinfo** tail = result;
        for (auto const& address : found->second.addresses) {
            *tail = Entry(address);
            tail = &(*tail)->ai_next;
        }
        return 0;
    }

    void Release(addrinfo* list) override
    {
        while (addrinfo* entry = list) {
            list = entry->ai_next;
            delete reinterpret_cast<sockaddr_storage*>(entry->ai_addr);
            delete entry;
        }
    }

    void Hold(std::string const& call) { held.insert(call); }
    void Let()
    {
        std::lock_guard<std::mutex> lock(mutex);
        let = true;
        changed.notify_all();
    }
    size_t Began()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    // Blocks the test thread until n lookups have begun; false after 10 s.
    bool WaitForCalls(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
    Answers Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::map<std::string, Answer> ipv4, ipv6;  // a name missing from a table: EAI_NONAME
    std::chrono::milliseconds holdLimit{10000};

private:
    static addrinfo* Entry(std::string const& text)
    {
        addrinfo* entry = new addrinfo{};
        sockaddr_storage* storage = new sockaddr_storage{};
        bool v6 = text.find(':') != std::string::npos;
        entry->ai_family = text.empty() ? AF_UNIX : v6 ? AF_INET6 : AF_INET;
        entry->ai_socktype = SOCK_STREAM;
        entry->ai_addr = reinterpret_cast<sockaddr*>(storage);
        storage->ss_family = sa_family_t(entry->ai_family);
        if (v6) inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6*>(storage)->sin6_addr);
        else if (!text.empty()) inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in*>(storage)->sin_addr);
        return entry;
    }

    std::mutex mutex;
    std::condition_variable changed;
    Answers calls;
    std::set<std::string> held;
    bool let = false;
};

std::string Hex(void const* p)
{
    char text[16];
    snprintf(text, sizeof(text), "%08x", unsigned(reinterpret_cast<uintptr_t>(p)));
    return text;
}

class DnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        iomux = IIoMux::Create(true, 0);
        player = new StepPlayer(iomux);
    }
    // The resolver goes after the loop has returned, as in the program.
    void TearDown() override
    {
        delete dns;
        delete player;
        delete iomux;
    }

    void Ask(RecordingUser& user, char const* name, bool all = false)
    {
        user.all = all;
        dns->GetHostByName(name, &user, &log, 0, all);
    }

    // Runs the steps in order within the loop, which runs once per test. False
    // when the deadline passed first.
    bool Run(std::vector<Step> script)
    {
        size_t const count = script.size();
        return player->Play(std::move(script), 10000) == count;
    }

    CaptureDebug capture;
    TestLog log;
    ScriptedLookup script;
    IIoMux* iomux = nullptr;
    IDns* dns = nullptr;

private:
    StepPlayer* player = nullptr;
};

struct Case {
    char const* name;
    bool all;
    Answers expected;
};

// Asks for every case at once, in order, and runs the loop until all are answered.
class DnsTableTest : public DnsTest {
protected:
    void AskAll(std::vector<Case> const& table)
    {
        cases = table;
        users = std::vector<RecordingUser>(cases.size());
        for (size_t i = 0; i < cases.size(); i++)
            users[i].onAnswer = [this, i] {
                if (users[i].Finished()) finished.push_back(i);
            };
        ASSERT_TRUE(Run({{[this] {
                              for (size_t i = 0; i < cases.size(); i++) Ask(users[i], cases[i].name, cases[i].all);
                          },
                          [this] { return finished.size() == cases.size(); }}}));
        for (size_t i = 0; i < cases.size(); i++) {
            EXPECT_EQ(users[i].answers, cases[i].expected) << cases[i].name << (cases[i].all ? " all" : "");
            EXPECT_EQ(finished[i], i) << "answers arrive in request order";
        }
    }

    std::vector<Case> cases;
    std::vector<RecordingUser> users;
    std::vector<size_t> finished;
};

TEST_F(DnsTableTest, HostsFileNamesLiteralsAndMissingNames)
{
    dns = IDns::Create(iomux);
    AskAll({
        {"localhost", false, {"127.0.0.1/4"}},
        {"127.0.0.1", true, {"127.0.0.1/4", "null"}},
        // The IPv4 query fails; the IPv6 one still runs.
        {"::1", false, {"::1/6"}},
        {"::1", true, {"::1/6", "null"}},
        {"nothing.invalid", false, {"null"}},
        {"nothing.invalid", true, {"null"}},
    });
    EXPECT_TRUE(capture.Contains("test@dns Dns(" + Hex(&users[0]) + ")::GetHostByName hostName:localhost"));
    EXPECT_TRUE(capture.Contains("test@dns Dns(" + Hex(&users[0]) + ")::GetHostByNameResult addr:127.0.0.1 isIPv6:0"));
    EXPECT_TRUE(capture.Contains("Dns(" + Hex(&users[2]) + ")::GetHostByNameResult addr:::1 isIPv6:1"));
    EXPECT_FALSE(capture.Contains("DNS request for ::1 failed"));
    EXPECT_TRUE(capture.Contains("Dns(" + Hex(&users[4]) + ")::IoExec DNS request for nothing.invalid failed IPv4("));
    EXPECT_TRUE(capture.Contains("Dns(" + Hex(&users[4]) + ")::GetHostByNameResult addr: isIPv6:0"));
}

// Every answer of the all mode is a record of its own with its own copy of the
// name, posted while the worker goes on with the next address and the IPv6 query.
TEST_F(DnsTableTest, AllModeDeliversEveryAddressOfBothFamiliesInOrderThenNull)
{
    script.ipv4["multi"] = {0, {"192.0.2.1", "192.0.2.2"}};
    script.ipv6["multi"] = {0, {"2001:db8::1", "2001:db8::2"}};
    script.ipv6["six"] = {0, {"2001:db8::6"}};
    dns = new Dns(iomux, &script);
    AskAll({
        {"multi", true, {"192.0.2.1/4", "192.0.2.2/4", "2001:db8::1/6", "2001:db8::2/6", "null"}},
        {"multi", false, {"192.0.2.1/4"}},
        {"six", true, {"2001:db8::6/6", "null"}},
        {"six", false, {"2001:db8::6/6"}},
    });
    // Without `all` an IPv4 answer ends the lookup.
    EXPECT_EQ(script.Calls(), Answers({"multi/4", "multi/6", "multi/4", "six/4", "six/6", "six/4", "six/6"}));
}

TEST_F(DnsTableTest, BothFamiliesFailingLogsBothCodesWithTheirTexts)
{
    script.ipv4["broken"] = {EAI_AGAIN, {}};
    script.ipv6["broken"] = {0, {""}};  // an entry inet_ntop cannot write
    dns = new Dns(iomux, &script);
    AskAll({{"broken", false, {"null"}}});
    char expected[256];
    snprintf(expected, sizeof(expected), "::IoExec DNS request for broken failed IPv4(%i : %s) IPv6(%i : %s)",
             EAI_AGAIN, gai_strerror(EAI_AGAIN), EAFNOSUPPORT, strerror(EAFNOSUPPORT));
    EXPECT_TRUE(capture.Contains(expected)) << expected;
}

// A user that may go while its request is pending cancels it on the way out.
class CancellingUser : public RecordingUser {
public:
    explicit CancellingUser(IDns* dns) : dns(dns) {}
    ~CancellingUser() override { dns->CancelGetHostByName(this); }
    IDns* const dns;
};

TEST_F(DnsTest, CancelledQueuedRequestIsNeverLookedUp)
{
    script.ipv4["slow"] = {0, {"192.0.2.9"}};
    script.ipv4["after"] = {0, {"192.0.2.10"}};
    script.Hold("slow/4");
    dns = new Dns(iomux, &script);
    RecordingUser first, cancelled, last;
    ASSERT_TRUE(Run({
        {[&] {
             Ask(first, "slow");
             Ask(cancelled, "other");
         },
         [&] { return script.Began() == 1; }},
        {[&] {
             dns->CancelGetHostByName(&cancelled);
             script.Let();
             Ask(last, "after");
         },
         [&] { return last.Finished(); }},
    }));
    EXPECT_EQ(first.answers, Answers({"192.0.2.9/4"}));
    EXPECT_TRUE(cancelled.answers.empty());
    EXPECT_EQ(last.answers, Answers({"192.0.2.10/4"}));
    EXPECT_EQ(script.Calls(), Answers({"slow/4", "after/4"}));
}

// The lookup in progress ends unheard, and its IPv6 query is skipped.
TEST_F(DnsTest, UserDeletedWhileItsLookupRunsHearsNothing)
{
    script.ipv4["after"] = {0, {"192.0.2.10"}};
    script.Hold("slow/4");
    dns = new Dns(iomux, &script);
    CancellingUser* doomed = new CancellingUser(dns);
    RecordingUser last;
    ASSERT_TRUE(Run({
        {[&] { Ask(*doomed, "slow"); }, [&] { return script.Began() == 1; }},
        {[&] {
             delete doomed;
             script.Let();
             Ask(last, "after");
         },
         [&] { return last.Finished(); }},
    }));
    EXPECT_EQ(last.answers, Answers({"192.0.2.10/4"}));
    EXPECT_EQ(script.Calls(), Answers({"slow/4", "after/4"}));
}

// The further addresses of the all mode are posted or on their way: dropped.
TEST_F(DnsTest, UserCancellingInItsCallbackHearsNoMoreAddresses)
{
    script.ipv4["multi"] = {0, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}};
    script.ipv6["multi"] = {0, {"2001:db8::1"}};
    dns = new Dns(iomux, &script);
    RecordingUser user, last;
    user.onAnswer = [&] { dns->CancelGetHostByName(&user); };
    ASSERT_TRUE(Run({{[&] {
                          Ask(user, "multi", true);
                          Ask(last, "after");
                      },
                      [&] { return last.Finished(); }}}));
    EXPECT_EQ(user.answers, Answers({"192.0.2.1/4"}));
    EXPECT_EQ(last.answers, Answers({"null"}));
}

// After the loop has returned, as the program does at its end: the IPv4
// answers sit undelivered in the loop's queue, the IPv6 query is in progress,
// two requests wait. The resolver drops them all, waits for the lookup and
// frees everything, without the assertion path.
TEST_F(DnsTest, DeletingTheResolverDropsQueuedInProgressAndUndeliveredAnswers)
{
    script.ipv4["multi"] = {0, {"192.0.2.1", "192.0.2.2"}};
    script.ipv6["multi"] = {0, {"2001:db8::1"}};
    script.Hold("multi/6");
    script.holdLimit = std::chrono::milliseconds(500);
    dns = new Dns(iomux, &script);
    ASSERT_TRUE(Run({}));
    RecordingUser all, second, third;
    Ask(all, "multi", true);
    Ask(second, "second");
    Ask(third, "third");
    ASSERT_TRUE(script.WaitForCalls(2));
    delete dns;
    dns = nullptr;
    EXPECT_TRUE(all.answers.empty());
    EXPECT_TRUE(second.answers.empty());
    EXPECT_TRUE(third.answers.empty());
    EXPECT_EQ(script.Calls(), Answers({"multi/4", "multi/6"}));
}

}  // namespace
