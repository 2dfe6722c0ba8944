// The link when what it stands on fails under it: a presence count that
// fails leaves the badge to the next read update, counted from 0; and the
// link that goes with its websocket (the client gone, the web server's link
// lost, the database lost, the instance stopping) while a count and a group
// chat's member read wait in the database leaves them to end for nobody
// (under the sanitizers a use of the deleted monitor or group chat fails),
// sends nothing more, and lets the instance go on or stop.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "messages/pbx/messages_group_chat.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "pbx_fixture.h"

namespace {

// The count's statement fails (it is cancelled while it waits): no badge is
// sent, the next read update starts from 0 and never goes below it, and "rel"
// ends the monitor.
TEST_F(PbxTest, AFailedCountLeavesTheBadgeToTheNextReadUpdate)
{
    CountWaiting scene;
    ASSERT_TRUE(BadgeCountWaiting(scene));
    Client* bob = scene.bob;
    Client* pbx = scene.pbx;
    ASSERT_TRUE(CancelWaiting());
    Unlock();
    // Queued behind the count on the instance's one connection: answered
    // after the count's failure has been handled.
    EXPECT_EQ("GetFilterResult", bob->Ask(R"({"mt":"GetFilter","src":"f","id":0})").Mt());
    EXPECT_TRUE(pbx->Idle()) << "a failed count sends no badge";

    // Not the two unread messages the count would have found: 0 and the delta.
    ReadUpdate("alice", "bob", -1);
    EXPECT_EQ("SetRead", bob->Next().Mt());
    Msg none = pbx->Next();
    EXPECT_EQ("facility", none["sig.type"]);
    EXPECT_EQ("open", none["sig.fty.0.status"]);
    EXPECT_FALSE(none.Has("sig.fty.0.note")) << none.Text();
    ReadUpdate("alice", "bob", +1);
    EXPECT_EQ("SetUnread", bob->Next().Mt());
    EXPECT_EQ("#badge:1", pbx->Next()["sig.fty.0.note"]);

    pbx->Send(Signal(-1, "rel"));
    ASSERT_TRUE(harness->WaitFor([&] { return !provider.link->FindCall(-1); }));
    ReadUpdate("alice", "bob", +1);
    EXPECT_EQ("SetUnread", bob->Next().Mt());
    EXPECT_TRUE(pbx->Idle()) << "the released monitor sends nothing";
}

// How the PBX's websocket goes.
enum class End { ClientGone, WebServerLinkLost, DatabaseLost, InstanceStops };

class PbxEndTest : public PbxTest, public ::testing::WithParamInterface<End> {
protected:
    // The PBX's link with a presence count waiting for `message_read` and,
    // queued behind it, the member read of a group chat whose first caller
    // passed the membership check.
    Client* LinkWithCountAndMemberReadWaiting()
    {
        Sql("INSERT INTO objects (sip, dn, grp) VALUES ('pbx?team', 'Team', TRUE)");
        Sql("INSERT INTO objects (sip) VALUES ('alice'), ('bob') ON CONFLICT (LOWER(sip)) DO NOTHING");
        Sql("INSERT INTO members (grp, object) SELECT g.id, o.id FROM objects g, objects o WHERE g.sip = "
            "'pbx?team' AND o.sip IN ('alice', 'bob')");
        Client* pbx = ConnectPbx();
        if (!pbx) return nullptr;
        Lock("members");
        pbx->Send(Setup(-1, "alice", "pbx?team", "im_setup"));
        EXPECT_TRUE(SomeoneWaits());
        // The monitor answers at once; its count queues behind the check.
        pbx->Send(Setup(-2, "bob", "bob", "presence_subscribe"));
        EXPECT_EQ("conn", pbx->Next()["sig.type"]);
        counts.reset(new Direct(server, scratch->name));
        counts->Query("BEGIN");
        counts->Query("LOCK TABLE message_read IN ACCESS EXCLUSIVE MODE");
        Unlock();
        bool reading = harness->WaitFor([&] {
            MessagesGroupChat* chat = provider.link ? provider.link->FindGroupChat("pbx?team") : nullptr;
            return chat && chat->Reading();
        });
        EXPECT_TRUE(reading) << "the check passed and the member read started";
        EXPECT_TRUE(SomeoneWaits()) << "the count";
        EXPECT_TRUE(pbx->Idle()) << "alice's call waits for her member row, the badge for the count";
        return pbx;
    }

    void ReleaseCounts()
    {
        if (!counts) return;
        counts->Query("COMMIT");
        counts.reset();
    }

    void TearDown() override
    {
        ReleaseCounts();
        PbxTest::TearDown();
    }

    std::unique_ptr<Direct> counts;
};

TEST_P(PbxEndTest, TheLinkGoesWhileACountAndAMemberReadWait)
{
    Client* pbx = LinkWithCountAndMemberReadWaiting();
    ASSERT_NE(pbx, nullptr);
    if (HasFailure()) return;

    switch (GetParam()) {
    case End::ClientGone: pbx->Drop(); break;
    case End::WebServerLinkLost: ASSERT_TRUE(harness->DropLink()); break;
    case End::DatabaseLost: ASSERT_TRUE(TerminateWaiting()); break;
    case End::InstanceStops: {
        // The stop waits for the database, which waits for the lock: the
        // lock is given up once the link has gone.
        bool closed = false;
        std::thread releaser([&] {
            closed = provider.WaitClosed();
            ReleaseCounts();
        });
        harness.reset();
        releaser.join();
        EXPECT_TRUE(closed);
        return;
    }
    }
    ASSERT_TRUE(provider.WaitClosed());
    ReleaseCounts();

    // The next PBX is served on the same database connection (or a new one
    // after the loss), once the statements of the old link have ended.
    ASSERT_TRUE(harness->WaitFor([&] { return provider.instance->Running(); }));
    Client* again = ConnectPbx();
    ASSERT_NE(again, nullptr);
    again->Send(Setup(-1, "bob", "bob", "presence_subscribe"));
    EXPECT_EQ("conn", again->Next()["sig.type"]);
    Msg badge = again->Next();
    EXPECT_EQ("facility", badge["sig.type"]) << badge.Text();
    // Everything the app sent before the new link's answers has arrived.
    EXPECT_TRUE(pbx->Idle()) << "no \"rel\" and no badge for the old link";
}

std::string EndName(::testing::TestParamInfo<End> const& info)
{
    static char const* const names[] = {"ClientGone", "WebServerLinkLost", "DatabaseLost", "InstanceStops"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, PbxEndTest,
                         ::testing::Values(End::ClientGone, End::WebServerLinkLost, End::DatabaseLost,
                                           End::InstanceStops),
                         EndName);

}  // namespace
