// Groups and members: creating, renaming and deleting groups, adding,
// changing and removing members, only by admins of the group, and reading
// and checking memberships.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "messages/store/task_check_member.h"
#include "messages/store/task_read_groups.h"
#include "messages/store/task_read_members.h"
#include "messages/store/task_write_group.h"
#include "messages/store/task_write_member.h"
#include "store_fixture.h"

namespace {

char const* const app = "app@example.com";

class GroupsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A fatal failure in the base setup ends this setup before the people are added.
        if (HasFatalFailure()) return;
        AddPeople();
    }

    // Creates a group by `creator`; returns its id.
    unsigned long long Create(char const* grp, char const* dn, char const* creator)
    {
        // An id of 0 makes the task create a group. Get reports both the new id and the group's
        // sip; only the id is returned here, and tests that need the sip read it back from the
        // objects table.
        TaskWriteGroup write(Database(), 0, grp, dn, creator, app);
        EXPECT_TRUE(Run(write));
        unsigned long long id;
        char const* sip;
        write.Get(id, sip);
        return id;
    }
    // alice's group "team" with bob as a plain member; carol is not in it.
    unsigned long long Team()
    {
        unsigned long long id = Create("team", "Team", alice);
        // Bob is inserted straight into members with admin FALSE, without TaskWriteMember, so no
        // admin check applies to this row and its admin is a stored FALSE rather than NULL.
        Query("INSERT INTO members (grp, object, admin) SELECT " + std::to_string(id) +
              ", id, FALSE FROM objects WHERE sip = 'bob@example.com'");
        return id;
    }
    // The tests below use three shapes: id 0 with a group and a sip adds a member, a member id
    // with a group changes that membership, and a member id with group 0 and a null sip removes
    // it. newId is filled from the task even when the run fails.
    bool WriteMember(unsigned long long id, unsigned long long group, char const* member, bool admin,
                     char const* user, unsigned long long* newId = nullptr)
    {
        TaskWriteMember write(Database(), id, group, member, admin, user);
        bool done = Run(write);
        if (newId) write.Get(*newId);
        return done;
    }
    std::string MemberId(unsigned long long group, char const* sip)
    {
        return Value("SELECT m.id FROM members m JOIN objects o ON o.id = m.object WHERE m.grp = " +
                     std::to_string(group) + " AND o.sip = '" + sip + "'");
    }
    // sip:admin of each member, by sip.
    std::string Members(unsigned long long group)
    {
        // Shows a NULL admin as "null", so members added through TaskWriteMember with admin false
        // read as ":null" while bob's direct FALSE reads ":false". Sorting on LOWER(sip) puts
        // "Dave@..." after "carol@...", and the outer COALESCE turns a group with no members into
        // an empty string.
        return Value("SELECT COALESCE(string_agg(o.sip || ':' || COALESCE(m.admin::text, 'null'), ',' ORDER BY "
                     "LOWER(o.sip)), '') FROM members m JOIN objects o ON o.id = m.object WHERE m.grp = " +
                     std::to_string(group));
    }
};

