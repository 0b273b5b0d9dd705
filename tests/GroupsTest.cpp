// Server group and channel group operations against the fake server, on every session class.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {
// Checks two things about the group operations: the exact command line each call writes, and how a
// scripted reply ends up in the caller's response columns. Each test that reads replies builds its
// own fake server, scripts the answers, connects a session of the current type, makes the calls
// and then compares the columns. The columns are parallel vectors: index i in each of them belongs
// to record i of the reply. The fixture holds no state, so nothing carries over between tests or
// session types.
template <class TSession> class GroupsTest : public ::testing::Test
{
};
// Has to stand before the first TYPED_TEST, which uses the names this macro defines. Every test
// body below is then compiled and run once for each type in the list.
TYPED_TEST_SUITE(GroupsTest, TSessionTypes);

using S = TOstrumTS3;
} // namespace

// Each case holds a label, a call and the line expected on the wire. Doubled backslashes are C++
// spelling for one, so "Team A" travels as Team\sA, "/" as \/ and "|" as \p, while UTF-8 text goes
// out unescaped.
TYPED_TEST(GroupsTest, EveryOperationSendsItsDocumentedLine)
{
    // These only give the calls somewhere to write; their contents are not checked here. The
    // lambdas capture them by reference, so they must outlive the table.
    std::int64_t id = 0;
    TServerGroupListResponse sgl;
    TServerGroupClientListResponse sgcl;
    TServerGroupsByClientIDResponse sgbc;
    TChannelGroupListResponse cgl;
    TChannelGroupClientListResponse cgcl;
    // In the member list calls a filter of -1 is left out, whereas 0 is a real value and is sent:
    // (0, -1) gives cid=0 and (-1, 8) gives cgid=8. The number of arguments picks the meaning: one
    // is a client, two are channel and group, three are channel, client and group. Booleans differ
    // too: force is always written as 0 or 1 in these lines, but names only adds or drops the
    // -names switch.
    RunLineCases<TypeParam>({
        {"server group list", [&](S& s) { s.ServerGroupList(sgl); }, "servergrouplist"},
        {"add with a blank in the name", [&](S& s) { s.ServerGroupAdd("Team A", 1, id); }, "servergroupadd name=Team\\sA type=1"},
        {"delete forced", [&](S& s) { s.ServerGroupDel(6, true); }, "servergroupdel sgid=6 force=1"},
        {"delete not forced", [&](S& s) { s.ServerGroupDel(6, false); }, "servergroupdel sgid=6 force=0"},
        {"copy to a new group", [&](S& s) { s.ServerGroupCopy(6, 0, "Mod/Ω 🎮", 255, id); },
         "servergroupcopy ssgid=6 tsgid=0 name=Mod\\/Ω\\s🎮 type=255"},
        {"rename", [&](S& s) { s.ServerGroupRename(6, "Admin|Alt"); }, "servergrouprename sgid=6 name=Admin\\pAlt"},
        {"add client", [&](S& s) { s.ServerGroupAddClient(6, 12); }, "servergroupaddclient sgid=6 cldbid=12"},
        {"delete client", [&](S& s) { s.ServerGroupDelClient(6, 12); }, "servergroupdelclient sgid=6 cldbid=12"},
        {"client list without names", [&](S& s) { s.ServerGroupClientList(6, false, sgcl); }, "servergroupclientlist sgid=6"},
        {"client list with names", [&](S& s) { s.ServerGroupClientList(6, true, sgcl); }, "servergroupclientlist sgid=6 -names"},
        {"groups of a client", [&](S& s) { s.ServerGroupsByClientId(12, sgbc); }, "servergroupsbyclientid cldbid=12"},
        {"channel group list", [&](S& s) { s.ChannelGroupList(cgl); }, "channelgrouplist"},
        {"channel group add", [&](S& s) { s.ChannelGroupAdd("Channel Mod", 1, id); },
         "channelgroupadd name=Channel\\sMod type=1"},
        {"channel group delete", [&](S& s) { s.ChannelGroupDel(9, false); }, "channelgroupdel cgid=9 force=0"},
        {"channel group copy", [&](S& s) { s.ChannelGroupCopy(5, 0, "Gast", 0, id); },
         "channelgroupcopy scgid=5 tcgid=0 name=Gast type=0"},
        {"channel group rename", [&](S& s) { s.ChannelGroupRename(9, "Operator"); }, "channelgrouprename cgid=9 name=Operator"},
        {"members without filter", [&](S& s) { s.ChannelGroupClientList(cgcl); }, "channelgroupclientlist"},
        {"members of channel 0", [&](S& s) { s.ChannelGroupClientList(0, -1, cgcl); }, "channelgroupclientlist cid=0"},
        {"members by channel and group", [&](S& s) { s.ChannelGroupClientList(3, 8, cgcl); },
         "channelgroupclientlist cid=3 cgid=8"},
        {"members by group only", [&](S& s) { s.ChannelGroupClientList(-1, 8, cgcl); }, "channelgroupclientlist cgid=8"},
        {"groups of one client", [&](S& s) { s.ChannelGroupClientList(12, cgcl); }, "channelgroupclientlist cldbid=12"},
        {"negative client means all", [&](S& s) { s.ChannelGroupClientList(-1, cgcl); }, "channelgroupclientlist"},
        {"all three filters in fixed order", [&](S& s) { s.ChannelGroupClientList(3, 12, 8, cgcl); },
         "channelgroupclientlist cid=3 cldbid=12 cgid=8"},
        {"client and group 0", [&](S& s) { s.ChannelGroupClientList(-1, 12, 0, cgcl); },
         "channelgroupclientlist cldbid=12 cgid=0"},
        {"set channel group", [&](S& s) { s.SetClientChannelGroup(8, 3, 12); }, "setclientchannelgroup cgid=8 cid=3 cldbid=12"},
    });
}

