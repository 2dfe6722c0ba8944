// The live-update fan-out over sessions on the fake web server: updates for
// one user, slices of ten filters per loop turn, one update on the wire per
// session with the rest waiting in order, replaced filters, responses
// interleaved with updates, session ids, the limits, and sessions, filters and
// updates going away in any order (run under AddressSanitizer).

#include <algorithm>

#include "appws_fixture.h"

namespace {

// Counts the turns of the event loop while it runs: it queues itself again
// each time it is called, once per turn.
class Turns : public UIoExec {
public:
    explicit Turns(IIoMux* iomux) : iomux(iomux) {}
    void Start()
    {
        running = true;
        iomux->SetExec(this, nullptr);
    }
    void Stop() { running = false; }
    void IoExec(void*) override
    {
        turn++;
        if (running) iomux->SetExec(this, nullptr);
    }
    unsigned turn = 0;

private:
    IIoMux* const iomux;
    bool running = false;
};

}  // namespace

class AppUpdatesTest : public AppWsTest {
protected:
    // Builds a TestFilter on the session with `id`, in `registry` or in `in`. Each time the
    // fan-out tests it, the filter's src (or "-" when it has none) is appended to `tested`, so
    // `tested` records the order of testing.
    TestFilter* Filter(uint32_t id, char const* src, char const* user = nullptr, std::string prefix = "",
                       AppUpdatesFilters* in = nullptr)
    {
        auto filter = new TestFilter(in ? *in : registry, Session(id), src, user, std::move(prefix));
        filter->onTest = [this](TestFilter* f, TestUpdate*) { tested.push_back(f->Src() ? f->Src() : "-"); };
        return filter;
    }
    void Start(std::string const& text, char const* user = nullptr)
    {
        // Each TestUpdate is tied to `alive`; the tests treat `alive` as the number of updates not
        // yet freed, so 0 means every update is gone.
        updates->StartUpdate(new TestUpdate(registry, user, text, &alive));
    }
    // The "text" and "src" of the updates sent on `id`.
    std::vector<std::string> Updates(uint32_t id)
    {
        std::vector<std::string> texts;
        for (auto const& text : Sent(id)) {
            auto m = Members(text);
            // Only messages with mt "Update" count; update "x" sent through filter "1" gives
            // "x@1".
            if (m["mt"] == "Update") texts.push_back(m["text"] + "@" + m["src"]);
        }
        return texts;
    }

    std::vector<std::string> tested;
    int alive = 0;
};