TEST_F(GroupsTest, CreatingAGroupMakesItsNameAndItsCreatorAnAdmin)
{
    struct Case {
        char const* what;
        char const* grp;
        char const* dn;
        char const* creator;
        // The pattern is matched against the whole sip with std::regex_match, hence the escaped
        // dot and question mark.
        char const* sip;  // a pattern
    };
    Case const cases[] = {
        {"named", "team", "Team", alice, "app@example\\.com\\?team"},
        {"unnamed, without a display name", nullptr, nullptr, bob, "app@example\\.com\\?[0-9]+"},
        {"by a user never seen", "new", "New", "newbie@example.com", "app@example\\.com\\?new"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TaskWriteGroup write(Database(), 0, c.grp, c.dn, c.creator, app);
        ASSERT_TRUE(Run(write));
        unsigned long long id;
        char const* sip;
        write.Get(id, sip);
        EXPECT_TRUE(std::regex_match(sip, std::regex(c.sip))) << sip;
        // The grp column comes back as "t", PostgreSQL's text form of true, and a missing display
        // name as kNull through COALESCE.
        EXPECT_EQ((Rows{{sip, c.dn ? c.dn : kNull, "t"}}),
                  Query("SELECT sip, COALESCE(dn, '<NULL>'), grp FROM objects WHERE id = " + std::to_string(id)));
        // The creator's sip, in the case it was passed, is the only member and is an admin.
        EXPECT_EQ(std::string(c.creator) + ":true", Members(id));
    }
    // A creator with no object gets one made for them, with no display name.
    EXPECT_EQ(kNull, Value("SELECT COALESCE(dn, '<NULL>') FROM objects WHERE sip = 'newbie@example.com'"));
}

TEST_F(GroupsTest, CreatingWithoutAnActingUserFails)
{
    TaskWriteGroup write(Database(), 0, "team", "Team", nullptr, app);
    EXPECT_FALSE(Run(write));
    // No group object exists after the refused create.
    EXPECT_EQ("0", Count("objects WHERE grp"));
}

// Only an admin member renames or deletes a group; a refusal changes nothing,
// not even the refused user's own membership.
TEST_F(GroupsTest, OnlyAnAdminRenamesOrDeletesAGroup)
{
    unsigned long long id = Team();
    // Bob is a plain member, carol is in no group here, and the third sip has no object at all;
    // each must be refused.
    for (char const* user : {bob, carol, "Nobody@example.com"}) {
        TaskWriteGroup rename(Database(), id, nullptr, "Renamed", user, app);
        EXPECT_FALSE(Run(rename)) << user;
        // A nonzero id with null name and null display name asks for a delete; with only a display
        // name it asks for a rename.
        TaskWriteGroup erase(Database(), id, nullptr, nullptr, user, app);
        EXPECT_FALSE(Run(erase)) << user;
        EXPECT_EQ("Team", Value("SELECT dn FROM objects WHERE id = " + std::to_string(id))) << user;
        EXPECT_EQ("alice@example.com:true,bob@example.com:false", Members(id)) << user;
    }
    // Nor can a group's admin touch another object by its id.
    unsigned long long other = Create("other", "Other", carol);
    // Alice administers team only; other was created by carol, so alice's rename of it is refused.
    TaskWriteGroup foreign(Database(), other, nullptr, "Mine", alice, app);
    EXPECT_FALSE(Run(foreign));

    // The acting user is matched whatever the letter case.
    TaskWriteGroup rename(Database(), id, nullptr, "Renamed", "ALICE@example.com", app);
    ASSERT_TRUE(Run(rename));
    EXPECT_EQ("Renamed", Value("SELECT dn FROM objects WHERE id = " + std::to_string(id)));
    TaskWriteGroup erase(Database(), id, nullptr, nullptr, alice, app);
    ASSERT_TRUE(Run(erase));
    unsigned long long result;
    char const* sip;
    // After a delete the task reports id 0.
    erase.Get(result, sip);
    EXPECT_EQ(0u, result);
    EXPECT_EQ("0", Count("objects WHERE id = " + std::to_string(id)));
    EXPECT_EQ("0", Count("members WHERE grp = " + std::to_string(id)));
    // Deleting team removed its two member rows; the one left is carol's admin membership of
    // other.
    EXPECT_EQ("1", Count("members"));
}

TEST_F(GroupsTest, AnAdminAddsChangesAndRemovesMembers)
{
    unsigned long long id = Team();
    unsigned long long dave = 0;
    // Dave has no object yet; the add makes one without a display name and reports the new
    // membership's id.
    ASSERT_TRUE(WriteMember(0, id, "Dave@example.com", false, alice, &dave));
    EXPECT_EQ(MemberId(id, "Dave@example.com"), std::to_string(dave));
    EXPECT_EQ(kNull, Value("SELECT COALESCE(dn, '<NULL>') FROM objects WHERE sip = 'Dave@example.com'"));
    unsigned long long carolId = 0;
    ASSERT_TRUE(WriteMember(0, id, "CAROL@example.com", false, alice, &carolId));
    EXPECT_EQ("alice@example.com:true,bob@example.com:false,carol@example.com:null,Dave@example.com:null", Members(id));
    EXPECT_EQ("4", Count("objects WHERE NOT grp IS TRUE")) << "carol's object was found, not made again";

    ASSERT_TRUE(WriteMember(dave, id, "dave@example.com", true, alice));
    // Group 0 with a null sip removes carol's membership.
    ASSERT_TRUE(WriteMember(carolId, 0, nullptr, false, alice));
    EXPECT_EQ("alice@example.com:true,bob@example.com:false,Dave@example.com:true", Members(id));
    // The new admin may act too.
    ASSERT_TRUE(WriteMember(std::stoull(MemberId(id, bob)), 0, nullptr, false, "dave@example.com"));
    EXPECT_EQ("alice@example.com:true,Dave@example.com:true", Members(id));
}

// A member already in the group, whatever the letter case, gets no second
// row; the add succeeds with the existing membership. A refused add of a
// member is still refused.
TEST_F(GroupsTest, AddingAMemberTwiceStoresOneRow)
{
    unsigned long long id = Team();
    unsigned long long again = 0;
    // Bob is already a member; the add succeeds and reports bob's existing membership id instead
    // of inserting a row.
    ASSERT_TRUE(WriteMember(0, id, "BOB@example.com", false, alice, &again));
    EXPECT_EQ(MemberId(id, bob), std::to_string(again));
    unsigned long long dave = 0, daveAgain = 0;
    ASSERT_TRUE(WriteMember(0, id, "dave@example.com", false, alice, &dave));
    ASSERT_TRUE(WriteMember(0, id, "dave@example.com", false, alice, &daveAgain));
    EXPECT_EQ(dave, daveAgain);
    EXPECT_EQ("alice@example.com:true,bob@example.com:false,dave@example.com:null", Members(id));
    // Carol is no admin of team, so even an add of an existing member is refused and reports no
    // id.
    EXPECT_FALSE(WriteMember(0, id, bob, false, carol)) << "a stranger learns nothing of the membership";
    EXPECT_EQ("alice@example.com:true,bob@example.com:false,dave@example.com:null", Members(id));
}

// A trusted platform object manages groups for users without being an admin
// member of them.
TEST_F(GroupsTest, ATrustedActorNeedsNoMembership)
{
    unsigned long long id = Team();
    TaskWriteMember add(Database(), 0, id, "erin@example.com", false, app);
    // After Trust() the app object, which has no membership in team, may add, change and remove
    // members, read the members and rename or delete the group.
    add.Trust();
    ASSERT_TRUE(Run(add));
    unsigned long long erin = 0;
    add.Get(erin);
    TaskWriteMember change(Database(), erin, id, "erin@example.com", true, app);
    change.Trust();
    ASSERT_TRUE(Run(change));
    EXPECT_EQ("alice@example.com:true,bob@example.com:false,erin@example.com:true", Members(id));
    TaskWriteMember remove(Database(), std::stoull(MemberId(id, bob)), 0, nullptr, false, app);
    remove.Trust();
    ASSERT_TRUE(Run(remove));
    EXPECT_EQ("alice@example.com:true,erin@example.com:true", Members(id));

    unsigned rows = 0;
    // Reads by group id with the app as acting user; two rows remain after bob's removal.
    TaskReadMembers read(Database(), id, nullptr, app);
    read.Trust();
    ASSERT_TRUE(Run(read, [&](ITask*) {
        rows++;
        read.Next();
    }));
    EXPECT_EQ(2u, rows);

    TaskWriteGroup rename(Database(), id, nullptr, "Renamed", app, app);
    rename.Trust();
    ASSERT_TRUE(Run(rename));
    EXPECT_EQ("Renamed", Value("SELECT dn FROM objects WHERE id = " + std::to_string(id)));
    TaskWriteGroup erase(Database(), id, nullptr, nullptr, app, app);
    erase.Trust();
    ASSERT_TRUE(Run(erase));
    EXPECT_EQ("0", Count("objects WHERE id = " + std::to_string(id)));
}

TEST_F(GroupsTest, NoOneButAnAdminWritesMembers)
{
    unsigned long long id = Team();
    // Other's only member is carol, as an admin, so each case below can also be checked against
    // other's member list.
    unsigned long long other = Create("other", "Other", carol);
    std::string const bobMember = MemberId(id, bob);
    struct Case {
        char const* what;
        unsigned long long member;
        unsigned long long group;
        char const* sip;
        bool admin;
        char const* user;
    };
    // A nonzero member id with a group other than the membership's own asks to move it; both the
    // group it is in and the group it would go to must be administered by the acting user for this
    // to pass.
    Case const cases[] = {
        {"a plain member adds a user never seen", 0, id, "erin@example.com", false, bob},
        {"a stranger adds himself", 0, id, carol, true, carol},
        {"a plain member makes himself admin", std::stoull(bobMember), id, bob, true, bob},
        {"a plain member removes the admin", std::stoull(MemberId(id, alice)), 0, nullptr, false, bob},
        {"an admin of another group removes a member", std::stoull(bobMember), 0, nullptr, false, carol},
        {"an admin moves a member into a group he does not administer", std::stoull(bobMember), other, bob, true,
         alice},
        {"an admin takes a member from a group he does not administer", std::stoull(bobMember), other, bob, true,
         carol},
        {"no acting user", 0, id, "erin@example.com", false, nullptr},
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(WriteMember(c.member, c.group, c.sip, c.admin, c.user)) << c.what;
        EXPECT_EQ("alice@example.com:true,bob@example.com:false", Members(id)) << c.what;
        EXPECT_EQ("carol@example.com:true", Members(other)) << c.what;
        // A refused add makes no object either, not even for the sip never seen in the first case.
        EXPECT_EQ("0", Count("objects WHERE sip = 'erin@example.com'")) << c.what;
    }
}

TEST_F(GroupsTest, MembersAreReadByIdOnlyByMembersAndBySipForTheSignalling)
{
    unsigned long long id = Team();
    // Bob's display name is cleared so the expected rows show that a missing member display name
    // reads as kNull.
    Query("UPDATE objects SET dn = NULL WHERE sip = 'bob@example.com'");
    auto read = [&](unsigned long long group, char const* grp, char const* user, Rows& rows) {
        TaskReadMembers members(Database(), group, grp, user);
        return Run(members, [&](ITask*) {
            unsigned long long member;
            bool admin;
            char const *sip, *dn, *gdn;
            members.Get(member, admin, sip, dn, gdn);
            rows.push_back({std::to_string(member), admin ? "1" : "0", sip, dn ? dn : kNull, gdn});
            members.Next();
        });
    };
    // Alice's display name is the one the fixture gave her, and each row also carries the group's
    // display name "Team".
    Rows const expected = {{MemberId(id, alice), "1", alice, "User alice@example.com", "Team"},
                           {MemberId(id, bob), "0", bob, kNull, "Team"}};
    struct Case {
        char const* what;
        unsigned long long group;
        char const* grp;
        char const* user;
        bool allowed;
    };
    Case const cases[] = {
        {"the admin", id, nullptr, alice, true},
        {"a plain member", id, nullptr, "BOB@example.com", true},
        {"a stranger", id, nullptr, carol, false},
        {"nobody", id, nullptr, nullptr, false},
        {"the signalling, by SIP name", 0, "APP@example.com?team", nullptr, true},
    };
    for (auto const& c : cases) {
        Rows rows;
        EXPECT_EQ(c.allowed, read(c.group, c.grp, c.user, rows)) << c.what;
        EXPECT_EQ(c.allowed ? expected : Rows{}, rows) << c.what;
    }
}

TEST_F(GroupsTest, GroupsOfAUser)
{
    unsigned long long id = Team();
    // Bob creates an unnamed group, so he belongs to team as a plain member and to this one as its
    // admin.
    unsigned long long other = Create(nullptr, nullptr, "Bob@example.com");
    Rows rows;
    TaskReadGroups read(Database(), "BOB@example.com");
    ASSERT_TRUE(Run(read, [&](ITask*) {
        unsigned long long group;
        char const *sip, *dn;
        read.Get(group, sip, dn);
        rows.push_back({std::to_string(group), sip, dn ? dn : kNull});
        read.Next();
    }));
    // The unnamed group's sip is generated, so it is read back rather than spelled out.
    std::string otherSip = Value("SELECT sip FROM objects WHERE id = " + std::to_string(other));
    // The statement puts the groups in no order.
    std::sort(rows.begin(), rows.end());
    Rows expected{{std::to_string(id), "app@example.com?team", "Team"}, {std::to_string(other), otherSip, kNull}};
    // Both sides are sorted so the comparison ignores the order the statement returns.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, rows);
}

TEST_F(GroupsTest, MembershipCheck)
{
    Team();
    struct Case {
        char const* grp;
        char const* member;
        bool isMember;
        bool admin;
    };
    Case const cases[] = {
        {"app@example.com?team", "Alice@example.com", true, true},
        {"APP@example.com?TEAM", bob, true, false},
        {"app@example.com?team", carol, false, false},
        {"app@example.com?none", alice, false, false},
    };
    for (auto const& c : cases) {
        TaskCheckMember check(Database(), c.grp, c.member);
        ASSERT_TRUE(Run(check));
        // Each flag starts at the opposite of the expected value, so the test fails if Get leaves
        // one unset.
        bool member = !c.isMember, admin = !c.admin;
        check.Get(member, admin);
        EXPECT_EQ(c.isMember, member) << c.grp << " " << c.member;
        EXPECT_EQ(c.admin, admin) << c.grp << " " << c.member;
    }
}

}  // namespace