// Three records cover a plain group, one with larger values, and one with gaps. A gap must still
// add an element to its column, or the later rows would slip out of step.
TYPED_TEST(GroupsTest, ServerGroupListFillsTheTenColumnsOfEveryGroup)
{
    TFakeServer server;
    // The third record has no type at all, a sortid key without "=", and a name with a raw "="
    // inside. Splitting at the first "=" only gives the name A/B=C|D.
    server.Answer(
        "servergrouplist",
        {"sgid=1 name=Guest\\sServer\\sQuery type=2 iconid=0 savedb=0 sortid=0 namemode=0 n_modifyp=0 n_member_addp=0 "
         "n_member_removep=0|sgid=6 name=Server\\sAdmin\\s🛡 type=1 iconid=300 savedb=1 sortid=10 namemode=1 n_modifyp=75 "
         "n_member_addp=75 n_member_removep=75|sgid=9 name=A\\/B=C\\pD iconid=-1294967296 savedb=2 sortid namemode=2 "
         "n_modifyp=50 n_member_addp=25 n_member_removep=20"});
    auto session = Connect<TypeParam>(server);
    TServerGroupListResponse r;
    session->ServerGroupList(r);
    EXPECT_EQ(r.sgid, (std::vector<std::int64_t> {1, 6, 9}));
    EXPECT_EQ(r.name, (std::vector<std::string> {"Guest Server Query", "Server Admin 🛡", "A/B=C|D"}));
    // A group without "type" reads as Byte 255.
    EXPECT_EQ(r.type, (std::vector<std::uint8_t> {2, 1, 255}));
    // The icon id is read as a signed number, so the negative one comes through unchanged.
    EXPECT_EQ(r.iconid, (std::vector<std::int64_t> {0, 300, -1294967296}));
    // Only 1 is true.
    EXPECT_EQ(r.savedb, (std::vector<bool> {false, true, false}));
    // A bare key is a missing value.
    EXPECT_EQ(r.sortid, (std::vector<std::int64_t> {0, 10, -1}));
    EXPECT_EQ(r.namemode, (std::vector<std::int64_t> {0, 1, 2}));
    EXPECT_EQ(r.n_modifyp, (std::vector<std::int64_t> {0, 75, 50}));
    EXPECT_EQ(r.n_member_addp, (std::vector<std::int64_t> {0, 75, 25}));
    EXPECT_EQ(r.n_member_removep, (std::vector<std::int64_t> {0, 75, 20}));
}