TEST_F(AppUpdatesTest, AnUpdateForOneUserReachesThatUsersFiltersOnly)
{
    bool ok = Play(Script(Open(1), Open(2), Step{[&] {
                                                      Filter(1, "1", "a");
                                                      Filter(1, "2", "b");
                                                      Filter(1, "3");
                                                      Filter(2, "4", "a");
                                                      Filter(2, "5", "c");
                                                      Filter(2, "6", "a");
                                                      // Filters 1, 4 and 6 belong to user "a", so "x" goes
                                                      // once to session 1 and twice to session 2.
                                                      Start("x", "a");
                                                  },
                                                  [&] { return Sent(1).size() == 1 && Sent(2).size() == 2; }},
                          Step{[&] {
                                   // Only user "a"'s filters are tested for "x", newest first.
                                   EXPECT_EQ(tested, (std::vector<std::string>{"6", "4", "1"}));
                                   tested.clear();
                                   // With no user, "y" reaches all six filters: three more sends
                                   // on each session, giving 4 and 5 in total.
                                   Start("y");
                               },
                               [&] { return Sent(1).size() == 4 && Sent(2).size() == 5 && alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    // Within a session, deliveries follow the testing order.
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"x@1", "y@1", "y@2", "y@3"}));
    EXPECT_EQ(Updates(2), (std::vector<std::string>{"x@6", "x@4", "y@6", "y@4", "y@5"}));
    // The filters of one user stand together, the newest first.
    EXPECT_EQ(tested, (std::vector<std::string>{"6", "4", "1", "2", "3", "5"}));
}

TEST_F(AppUpdatesTest, TwentyFiveMatchingFiltersTakeThreeTurnsOfTenTenAndFive)
{
    Turns turns(iomux);
    std::map<unsigned, unsigned> perTurn;
    bool ok = Play(Script(Open(1), Open(2), Open(3), Step{[&] {
                                                              for (int i = 0; i < 25; i++) {
                                                                  std::string src = std::to_string(i);
                                                                  // i % 3 spreads the filters over sessions 1, 2 and 3
                                                                  // in turn: 9 on session 1 and 8 on each of the
                                                                  // others.
                                                                  TestFilter* f = Filter(1 + i % 3, src.c_str());
                                                                  f->onTest = [&](TestFilter*, TestUpdate*) {
                                                                      perTurn[turns.turn]++;
                                                                  };
                                                              }
                                                              // Started before the update, so every test of its
                                                              // pass falls into a counted turn.
                                                              turns.Start();
                                                              Start("x");
                                                          },
                                                          [&] { return alive == 0; }},
                          Step{[&] { turns.Stop(); },
                               [&] { return Sent(1).size() + Sent(2).size() + Sent(3).size() == 25; }}));
    ASSERT_TRUE(ok) << failedStep;
    std::vector<unsigned> slices;
    for (auto const& t : perTurn) slices.push_back(t.second);
    EXPECT_EQ(slices, (std::vector<unsigned>{10, 10, 5}));
    ASSERT_EQ(perTurn.size(), 3u);
    // With three entries, first and last turn differing by 2 means turns t, t+1 and t+2, with none
    // in between.
    EXPECT_EQ(std::prev(perTurn.end())->first - perTurn.begin()->first, 2u) << "in consecutive turns";
}

// One update on the wire per session: the others wait and follow one by one,
// in the order started, each after the confirmation of the one before.
TEST_F(AppUpdatesTest, FurtherUpdatesWaitForTheConfirmationOfTheOneInFlight)
{
    // Session 1 is in `held`, so its sends wait for an explicit Confirm(1).
    held.insert(1);
    // Each step confirms the send on the wire and waits until the next queued update has gone out
    // as send n.
    auto confirmAndExpect = [&](size_t n) {
        return Step{[this] { Confirm(1); }, [this, n] { return Sent(1).size() == n; }};
    };
    bool ok = Play(Script(Open(1), Step{[&] {
                                            Filter(1, "L");
                                            Start("u1");
                                            Start("u2");
                                            Start("u3");
                                        },
                                        // u1 is gone with its pass; u2 and u3 wait for their deliveries.
                                        [&] { return Sent(1).size() == 1 && alive == 2 && tested.size() == 3; }},
                          confirmAndExpect(2), confirmAndExpect(3),
                          Step{[&] { Confirm(1); }, [&] { return Session(1)->events.size() == 3; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"u1@L", "u2@L", "u3@L"}));
    EXPECT_EQ(Session(1)->events, (std::vector<std::string>{"updateSent", "updateSent", "updateSent"}));
}

TEST_F(AppUpdatesTest, AFilterWithTheSameSrcReplacesTheOldOneAndDropsItsWaitingDeliveries)
{
    held.insert(1);
    TestFilter* second = nullptr;
    bool ok = Play(Script(Open(1), Step{[&] {
                                            Filter(1, "L");
                                            // M is tested on every update (six tests for three
                                            // updates), yet by the expectations only v1 goes out
                                            // through it.
                                            Filter(1, "M", nullptr, "v");
                                            Start("u1");
                                            Start("u2");
                                            Start("u3");
                                        },
                                        // All three passes are over (two filters each): u2 and u3 wait.
                                        [&] { return Sent(1).size() == 1 && alive == 2 && tested.size() == 6; }},
                          Step{[&] {
                                   // The replacement takes L's place: u2 and u3, queued on the old
                                   // L, are dropped, and with them the last references to both
                                   // updates.
                                   second = Filter(1, "L", nullptr, "nothing");
                                   EXPECT_EQ(alive, 0) << "the old filter's deliveries went with it";
                                   EXPECT_EQ(Session(1)->AppFilterGet(registry, "L"), second);
                                   // Confirms u1; nothing is left queued, so only the event
                                   // follows.
                                   Confirm(1);
                               },
                               [&] { return !Session(1)->events.empty(); }},
                          Step{[&] { Start("v1"); }, [&] { return Sent(1).size() == 2 && alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(second->Registered());
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"u1@L", "v1@M"}));
}

// Confirmations are counted against the responses first: ResponseSent once
// for each, the count reaching 0 with the last; then the update's.
TEST_F(AppUpdatesTest, ResponsesAndUpdatesInterleave)
{
    held.insert(1);
    auto confirm = [&](size_t events) {
        return Step{[this] { Confirm(1); }, [this, events] { return Session(1)->events.size() == events; }};
    };
    // The session logs in first: requests come only after that.
    bool ok = Play(Script(Open(1), Login(1), Step{[&] {
                                                      Confirm(1, 2);
                                                      Filter(1, "L");
                                                      Start("u1");
                                                      Start("u2");
                                                  },
                                                  [&] {
                                                      // u1 is on the wire and already freed; u2 waits,
                                                      // hence alive 1, after two tests on the one filter.
                                                      return Sent(1).size() == 3 && alive == 1 && tested.size() == 2;
                                                  }},
                          Say(1, R"({"mt":"Ask","n":2})", 5), confirm(3), confirm(4), confirm(5),
                          Step{nullptr, [&] { return Sent(1).size() == 6; }}, confirm(6)));
    ASSERT_TRUE(ok) << failedStep;
    // Although u1 went out before the two AskResults, the first two confirmations after the Ask go
    // to the responses (remaining 1, then 0). The third confirms u1 and lets u2 out as send six;
    // the fourth confirms u2.
    EXPECT_EQ(Session(1)->events, (std::vector<std::string>{"connect", "message:Ask", "responseSent:1",
                                                            "responseSent:0", "updateSent", "updateSent"}));
    auto texts = Sent(1);
    // Zero-based: sends 3 and 4 are the answers, u1 is send 2 and u2 is send 5.
    EXPECT_EQ(Members(texts[3])["mt"], "AskResult");
    EXPECT_EQ(Members(texts[4])["mt"], "AskResult");
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"u1@L", "u2@L"}));
    EXPECT_EQ(alive, 0);
}

