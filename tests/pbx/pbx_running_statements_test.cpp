// The link while its statements wait in the database: live read updates that
// come while a presence count runs pass the monitor by (the count sees their
// changes), a badge never goes below 0, and a websocket that closes while a
// membership check and a member read wait leaves them to end without reaching
// anybody (under the sanitizers a use of the deleted call or group chat fails).

#include <algorithm>
#include <string>
#include <vector>

#include "pbx_fixture.h"

namespace {

TEST_F(PbxTest, ReadUpdatesWhileTheCountRunsPassTheMonitorBy)
{
    CountWaiting scene;
    ASSERT_TRUE(BadgeCountWaiting(scene));
    Client* bob = scene.bob;
    Client* pbx = scene.pbx;
    ReadUpdate("alice", "bob", +1);
    EXPECT_EQ("SetUnread", bob->Next().Mt());
    EXPECT_TRUE(pbx->Idle());
    Unlock();
    // The database's count: the update's message was never stored.
    Msg first = pbx->Next();
    EXPECT_EQ("facility", first["sig.type"]);
    EXPECT_EQ("#badge:2", first["sig.fty.0.note"]) << first.Text();

    ReadUpdate("alice", "bob", +1);
    EXPECT_EQ("SetUnread", bob->Next().Mt());
    EXPECT_EQ("#badge:3", pbx->Next()["sig.fty.0.note"]);
}

TEST_F(PbxTest, ABadgeNeverGoesBelowZero)
{
    Client* pbx = ConnectPbx();
    ASSERT_NE(pbx, nullptr);
    pbx->Send(Setup(-1, "bob", "bob", "presence_subscribe"));
    EXPECT_EQ("conn", pbx->Next()["sig.type"]);
    Msg none = pbx->Next();
    EXPECT_EQ("open", none["sig.fty.0.status"]);
    EXPECT_FALSE(none.Has("sig.fty.0.note")) << none.Text();

    ReadUpdate("alice", "bob", -1);
    Msg still = pbx->Next();
    EXPECT_EQ("facility", still["sig.type"]);
    EXPECT_FALSE(still.Has("sig.fty.0.note")) << still.Text();
    ReadUpdate("alice", "bob", +1);
    EXPECT_EQ("#badge:1", pbx->Next()["sig.fty.0.note"]);
}

TEST_F(PbxTest, TheWebsocketClosesWhileAMembershipCheckAndAMemberReadWait)
{
    Sql("INSERT INTO objects (sip, dn, grp) VALUES ('pbx?team', 'Team', TRUE)");
    Sql("INSERT INTO objects (sip) VALUES ('alice'), ('bob') ON CONFLICT (LOWER(sip)) DO NOTHING");
    Sql("INSERT INTO members (grp, object) SELECT g.id, o.id FROM objects g, objects o WHERE g.sip = 'pbx?team' "
        "AND o.sip IN ('alice', 'bob')");
    Client* pbx = ConnectPbx();
    Client* carol = Connect("carol");
    ASSERT_TRUE(pbx && carol);

    // Alice's check waits for the members; behind it carol's read of her
    // saved filters and bob's check queue up on the instance's connection.
    Lock("members");
    pbx->Send(Setup(-1, "alice", "pbx?team", "im_setup"));
    ASSERT_TRUE(SomeoneWaits());
    auto handed = [&](Client* client, std::string const& message) {
        client->Send(message);
        ASSERT_TRUE(harness->WaitFor([&] { return client->outbox.empty(); }));
        // A few turns of the loop: the instance reads what the web server sent.
        for (int turn = 0; turn < 5; turn++) harness->Call([] {});
    };
    handed(carol, R"({"mt":"GetFilter","src":"f","id":0})");
    handed(pbx, Setup(-2, "bob", "pbx?team", "im_setup"));

    // Carol's read will wait for the filters; the group chat that alice's
    // passed check makes queues its member read behind it.
    Direct filters(server, scratch->name);
    filters.Query("BEGIN");
    filters.Query("LOCK TABLE filters IN ACCESS EXCLUSIVE MODE");
    Unlock();
    ASSERT_TRUE(SomeoneWaits());
    EXPECT_TRUE(pbx->Idle()) << "alice's call waits for the member read, bob's for his check";

    pbx->Drop();
    ASSERT_TRUE(harness->WaitFor([&] { return pbx->closed; }));
    filters.Query("COMMIT");
    EXPECT_EQ("GetFilterResult", carol->Next().Mt());

    // Bob's check and the member read ran for nobody; the next link is served.
    Client* again = ConnectPbx();
    ASSERT_NE(again, nullptr);
    again->Send(Setup(-1, "alice", "pbx?team", "im_setup"));
    std::vector<std::string> types;
    for (int i = 0; i < 2; i++) {
        Msg m = again->Next();
        types.push_back(m["sig.type"] + ":" + m["sig.cd.sip"]);
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ((std::vector<std::string>{"conn:", "setup:bob"}), types);
}

}  // namespace