// Apart from the id key, the columns are the same as for server groups, so this mainly guards
// against reading the wrong id.
TYPED_TEST(GroupsTest, ChannelGroupListReadsItsIdFromCgid)
{
    TFakeServer server;
    // The second record also carries sgid=99. The expected ids are 5 and 8, so a reader that took
    // sgid by mistake would fail on both rows.
    server.Answer("channelgrouplist",
                  {"cgid=5 name=Channel\\sAdmin type=1 iconid=100 savedb=1 sortid=0 namemode=0 n_modifyp=75 n_member_addp=50 "
                   "n_member_removep=50|cgid=8 sgid=99 name=Gäste\\s👋 type=0 iconid=0 savedb=0 sortid=0 namemode=0 n_modifyp=0 "
                   "n_member_addp=0 n_member_removep=0"});
    auto session = Connect<TypeParam>(server);
    TChannelGroupListResponse r;
    session->ChannelGroupList(r);
    EXPECT_EQ(r.cgid, (std::vector<std::int64_t> {5, 8}));
    EXPECT_EQ(r.name, (std::vector<std::string> {"Channel Admin", "Gäste 👋"}));
    EXPECT_EQ(r.type, (std::vector<std::uint8_t> {1, 0}));
    EXPECT_EQ(r.iconid, (std::vector<std::int64_t> {100, 0}));
    EXPECT_EQ(r.savedb, (std::vector<bool> {true, false}));
    EXPECT_EQ(r.sortid, (std::vector<std::int64_t> {0, 0}));
    EXPECT_EQ(r.namemode, (std::vector<std::int64_t> {0, 0}));
    EXPECT_EQ(r.n_modifyp, (std::vector<std::int64_t> {75, 0}));
    EXPECT_EQ(r.n_member_addp, (std::vector<std::int64_t> {50, 0}));
    EXPECT_EQ(r.n_member_removep, (std::vector<std::int64_t> {50, 0}));
}

// Both calls share one response object on purpose: only then can the second call show what it
// leaves alone.
TYPED_TEST(GroupsTest, ServerGroupClientListTouchesTheNameColumnsOnlyWithNames)
{
    // The second client has a bare nickname key, which reads as an empty text. The identifiers end
    // in "=", which must survive because only the first "=" separates key from value.
    const std::string withNames = "cldbid=2 client_nickname=Zoë\\s🎧 client_unique_identifier=Bm\\/Y0ZgZsWkgKrZ9tSeYUAhNNzo=|"
                                  "cldbid=5 client_nickname client_unique_identifier=xv8gKMxRdg4zqLPjfJRYn0+zcP0=";
    TFakeServer server;
    server.Answer("servergroupclientlist sgid=6 -names", {withNames});
    server.Answer("servergroupclientlist sgid=6", {"cldbid=2|cldbid=5|cldbid=7"});
    auto session = Connect<TypeParam>(server);

    TServerGroupClientListResponse r;
    session->ServerGroupClientList(6, true, r);
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {2, 5}));
    EXPECT_EQ(r.client_nickname, (std::vector<std::string> {"Zoë 🎧", ""}));
    EXPECT_EQ(r.client_unique_identifier,
              (std::vector<std::string> {"Bm/Y0ZgZsWkgKrZ9tSeYUAhNNzo=", "xv8gKMxRdg4zqLPjfJRYn0+zcP0="}));

    session->ServerGroupClientList(6, false, r);
    // The id column is replaced, not appended to, and now has three rows while the name columns
    // still have two. After a call without names, the rows must not be paired by index.
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {2, 5, 7}));
    // Left as the previous call filled them: neither resized nor cleared.
    EXPECT_EQ(r.client_nickname, (std::vector<std::string> {"Zoë 🎧", ""}));
    EXPECT_EQ(r.client_unique_identifier.size(), 2u);
}

// The reply puts name before sgid, unlike the group list, so the columns have to be matched by key
// and not by position. The requested client id is repeated in each row.
TYPED_TEST(GroupsTest, ServerGroupsByClientIdFillsNameGroupAndClient)
{
    TFakeServer server;
    server.Answer("servergroupsbyclientid cldbid=2", {"name=Server\\sAdmin sgid=6 cldbid=2|name=Nutzer\\s✨ sgid=7 cldbid=2"});
    auto session = Connect<TypeParam>(server);
    TServerGroupsByClientIDResponse r;
    session->ServerGroupsByClientId(2, r);
    EXPECT_EQ(r.name, (std::vector<std::string> {"Server Admin", "Nutzer ✨"}));
    EXPECT_EQ(r.sgid, (std::vector<std::int64_t> {6, 7}));
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {2, 2}));
}