TEST_F(AppUpdatesTest, SessionIdsCountFromOneInOrderOfConstruction)
{
    ASSERT_TRUE(Play(Script(Open(5), Open(3), Open(9)))) << failedStep;
    // Ids follow the order of Open, not the numbers 5, 3 and 9 given to the fake sessions.
    EXPECT_EQ(Session(5)->SessionId(), 1u);
    EXPECT_EQ(Session(3)->SessionId(), 2u);
    EXPECT_EQ(Session(9)->SessionId(), 3u);
}

// A session goes while it has deliveries waiting and the pass of an update
// is on its filters; another closes with deliveries waiting. Everything else
// is delivered and every update is freed.
TEST_F(AppUpdatesTest, SessionsGoWhileDeliveriesWaitAndAPassIsUnderway)
{
    held.insert(2);
    held.insert(3);
    bool deleted = false;
    // Filters in list order: b0-b4 (session 2), a-mid (1), b5-b14 (2), a0-a9 (1), c0, c1 (3).
    auto place = [&] {
        for (int i = 0; i < 5; i++) Filter(2, ("b" + std::to_string(i)).c_str());
        // Runs in the middle of u1's pass, after b0-b4 have been tested and before b5-b14;
        // `deleted` makes only the first call delete.
        Filter(1, "a-mid")->onTest = [&](TestFilter*, TestUpdate*) {
            if (deleted) return;
            deleted = true;
            delete Session(2);
        };
        for (int i = 5; i < 15; i++) Filter(2, ("b" + std::to_string(i)).c_str());
        for (int i = 0; i < 10; i++) Filter(1, ("a" + std::to_string(i)).c_str());
        Filter(3, "c0");
        Filter(3, "c1");
    };
    // Session 1 is not held, so its 11 filters take both updates: 22 sends. Session 3 keeps u1 on
    // c1 and u2 on c0 and c1 waiting, hence alive 2.
    bool ok = Play(Script(Open(1), Open(2), Open(3), Step{[&] {
                                                              place();
                                                              Start("u1");
                                                              Start("u2");
                                                          },
                                                          [&] { return Sent(1).size() == 22 && alive == 2; }},
                          Step{[&] { CloseFromClient(3); }, [&] { return !Session(3) && alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(deleted);
    // Only u1 through b0 went out before session 2 was deleted; its waiting deliveries and the
    // rest of the pass on its filters are gone.
    EXPECT_EQ(Updates(2), (std::vector<std::string>{"u1@b0"}));
    EXPECT_EQ(Updates(3), (std::vector<std::string>{"u1@c0"}));
    // Session 2's b filters went with it, leaving a-mid at the head of the list.
    EXPECT_EQ(registry.First()->Src(), std::string("a-mid"));
}

TEST_F(AppUpdatesTest, OverTheLimitOfWaitingDeliveriesTheSessionIsClosed)
{
    held.insert(1);
    // One update is on the wire and maxQueued+1 wait on L, one more than the limit allows.
    unsigned const updatesStarted = AppUpdatesSession::maxQueued + 2;
    bool ok = Play(Script(Open(1), Open(2), Step{[&] {
                                                     Filter(1, "L");
                                                     // M, with prefix "late", is tested for every "u" yet
                                                     // sends nothing; it shows that session 2 still works
                                                     // after session 1 is closed.
                                                     Filter(2, "M", nullptr, "late");
                                                     for (unsigned i = 0; i < updatesStarted; i++) Start("u");
                                                 },
                                                 [&] { return alive == 0; }},
                          Step{[&] {
                                   // Going over the limit has already removed L, before the close
                                   // itself is confirmed.
                                   EXPECT_EQ(Session(1)->AppFilterGet(registry, "L"), nullptr);
                                   // Confirming the one send lets the close go through, and then
                                   // the session goes.
                                   Confirm(1);
                               },
                               [&] { return !Session(1); }},
                          Step{[&] { Start("late"); }, [&] { return Sent(2).size() == 1 && alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    // Only the first update reached the wire before the close.
    EXPECT_EQ(Sent(1).size(), 1u);
    EXPECT_TRUE(CloseSent(1));
    EXPECT_TRUE(capture.Contains("more than 1000 updates waiting"));
}

TEST_F(AppUpdatesTest, FiltersPerSessionAndRegistryAreLimited)
{
    ASSERT_TRUE(Play(Open(1))) << failedStep;
    TestSession* s = Session(1);
    // All maxFilters places are filled.
    for (unsigned i = 0; i < AppUpdatesFilterY::maxFilters; i++)
        ASSERT_TRUE(Filter(1, std::to_string(i).c_str())->Registered()) << i;
    // One over the limit is refused and not registered.
    TestFilter* refused = Filter(1, "one more");
    EXPECT_FALSE(refused->Registered());
    EXPECT_EQ(s->AppFilterGet(registry, "one more"), nullptr);
    delete refused;
    // A filter without src is refused even below the limit.
    TestFilter* withoutSrc = Filter(1, nullptr);
    EXPECT_FALSE(withoutSrc->Registered());
    delete withoutSrc;
    // Same src as an existing filter: it replaces that filter, so the count does not grow.
    TestFilter* replacing = Filter(1, "5");
    EXPECT_TRUE(replacing->Registered()) << "a replacement takes the place of the old one";
    EXPECT_EQ(s->AppFilterGet(registry, "5"), replacing);
    EXPECT_TRUE(Filter(1, "x", nullptr, "", &otherRegistry)->Registered()) << "another registry counts apart";
    // Closing "7" frees a place, which "again" then takes.
    s->AppFilterClose(registry, "7");
    EXPECT_EQ(s->AppFilterGet(registry, "7"), nullptr);
    EXPECT_TRUE(Filter(1, "again")->Registered());
}

// A user's "first filter" passes only to the next filter of the same user;
// an entry without one takes a new filter at the end of the list.
TEST_F(AppUpdatesTest, TheFirstFilterOfAUserPassesOnlyToThatUsersNextFilter)
{
    TestUpdate* forA = nullptr;
    TestFilter* f3 = nullptr;
    bool ok = Play(Script(
        Open(1), Open(2),
        Step{[&] {
                 TestFilter* f1 = Filter(1, "f1", "a");
                 TestFilter* g1 = Filter(2, "g1", "b");
                 TestFilter* f2 = Filter(1, "f2", "a");
                 // The newest filter heads the list: f2, then f1, then g1.
                 EXPECT_EQ(registry.First(), f2);
                 EXPECT_EQ(f2->goNext(), f1);
                 EXPECT_EQ(f1->goNext(), g1);
                 // An update for "a" keeps a's entry while a has no filter.
                 forA = new TestUpdate(registry, "a", "x", &alive);
                 Session(1)->AppFilterClose(registry, "f2");
                 EXPECT_EQ(f1->User()->First(), f1);
                 Session(1)->AppFilterClose(registry, "f1");
                 // With f1 gone, "a" has no first filter; the entry does not fall through to g1.
                 EXPECT_EQ(forA->User()->First(), nullptr) << "not b's filter";
                 Session(2)->AppFilterClose(registry, "g1");
                 f3 = Filter(1, "f3", "a");
                 Filter(2, "g2");
                 // f3 is new for "a" and becomes its first filter through the kept entry.
                 EXPECT_EQ(forA->User()->First(), f3);
                 updates->StartUpdate(forA);
             },
             [&] { return alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(tested, (std::vector<std::string>{"f3"}));
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"x@f3"}));
    // All earlier filters were closed, so f3 is at the head and g2 follows it.
    EXPECT_EQ(registry.First(), f3) << "appended after the filters that were left (none)";
    EXPECT_EQ(f3->goNext()->Src(), std::string("g2"));
}

TEST_F(AppUpdatesTest, AfterTheCloseNothingIsRegisteredOrSent)
{
    held.insert(1);
    bool ok = Play(Script(Open(1), Step{[&] {
                                            // Keeps the session object after the close, so the
                                            // steps below can probe it.
                                            Session(1)->deleteOnClose = false;
                                            Filter(1, "L");
                                            Start("u1");
                                            Start("u2");
                                        },
                                        [&] { return Sent(1).size() == 1 && alive == 1 && tested.size() == 2; }},
                          Step{[&] { CloseFromClient(1); }, [&] { return !Session(1)->events.empty(); }},
                          Step{[&] {
                                   EXPECT_EQ(alive, 0) << "the waiting delivery went with the close";
                                   TestSession* s = Session(1);
                                   EXPECT_EQ(s->AppFilterGet(registry, "L"), nullptr);
                                   TestFilter* late = Filter(1, "late");
                                   EXPECT_FALSE(late->Registered());
                                   delete late;
                                   // Both return false once the session is closed.
                                   EXPECT_FALSE(s->Respond("AskResult"));
                                   EXPECT_FALSE(s->Update("u", "L"));
                                   Start("u3");
                               },
                               [&] { return alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    // Still only the two tests from before the close: u3 found no registered filter.
    EXPECT_TRUE(tested.size() == 2) << "u3 found no filter";
    EXPECT_EQ(Session(1)->events, (std::vector<std::string>{"closed"}));
}

// The fan-out and a registry may go before the sessions: these keep what
// they hold and free it when they go.
TEST_F(AppUpdatesTest, TheFanOutAndARegistryMayGoFirst)
{
    held.insert(1);
    // A second registry, owned by the test and dropped midway.
    auto local = std::make_unique<AppUpdatesFilters>();
    bool ok = Play(Script(Open(1), Step{[&] {
                                            Filter(1, "L");
                                            Filter(1, "M", "a", "", local.get());
                                            Start("u1");
                                            Start("u2");
                                        },
                                        [&] { return Sent(1).size() == 1 && alive == 1; }},
                          Step{[&] {
                                   // The fan-out goes while u2 still waits in session 1.
                                   delete updates;
                                   updates = nullptr;
                                   local.reset();
                                   // u2 outlives both the fan-out and the local registry through
                                   // its queued delivery on L.
                                   EXPECT_EQ(alive, 1) << "held by its waiting delivery";
                                   Confirm(1);
                               },
                               [&] { return Sent(1).size() == 2 && alive == 0; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"u1@L", "u2@L"}));
    // L, in the main registry, is still held by the session.
    EXPECT_NE(Session(1)->AppFilterGet(registry, "L"), nullptr);
}

// A filter may have nothing to send for an update: the next waiting one goes
// out instead of the queue standing still.
TEST_F(AppUpdatesTest, AWaitingDeliveryThatSendsNothingDoesNotHoldUpTheQueue)
{
    held.insert(1);
    bool ok = Play(Script(Open(1), Step{[&] {
                                            Filter(1, "L");
                                            // N yields no message, so its deliveries are skipped
                                            // and the next waiting one is sent.
                                            Filter(1, "N")->sendNothing = true;
                                            Start("u1");
                                            Start("u2");
                                        },
                                        [&] { return Sent(1).size() == 1 && alive == 2; }},
                          Step{[&] { Confirm(1); }, [&] { return Sent(1).size() == 2; }},
                          Step{[&] { Confirm(1); }, [&] { return alive == 0 && Session(1)->events.size() == 2; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(Updates(1), (std::vector<std::string>{"u1@L", "u2@L"}));
}