// Reuses one response for two filters. The second reply has three rows after the first had two,
// which shows that old rows are replaced.
TYPED_TEST(GroupsTest, ChannelGroupClientListFillsTheThreeColumnsForEveryFilter)
{
    TFakeServer server;
    server.Answer("channelgroupclientlist cid=3 cgid=8", {"cid=3 cldbid=2 cgid=8|cid=3 cldbid=14 cgid=8"});
    server.Answer("channelgroupclientlist cldbid=2", {"cid=1 cldbid=2 cgid=5|cid=3 cldbid=2 cgid=8|cid=4 cldbid=2"});
    auto session = Connect<TypeParam>(server);
    TChannelGroupClientListResponse r;
    session->ChannelGroupClientList(3, 8, r);
    EXPECT_EQ(r.cid, (std::vector<std::int64_t> {3, 3}));
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {2, 14}));
    EXPECT_EQ(r.cgid, (std::vector<std::int64_t> {8, 8}));
    // With a single number the argument is a client database id, so this 2 goes out as cldbid=2
    // and not as cid=2.
    session->ChannelGroupClientList(2, r);
    EXPECT_EQ(r.cid, (std::vector<std::int64_t> {1, 3, 4}));
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {2, 2, 2}));
    // The last record has no cgid. Its -1 keeps this column as long as the other two, so row 2
    // still describes channel 4.
    EXPECT_EQ(r.cgid, (std::vector<std::int64_t> {5, 8, -1}));
}

// The new id comes back under sgid for server groups and under cgid for channel groups, through
// the last argument of the call.
TYPED_TEST(GroupsTest, AddAndCopyHandBackTheIdTheServerReports)
{
    TFakeServer server;
    server.Answer("servergroupadd name=Team\\sA type=1", {"sgid=13"});
    // No data is scripted here, so the copy succeeds without reporting an id. The same goes for
    // the channel group copy below.
    server.Answer("servergroupcopy ssgid=6 tsgid=13 name=Team\\sA type=1");
    server.Answer("channelgroupadd name=Gast type=1", {"cgid=21"});
    server.Answer("channelgroupcopy scgid=5 tcgid=21 name=Gast type=1");
    auto session = Connect<TypeParam>(server);
    std::int64_t sgid = 0;
    session->ServerGroupAdd("Team A", 1, sgid);
    EXPECT_EQ(sgid, 13);
    // Copying onto an existing group answers without an id: the parameter reads as missing.
    session->ServerGroupCopy(6, 13, "Team A", 1, sgid);
    // The variable held 13 before the call, so -1 proves that the copy wrote to it.
    EXPECT_EQ(sgid, -1);
    std::int64_t cgid = 0;
    session->ChannelGroupAdd("Gast", 1, cgid);
    EXPECT_EQ(cgid, 21);
    session->ChannelGroupCopy(5, 21, "Gast", 1, cgid);
    EXPECT_EQ(cgid, -1);
}

// A failed command must leave the caller's object as it was. The objects are therefore filled with
// recognisable values first and compared after the throw.
TYPED_TEST(GroupsTest, ErrorReplyRaisesBeforeAnythingIsWritten)
{
    TFakeServer server;
    // This error names a failed permission, so the session asks for it with permget before it
    // throws. That lookup fails as well, naming another permission, yet the next expected line is
    // servergroupadd: a failed lookup starts no further one, and the caller still gets TTS3Error.
    server.ExpectLine("servergrouplist").Reply({"error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=4353"});
    server.ExpectLine("permget permid=4353").Reply({"error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=4359"});
    // Without failed_permid in the reply no lookup follows, so the next line is already the next
    // command.
    server.ExpectLine("servergroupadd name=x type=1").Reply({"error id=1282 msg=database\\sduplicate\\sentry"});
    server.ExpectLine("channelgroupclientlist cid=3").Reply({"error id=1281 msg=database\\sempty\\sresult\\sset"});
    auto session = Connect<TypeParam>(server);

    TServerGroupListResponse list;
    list.sgid = {42};
    list.name = {"kept"};
    EXPECT_THROW(session->ServerGroupList(list), TTS3Error);
    EXPECT_EQ(list.sgid, std::vector<std::int64_t> {42});
    EXPECT_EQ(list.name, std::vector<std::string> {"kept"});
    // The type column started empty and stays empty, so the columns were not resized either.
    EXPECT_TRUE(list.type.empty());

    std::int64_t sgid = 77;
    EXPECT_THROW(session->ServerGroupAdd("x", 1, sgid), TTS3Error);
    // Compare the copy test above: a successful reply without an id writes -1, while an error
    // leaves the 77 in place.
    EXPECT_EQ(sgid, 77);

    TChannelGroupClientListResponse members;
    members.cid = {1, 2};
    // Both -1 filters are dropped, which leaves cid=3 on the wire. An empty result arrives as
    // error 1281 and is thrown like the others, not turned into an empty list.
    EXPECT_THROW(session->ChannelGroupClientList(3, -1, -1, members), TTS3Error);
    EXPECT_EQ(members.cid, (std::vector<std::int64_t> {1, 2}));
    EXPECT_TRUE(members.cldbid.empty());
}
