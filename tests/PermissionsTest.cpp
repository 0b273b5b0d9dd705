// Permission operations, and the naming of a missing permission in error replies, against the
// fake server on every session class.
#include "tests/support/Wire.h"

#include <functional>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {
// The fixture holds nothing, so no state passes between tests through it. The tests below that
// need a scripted server build their own on the stack and connect to it; the first one leaves that
// to RunLineCases.
template <class TSession> class PermissionsTest : public ::testing::Test
{
};
// Each TYPED_TEST below runs once per type in TSessionTypes. The calls are written against S&, the
// common TOstrumTS3 interface, while TypeParam just picks which session is connected, so a type
// added to the list must be usable as a TOstrumTS3.
TYPED_TEST_SUITE(PermissionsTest, TSessionTypes);

using S = TOstrumTS3;
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;
using Flags = std::vector<bool>;

// Message B as the user reads it: its lines joined by CR LF.
std::string MissingRightMessage(const std::string& command, const std::string& msg, std::int64_t id, const std::string& missing)
{
    // The order of the five entries is the order of lines in the message. With an empty missing
    // the last line is still there and ends in "Fehlendes Recht: ", which the case with resolving
    // switched off relies on.
    const std::string lines[]
        = {"Die Abfrage konnte nicht ausgeführt werden, da du nicht die nötigen Rechte besitzt.", "Befehlsname: " + command,
           "Fehlertext: " + msg, "Fehlercode: " + std::to_string(id), "Fehlendes Recht: " + missing};
    std::string text = lines[0];
    // Starting at 1 puts CR LF between lines and none after the last; the result is compared whole
    // with what(), so a trailing break would fail the comparison.
    for (std::size_t i = 1; i < std::size(lines); ++i)
        text += "\r\n" + lines[i];
    return text;
}
} // namespace

// Checks the command text of every call form: lists and single values, by id and by name. What
// comes back is left to the later tests.
TYPED_TEST(PermissionsTest, EveryOperationSendsItsDocumentedLine)
{
    // These records and the token exist because the calls need somewhere to put a reply. The
    // lambdas capture them by reference and share them across cases, so they may hold leftovers,
    // and nothing here reads them.
    TGenericPermListResponse pl;
    TPermissionListResponse all;
    TPermIDGetByNameResponse byName;
    TPermOverviewResponse overview;
    TPermGetResponse one;
    TPermFindResponse found;
    std::string token;
    // Each case is a label, a call and the exact line expected for it. Adjacent string literals
    // join into one line, so the "|" at the end of a literal is the separator between two items.
    // Trailing spaces count too: an empty list still sends its command, as in "servergroupdelperm
    // sgid=6 " with nothing after the space.
    RunLineCases<TypeParam>({
        // Server groups.
        {"server group list by id", [&](S& s) { s.ServerGroupPermList(6, false, pl); }, "servergrouppermlist sgid=6"},
        {"server group list by name", [&](S& s) { s.ServerGroupPermList(6, true, pl); }, "servergrouppermlist sgid=6 -permsid"},
        {"server group add ids",
         [&](S& s) {
             // The four lists are parallel and the first Flags is permnegated, the second
             // permskip. Index 1 gives 18, 1, true, false and so permid=18 permvalue=1
             // permnegated=1 permskip=0. The group id comes once, before the first item, and is
             // not repeated after "|".
             s.ServerGroupAddPerm(6, Ids {17, 18}, Ids {75, 1}, Flags {false, true}, Flags {false, false});
         },
         "servergroupaddperm sgid=6 permid=17 permvalue=75 permnegated=0 permskip=0|"
         "permid=18 permvalue=1 permnegated=1 permskip=0"},
        {"server group add names, one escaped",
         [&](S& s) {
             // Names are escaped on the way out: the space in "b odd/name" becomes \s and the
             // slash becomes \/, with each backslash doubled again in the C++ literal. The flags
             // are the reverse of each other here, so swapping the two columns would change the
             // line.
             s.ServerGroupAddPerm(6, Names {"i_icon_id", "b odd/name"}, Ids {300, 1}, Flags {false, true}, Flags {true, false});
         },
         "servergroupaddperm sgid=6 permsid=i_icon_id permvalue=300 permnegated=0 permskip=1|"
         "permsid=b\\sodd\\/name permvalue=1 permnegated=1 permskip=0"},
        {"server group add one id", [&](S& s) { s.ServerGroupAddPerm(6, 17, -5, false, true); },
         "servergroupaddperm sgid=6 permid=17 permvalue=-5 permnegated=0 permskip=1"},
        {"server group add one name", [&](S& s) { s.ServerGroupAddPerm(6, "i_icon_id", 300, true, false); },
         "servergroupaddperm sgid=6 permsid=i_icon_id permvalue=300 permnegated=1 permskip=0"},
        {"server group add nothing", [&](S& s) { s.ServerGroupAddPerm(6, Ids {}, Ids {}, Flags {}, Flags {}); },
         "servergroupaddperm sgid=6 "},
        {"server group delete ids",
         [&](S& s) {
             // Delete items consist of the key alone, so two ids become permid=17|permid=18 and no
             // value or flag lists are passed.
             s.ServerGroupDelPerm(6, Ids {17, 18});
         },
         "servergroupdelperm sgid=6 permid=17|permid=18"},
        {"server group delete names",
         [&](S& s) {
             s.ServerGroupDelPerm(6, Names {"i_icon_id", "b_client_ignore_bans"});
         },
         "servergroupdelperm sgid=6 permsid=i_icon_id|permsid=b_client_ignore_bans"},
        {"server group delete one id", [&](S& s) { s.ServerGroupDelPerm(6, 17); }, "servergroupdelperm sgid=6 permid=17"},
        {"server group delete one name", [&](S& s) { s.ServerGroupDelPerm(6, "i_icon_id"); },
         "servergroupdelperm sgid=6 permsid=i_icon_id"},
        {"server group delete nothing", [&](S& s) { s.ServerGroupDelPerm(6, Names {}); }, "servergroupdelperm sgid=6 "},
        // Server group types.
        {"auto add ids",
         [&](S& s) {
             // Same item layout as the server group add, but the target key is sgtype. The value 0
             // for id 18 must be written out as permvalue=0, not dropped.
             s.ServerGroupAutoAddPerm(2, Ids {17, 18}, Ids {75, 0}, Flags {true, false}, Flags {false, true});
         },
         "servergroupautoaddperm sgtype=2 permid=17 permvalue=75 permnegated=1 permskip=0|"
         "permid=18 permvalue=0 permnegated=0 permskip=1"},
        {"auto add names",
         [&](S& s) { s.ServerGroupAutoAddPerm(2, Names {"i_client_talk_power"}, Ids {50}, Flags {false}, Flags {false}); },
         "servergroupautoaddperm sgtype=2 permsid=i_client_talk_power permvalue=50 permnegated=0 permskip=0"},
        {"auto add one id", [&](S& s) { s.ServerGroupAutoAddPerm(255, 17, 1, true, true); },
         "servergroupautoaddperm sgtype=255 permid=17 permvalue=1 permnegated=1 permskip=1"},
        {"auto add one name", [&](S& s) { s.ServerGroupAutoAddPerm(0, "i_icon_id", 7, false, false); },
         "servergroupautoaddperm sgtype=0 permsid=i_icon_id permvalue=7 permnegated=0 permskip=0"},
        {"auto delete ids",
         [&](S& s) {
             s.ServerGroupAutoDelPerm(2, Ids {17, 18});
         },
         "servergroupautodelperm sgtype=2 permid=17|permid=18"},
        {"auto delete names", [&](S& s) { s.ServerGroupAutoDelPerm(2, Names {"i_icon_id"}); },
         "servergroupautodelperm sgtype=2 permsid=i_icon_id"},
        {"auto delete one id", [&](S& s) { s.ServerGroupAutoDelPerm(2, 17); }, "servergroupautodelperm sgtype=2 permid=17"},
        {"auto delete one name", [&](S& s) { s.ServerGroupAutoDelPerm(2, "i_icon_id"); },
         "servergroupautodelperm sgtype=2 permsid=i_icon_id"},
        // Channel groups: items carry permvalue only.
        {"channel group add ids",
         [&](S& s) {
             // Two lists suffice because no flags go out for channel groups; sending permnegated
             // or permskip here would break the expected line.
             s.ChannelGroupAddPerm(9, Ids {17, 18}, Ids {75, 50});
         },
         "channelgroupaddperm cgid=9 permid=17 permvalue=75|permid=18 permvalue=50"},
        {"channel group add names",
         [&](S& s) {
             s.ChannelGroupAddPerm(9, Names {"i_icon_id", "i_channel_needed_join_power"}, Ids {1, 2});
         },
         "channelgroupaddperm cgid=9 permsid=i_icon_id permvalue=1|permsid=i_channel_needed_join_power permvalue=2"},
        {"channel group add one id", [&](S& s) { s.ChannelGroupAddPerm(9, 17, 75); },
         "channelgroupaddperm cgid=9 permid=17 permvalue=75"},
        {"channel group add one name", [&](S& s) { s.ChannelGroupAddPerm(9, "i_icon_id", -1); },
         "channelgroupaddperm cgid=9 permsid=i_icon_id permvalue=-1"},
        {"channel group list by id", [&](S& s) { s.ChannelGroupPermList(9, false, pl); }, "channelgrouppermlist cgid=9"},
        {"channel group list by name", [&](S& s) { s.ChannelGroupPermList(9, true, pl); },
         "channelgrouppermlist cgid=9 -permsid"},
        {"channel group delete ids", [&](S& s) { s.ChannelGroupDelPerm(9, Ids {17}); }, "channelgroupdelperm cgid=9 permid=17"},
        {"channel group delete names",
         [&](S& s) {
             // One-letter names go out unchanged: the session sends the name it is given without
             // checking that it looks like a permission.
             s.ChannelGroupDelPerm(9, Names {"a", "b"});
         },
         "channelgroupdelperm cgid=9 permsid=a|permsid=b"},
        {"channel group delete one id", [&](S& s) { s.ChannelGroupDelPerm(9, 17); }, "channelgroupdelperm cgid=9 permid=17"},
        {"channel group delete one name", [&](S& s) { s.ChannelGroupDelPerm(9, "i_icon_id"); },
         "channelgroupdelperm cgid=9 permsid=i_icon_id"},
        // Channels.
        {"channel list by id", [&](S& s) { s.ChannelPermList(5, false, pl); }, "channelpermlist cid=5"},
        {"channel list by name", [&](S& s) { s.ChannelPermList(5, true, pl); }, "channelpermlist cid=5 -permsid"},
        {"channel add ids",
         [&](S& s) {
             // Channel items have the same two-key layout as channel group items, with cid as the
             // target.
             s.ChannelAddPerm(5, Ids {17, 18}, Ids {40, 99});
         },
         "channeladdperm cid=5 permid=17 permvalue=40|permid=18 permvalue=99"},
        {"channel add, extra values unused",
         [&](S& s) {
             // The id list sets the number of items: one id with values 40 and 99 sends 40 and
             // ignores 99. The opposite case, fewer values than ids, throws and is covered by
             // ValueArraysShorterThanTheIdsAreRejectedBeforeSending.
             s.ChannelAddPerm(5, Ids {17}, Ids {40, 99});
         },
         "channeladdperm cid=5 permid=17 permvalue=40"},
        {"channel add names", [&](S& s) { s.ChannelAddPerm(5, Names {"i_channel_needed_talk_power"}, Ids {30}); },
         "channeladdperm cid=5 permsid=i_channel_needed_talk_power permvalue=30"},
        {"channel add one id", [&](S& s) { s.ChannelAddPerm(5, 17, 40); }, "channeladdperm cid=5 permid=17 permvalue=40"},
        {"channel add one name", [&](S& s) { s.ChannelAddPerm(5, "i_icon_id", 40); },
         "channeladdperm cid=5 permsid=i_icon_id permvalue=40"},
        {"channel delete ids",
         [&](S& s) {
             s.ChannelDelPerm(5, Ids {17, 18});
         },
         "channeldelperm cid=5 permid=17|permid=18"},
        {"channel delete names", [&](S& s) { s.ChannelDelPerm(5, Names {"i_icon_id"}); },
         "channeldelperm cid=5 permsid=i_icon_id"},
        {"channel delete one id", [&](S& s) { s.ChannelDelPerm(5, 17); }, "channeldelperm cid=5 permid=17"},
        {"channel delete one name", [&](S& s) { s.ChannelDelPerm(5, "i_icon_id"); }, "channeldelperm cid=5 permsid=i_icon_id"},
        // Stored clients: items carry permvalue and permskip, no permnegated.
        {"client list by id", [&](S& s) { s.ClientPermList(12, false, pl); }, "clientpermlist cldbid=12"},
        {"client list by name", [&](S& s) { s.ClientPermList(12, true, pl); }, "clientpermlist cldbid=12 -permsid"},
        {"client add ids",
         [&](S& s) {
             // The single Flags argument is permskip here, unlike the server group calls where the
             // first Flags is permnegated. Index 0 is true, so id 17 gets permskip=1.
             s.ClientAddPerm(12, Ids {17, 18}, Ids {75, 1}, Flags {true, false});
         },
         "clientaddperm cldbid=12 permid=17 permvalue=75 permskip=1|permid=18 permvalue=1 permskip=0"},
        {"client add names", [&](S& s) { s.ClientAddPerm(12, Names {"i_client_talk_power"}, Ids {75}, Flags {false}); },
         "clientaddperm cldbid=12 permsid=i_client_talk_power permvalue=75 permskip=0"},
        {"client add one id", [&](S& s) { s.ClientAddPerm(12, 17, 75, true); },
         "clientaddperm cldbid=12 permid=17 permvalue=75 permskip=1"},
        {"client add one name", [&](S& s) { s.ClientAddPerm(12, "i_icon_id", 5, false); },
         "clientaddperm cldbid=12 permsid=i_icon_id permvalue=5 permskip=0"},
        {"client delete ids",
         [&](S& s) {
             s.ClientDelPerm(12, Ids {17, 18});
         },
         "clientdelperm cldbid=12 permid=17|permid=18"},
        {"client delete names", [&](S& s) { s.ClientDelPerm(12, Names {"i_icon_id"}); },
         "clientdelperm cldbid=12 permsid=i_icon_id"},
        {"client delete one id", [&](S& s) { s.ClientDelPerm(12, 17); }, "clientdelperm cldbid=12 permid=17"},
        {"client delete one name", [&](S& s) { s.ClientDelPerm(12, "i_icon_id"); }, "clientdelperm cldbid=12 permsid=i_icon_id"},
        // A stored client within one channel: cid before cldbid.
        {"channel client list by id", [&](S& s) { s.ChannelClientPermList(3, 9, false, pl); },
         "channelclientpermlist cid=3 cldbid=9"},
        {"channel client list by name", [&](S& s) { s.ChannelClientPermList(3, 9, true, pl); },
         "channelclientpermlist cid=3 cldbid=9 -permsid"},
        {"channel client add ids",
         [&](S& s) {
             // The arguments are channel first, then client, matching the order on the line: 3
             // becomes cid and 9 becomes cldbid. Different numbers are used so that a swap shows
             // up.
             s.ChannelClientAddPerm(3, 9, Ids {17, 18}, Ids {1, 2});
         },
         "channelclientaddperm cid=3 cldbid=9 permid=17 permvalue=1|permid=18 permvalue=2"},
        {"channel client add names", [&](S& s) { s.ChannelClientAddPerm(3, 9, Names {"i_icon_id"}, Ids {1}); },
         "channelclientaddperm cid=3 cldbid=9 permsid=i_icon_id permvalue=1"},
        {"channel client add one id", [&](S& s) { s.ChannelClientAddPerm(3, 9, 17, 1); },
         "channelclientaddperm cid=3 cldbid=9 permid=17 permvalue=1"},
        {"channel client add one name", [&](S& s) { s.ChannelClientAddPerm(3, 9, "i_icon_id", 1); },
         "channelclientaddperm cid=3 cldbid=9 permsid=i_icon_id permvalue=1"},
        {"channel client delete ids",
         [&](S& s) {
             s.ChannelClientDelPerm(3, 9, Ids {17, 18});
         },
         "channelclientdelperm cid=3 cldbid=9 permid=17|permid=18"},
        {"channel client delete names", [&](S& s) { s.ChannelClientDelPerm(3, 9, Names {"i_icon_id"}); },
         "channelclientdelperm cid=3 cldbid=9 permsid=i_icon_id"},
        {"channel client delete one id", [&](S& s) { s.ChannelClientDelPerm(3, 9, 17); },
         "channelclientdelperm cid=3 cldbid=9 permid=17"},
        {"channel client delete one name", [&](S& s) { s.ChannelClientDelPerm(3, 9, "i_icon_id"); },
         "channelclientdelperm cid=3 cldbid=9 permsid=i_icon_id"},
        // The permissions themselves.
        {"permission list", [&](S& s) { s.PermissionList(false, all); }, "permissionlist"},
        {"permission list new", [&](S& s) { s.PermissionList(true, all); }, "permissionlist -new"},
        {"ids by names",
         [&](S& s) {
             // The second name contains a space to prove that query commands escape names as the
             // add commands do: "i_client talk" is sent as i_client\stalk.
             s.PermIdGetByName(Names {"b_serverinstance_help_view", "i_client talk"}, byName);
         },
         "permidgetbyname permsid=b_serverinstance_help_view|permsid=i_client\\stalk"},
        {"id by name", [&](S& s) { s.PermIdGetByName("i_icon_id", byName); }, "permidgetbyname permsid=i_icon_id"},
        {"overview ids",
         [&](S& s) {
             // The key list comes after both targets, so one cid and cldbid pair covers all
             // requested ids. The overload without a list asks for permid=0 instead, as the case
             // "overview of everything" shows.
             s.PermOverview(5, 9, Ids {17, 18}, overview);
         },
         "permoverview cid=5 cldbid=9 permid=17|permid=18"},
        {"overview names",
         [&](S& s) {
             s.PermOverview(5, 9, Names {"i_icon_id", "b_channel_join_permanent"}, overview);
         },
         "permoverview cid=5 cldbid=9 permsid=i_icon_id|permsid=b_channel_join_permanent"},
        {"overview one id", [&](S& s) { s.PermOverview(5, 9, 17, overview); }, "permoverview cid=5 cldbid=9 permid=17"},
        {"overview one name", [&](S& s) { s.PermOverview(5, 9, "i_icon_id", overview); },
         "permoverview cid=5 cldbid=9 permsid=i_icon_id"},
        {"overview of everything", [&](S& s) { s.PermOverview(5, 9, overview); }, "permoverview cid=5 cldbid=9 permid=0"},
        {"get by id", [&](S& s) { s.PermGet(4353, one); }, "permget permid=4353"},
        {"get by name", [&](S& s) { s.PermGet("b_serverinstance_help_view", one); },
         "permget permsid=b_serverinstance_help_view"},
        {"find ids",
         [&](S& s) {
             // A search has no target: the first item follows the command word directly, and
             // further ones are joined with "|".
             s.PermFind(Ids {4353, 4354}, found);
         },
         "permfind permid=4353|permid=4354"},
        {"find names",
         [&](S& s) {
             s.PermFind(Names {"i_icon_id", "i_client_talk_power"}, found);
         },
         "permfind permsid=i_icon_id|permsid=i_client_talk_power"},
        {"find one id", [&](S& s) { s.PermFind(4353, found); }, "permfind permid=4353"},
        {"find one name", [&](S& s) { s.PermFind("i_icon_id", found); }, "permfind permsid=i_icon_id"},
        {"reset", [&](S& s) { s.PermReset(token); }, "permreset"},
    });
}

// One shared reply per key form is fed to all five list calls, because they fill the same record
// type. The flag picks which key column is written, and the other column must keep what the caller
// had in it.
TYPED_TEST(PermissionsTest, PermListsFillEitherTheIdOrTheNameColumnAndLeaveTheOtherAlone)
{
    using TListCall = std::function<void(S&, bool, TGenericPermListResponse&)>;
    struct TCase
    {
        std::string what;
        TListCall call;
        // Used twice as a script key: as it stands for the list by id, and with " -permsid"
        // appended for the list by name.
        std::string line; // without the option
    };
    // The lambdas capture nothing and get the session and record passed in, so the table can be
    // built before there is a session.
    const std::vector<TCase> cases = {
        {"server group", [](S& s, bool n, TGenericPermListResponse& r) { s.ServerGroupPermList(6, n, r); },
         "servergrouppermlist sgid=6"},
        {"channel group", [](S& s, bool n, TGenericPermListResponse& r) { s.ChannelGroupPermList(9, n, r); },
         "channelgrouppermlist cgid=9"},
        {"channel", [](S& s, bool n, TGenericPermListResponse& r) { s.ChannelPermList(5, n, r); }, "channelpermlist cid=5"},
        {"client", [](S& s, bool n, TGenericPermListResponse& r) { s.ClientPermList(12, n, r); }, "clientpermlist cldbid=12"},
        {"channel client", [](S& s, bool n, TGenericPermListResponse& r) { s.ChannelClientPermList(3, 12, n, r); },
         "channelclientpermlist cid=3 cldbid=12"},
    };
    // Real replies of the channel and client lists repeat the target in the first item.
    const std::string byId
        = "cid=3 cldbid=12 permid=4353 permvalue=1 permnegated=0 permskip=0|permid=8470 permvalue=75 permnegated=1 "
          "permskip=1|permid=8471 permvalue=-1 permnegated=2 permskip";
    // Two items against three in the reply by id, so a result left over from the wrong reply would
    // differ in length as well as in content.
    const std::string byName
        = "permsid=b_serverinstance_help_view permvalue=1 permnegated=0 permskip=0|permsid=i_client_talk_power "
          "permvalue=75 permnegated=1 permskip=1";
    TFakeServer server;
    // Both answers for every case are registered before the session connects, so the loop further
    // down can make its ten calls on one session.
    for (const auto& c : cases) {
        server.Answer(c.line, {byId});
        server.Answer(c.line + " -permsid", {byName});
    }
    auto session = Connect<TypeParam>(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TGenericPermListResponse r;
        // A marker in the column that this call must not touch; a parser that cleared the whole
        // record first would lose it.
        r.permsid = {"kept"};
        c.call(*session, false, r);
        // The cid and cldbid in front of the first item must be skipped without shifting the rows:
        // 4353 still lands in row 0 next to value 1.
        EXPECT_EQ(r.permid, (Ids {4353, 8470, 8471}));
        EXPECT_EQ(r.permvalue, (Ids {1, 75, -1}));
        // Only 1 counts as true: the items carry 0, 1 and 2, and the 2 reads as false.
        EXPECT_EQ(r.permnegated, (Flags {false, true, false}));
        // The third item has the bare key permskip with no "=", which reads as false but still
        // takes up a row, keeping the columns equally long.
        EXPECT_EQ(r.permskip, (Flags {false, true, false}));
        EXPECT_EQ(r.permsid, Names {"kept"});

        TGenericPermListResponse n;
        // Three markers against a reply of two items, so even resizing permid to the number of
        // rows would be noticed.
        n.permid = {99, 98, 97};
        c.call(*session, true, n);
        EXPECT_EQ(n.permsid, (Names {"b_serverinstance_help_view", "i_client_talk_power"}));
        EXPECT_EQ(n.permvalue, (Ids {1, 75}));
        EXPECT_EQ(n.permnegated, (Flags {false, true}));
        EXPECT_EQ(n.permskip, (Flags {false, true}));
        // After a list by name the columns may differ in length: permid keeps its three entries
        // while the others have two. Callers must index by the column they asked for.
        EXPECT_EQ(n.permid, (Ids {99, 98, 97}));
    }
}

// Group entries are taken off the front of the reply until the first item that is not one;
// everything from there on is a permission row. The four answers also cover replies with no
// leading groups, no groups at all and no permissions.
TYPED_TEST(PermissionsTest, PermissionListMovesOnlyLeadingGroupEntriesToTheGroupColumn)
{
    TFakeServer server;
    // The layout is chosen for the boundary: 0 and 7 stand in front of the first permid, while 13
    // stands between permissions 2 and 4. The last item ends in a bare permdesc, and the second
    // description carries text outside ASCII.
    server.Answer(
        "permissionlist -new",
        {"group_id_end=0|group_id_end=7|permid=1 permname=b_serverinstance_help_view permdesc=Retrieve\\sinformation\\sabout\\s"
         "ServerQuery\\scommands|permid=2 permname=b_serverinstance_version_view permdesc=Icon\\s🎨\\s(id=0\\smeans\\snone)|"
         "group_id_end=13|permid=4 permname=b_serverinstance_virtualserver_list permdesc"});
    server.Answer("permissionlist",
                  {"permid=1 permname=b_serverinstance_help_view permdesc=Retrieve\\sinformation|group_id_end=7"});
    // The same line is registered twice, here with no data at all. Answers to an equal line are
    // used up in the order given, so the first PermissionList(false) gets the filled reply and the
    // second gets this one.
    server.Answer("permissionlist");
    server.Answer("permissionlist -new", {"group_id_end=0|group_id_end=7"});
    auto session = Connect<TypeParam>(server);

    TPermissionListResponse r;
    session->PermissionList(true, r);
    // The 13 is missing on purpose: it comes after a permission and so becomes the row with id -1
    // and empty strings in the columns below.
    EXPECT_EQ(r.group_id_end, (Ids {0, 7}));
    // A group entry after the first permission is a permission entry with nothing to read.
    EXPECT_EQ(r.permid, (Ids {1, 2, -1, 4}));
    EXPECT_EQ(r.permname,
              (Names {"b_serverinstance_help_view", "b_serverinstance_version_view", "", "b_serverinstance_virtualserver_list"}));
    // The two empty strings have different causes: row 2 is the stray group entry without a
    // permdesc key, and row 3 has the key without a value. Both read as empty, and \s turns back
    // into a space.
    EXPECT_EQ(r.permdesc, (Names {"Retrieve information about ServerQuery commands", "Icon 🎨 (id=0 means none)", "", ""}));

    // The record is reused without being emptied, so the 0 and 7 from the call before must be
    // cleared by the call itself.
    session->PermissionList(false, r);
    EXPECT_TRUE(r.group_id_end.empty());
    // With no group at the front, the group_id_end=7 after the permission is again a row of its
    // own, with -1 for the id that is not there.
    EXPECT_EQ(r.permid, (Ids {1, -1}));
    EXPECT_EQ(r.permname, (Names {"b_serverinstance_help_view", ""}));

    // Neither an empty reply nor one of group entries only may fail.
    r.permdesc = {"old"};
    // ASSERT stops the test if this throws, since the checks that follow would then look at the
    // old record. A reply without data must clear all four columns, including the "old"
    // description planted above.
    ASSERT_NO_THROW(session->PermissionList(false, r));
    EXPECT_TRUE(r.group_id_end.empty());
    EXPECT_TRUE(r.permid.empty());
    EXPECT_TRUE(r.permname.empty());
    EXPECT_TRUE(r.permdesc.empty());
    // Here the leading groups are the whole reply, so the scan for the first permission runs to
    // the end of the items and must leave zero rows rather than read past it.
    ASSERT_NO_THROW(session->PermissionList(true, r));
    EXPECT_EQ(r.group_id_end, (Ids {0, 7}));
    EXPECT_TRUE(r.permid.empty());
    EXPECT_TRUE(r.permname.empty());
    EXPECT_TRUE(r.permdesc.empty());
}

// Checks the parsing of the replies to the remaining queries: columns for replies with several
// items, plain fields for permget, and a single string for permreset.
TYPED_TEST(PermissionsTest, QueryRepliesFillTheirRecords)
{
    TFakeServer server;
    // The second item repeats the escaped name and has permid without a value, to tell a missing
    // number apart from a real 0.
    server.Answer("permidgetbyname permsid=b_serverinstance_help_view|permsid=i_client\\stalk",
                  {"permsid=b_serverinstance_help_view permid=4353|permsid=i_client\\stalk permid"});
    // The first item repeats cid, cldbid and permid ahead of the short keys, and the last one ends
    // in a bare s after n=2, so key matching and flag reading are tried in one reply.
    server.Answer("permoverview cid=5 cldbid=9 permid=0",
                  {"cid=5 cldbid=9 permid=0 t=0 id1=6 id2=0 p=4353 v=1 n=0 s=0|t=1 id1=9 id2=0 "
                   "p=8470 v=75 n=1 s=1|t=4 id1=5 id2=9 p=8470 v=-1 n=2 s"});
    server.Answer("permget permsid=i_client_talk_power", {"permsid=i_client_talk_power permid=8470 permvalue=75"});
    server.Answer("permfind permid=4353", {"t=0 id1=6 id2=0 p=4353|t=2 id1=5 id2=12 p=4353"});
    // The value contains an escaped slash and ends in "==", so splitting at every "=" instead of
    // the first one would cut the token short.
    server.Answer("permreset", {"token=ZXhhbXBsZS10b2tlbi1zZWNyZXQ\\/Kw=="});
    auto session = Connect<TypeParam>(server);

    TPermIDGetByNameResponse byName;
    session->PermIdGetByName(Names {"b_serverinstance_help_view", "i_client talk"}, byName);
    EXPECT_EQ(byName.permsid, (Names {"b_serverinstance_help_view", "i_client talk"}));
    // A key without a value gives -1 in a number column, as a missing key does in PermissionList,
    // so the row stays in step with its name.
    EXPECT_EQ(byName.permid, (Ids {4353, -1}));

    TPermOverviewResponse overview;
    session->PermOverview(5, 9, overview);
    // "p" is read as its own key, not out of permid in the first item.
    EXPECT_EQ(overview.t, (Ids {0, 1, 4}));
    EXPECT_EQ(overview.id1, (Ids {6, 9, 5}));
    EXPECT_EQ(overview.id2, (Ids {0, 0, 9}));
    // Taking the first key that starts with "p" would yield 0 from permid=0 here instead of 4353.
    EXPECT_EQ(overview.p, (Ids {4353, 8470, 8470}));
    EXPECT_EQ(overview.v, (Ids {1, 75, -1}));
    // Items carry n=0, n=1 and n=2, and just the 1 becomes true, the same rule as for permnegated
    // in the lists.
    EXPECT_EQ(overview.n, (Flags {false, true, false}));
    EXPECT_EQ(overview.s, (Flags {false, true, false}));

    TPermGetResponse one;
    session->PermGet("i_client_talk_power", one);
    EXPECT_EQ(one.permsid, "i_client_talk_power");
    EXPECT_EQ(one.permid, 8470);
    EXPECT_EQ(one.permvalue, 75);

    TPermFindResponse found;
    session->PermFind(4353, found);
    EXPECT_EQ(found.t, (Ids {0, 2}));
    EXPECT_EQ(found.id1, (Ids {6, 5}));
    EXPECT_EQ(found.id2, (Ids {0, 12}));
    EXPECT_EQ(found.p, (Ids {4353, 4353}));

    std::string token;
    session->PermReset(token);
    // The token comes back unescaped, with \/ turned into "/" and both closing "=" kept.
    EXPECT_EQ(token, "ZXhhbXBsZS10b2tlbi1zZWNyZXQ/Kw==");
}

// An error line must raise TTS3Error while the caller's record still has its old content, so a
// caller may keep using the record after catching.
TYPED_TEST(PermissionsTest, ErrorReplyRaisesBeforeTheRecordIsWritten)
{
    TFakeServer server;
    server.ExpectLine("permget permid=99999").Reply({"error id=2562 msg=invalid\\spermission\\sID"});
    // An empty result set arrives as error 1281 and is raised like other errors; ClientPermList
    // does not turn it into an empty list.
    server.ExpectLine("clientpermlist cldbid=12").Reply({"error id=1281 msg=database\\sempty\\sresult\\sset"});
    auto session = Connect<TypeParam>(server);

    TPermGetResponse one;
    // Values that differ from the defaults, so the checks after the catch can tell an untouched
    // record from a reset one.
    one.permsid = "kept";
    one.permid = 5;
    try {
        session->PermGet(99999, one);
        ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
        // Without a failed_permid the message has four lines and a different first sentence, and
        // no "Fehlendes Recht" line. No second permget is scripted either.
        EXPECT_EQ(std::string(e.what()),
                  "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: permget\r\n"
                  "Fehlertext: invalid permission ID\r\nFehlercode: 2562");
    }
    EXPECT_EQ(one.permsid, "kept");
    EXPECT_EQ(one.permid, 5);

    TGenericPermListResponse list;
    // Only permid is filled beforehand: it must keep 1 and 2, and permvalue must stay empty, so
    // neither clearing nor partial writing goes unnoticed.
    list.permid = {1, 2};
    EXPECT_THROW(session->ClientPermList(12, false, list), TTS3Error);
    EXPECT_EQ(list.permid, (Ids {1, 2}));
    EXPECT_TRUE(list.permvalue.empty());
}

// A missing value cannot be made up, so the add calls compare list lengths before building the
// line and throw std::invalid_argument. Each list is shortened in some case, for ids as well as
// names.
TYPED_TEST(PermissionsTest, ValueArraysShorterThanTheIdsAreRejectedBeforeSending)
{
    const std::vector<std::pair<std::string, std::function<void(S&)>>> calls = {
        {"server group values",
         [](S& s) {
             // Two ids but one value, while both flag lists are long enough, so the length of the
             // values alone must cause the exception.
             s.ServerGroupAddPerm(6, Ids {17, 18}, Ids {75}, Flags {false, false}, Flags {false, false});
         }},
        {"server group negated",
         [](S& s) {
             // Now the values fit and permnegated is the short one: a check that looked just at
             // the values would let this through.
             s.ServerGroupAddPerm(6, Ids {17, 18}, Ids {75, 1}, Flags {false}, Flags {false, false});
         }},
        {"server group skip",
         [](S& s) {
             // An empty skip list is treated as too short, not as "false for all".
             s.ServerGroupAddPerm(6, Names {"a", "b"}, Ids {75, 1}, Flags {false, false}, Flags {});
         }},
        {"auto values", [](S& s) { s.ServerGroupAutoAddPerm(2, Ids {17}, Ids {}, Flags {false}, Flags {false}); }},
        {"auto skip by name", [](S& s) { s.ServerGroupAutoAddPerm(2, Names {"a"}, Ids {1}, Flags {false}, Flags {}); }},
        {"channel group",
         [](S& s) {
             s.ChannelGroupAddPerm(9, Ids {17, 18}, Ids {75});
         }},
        {"channel group by name", [](S& s) { s.ChannelGroupAddPerm(9, Names {"a"}, Ids {}); }},
        {"channel",
         [](S& s) {
             s.ChannelAddPerm(5, Ids {17, 18}, Ids {1});
         }},
        {"channel by name",
         [](S& s) {
             s.ChannelAddPerm(5, Names {"a", "b"}, Ids {1});
         }},
        {"client skip",
         [](S& s) {
             // The flags are checked for clients too: two ids and two values, but one permskip.
             s.ClientAddPerm(12, Ids {17, 18}, Ids {1, 2}, Flags {true});
         }},
        {"client values by name", [](S& s) { s.ClientAddPerm(12, Names {"a"}, Ids {}, Flags {true}); }},
        {"channel client",
         [](S& s) {
             s.ChannelClientAddPerm(3, 9, Ids {17, 18}, Ids {1});
         }},
        {"channel client by name", [](S& s) { s.ChannelClientAddPerm(3, 9, Names {"a"}, Ids {}); }},
    };
    TFakeServer server;
    // The only scripted answer. It gives the session one valid exchange to make after all the
    // rejected calls.
    server.Answer("version", {"version=3.13.7 build=1655727713 platform=Linux"});
    auto session = Connect<TypeParam>(server);
    // All calls run on the same session, so an exception must also leave it usable for the next
    // call and for the command after the loop.
    for (const auto& [what, call] : calls)
        EXPECT_THROW(call(*session), std::invalid_argument) << what;
    // Had any of them sent a line, the server would have seen it before this one.
    session->SendCommand("version");
    // Reading 3.13.7 shows that the session is still in step: this reply belongs to the version
    // command and not to an earlier line.
    EXPECT_EQ(session->GetDataString("version"), "3.13.7");
    session->ReleaseReply();
}

// A refusal with failed_permid makes the session send a nested permget for the name, with a
// built-in table as fallback. Whatever becomes of that lookup, the caller must get the error of
// the original command, and the connection must be ready for the next one.
TYPED_TEST(PermissionsTest, MissingPermissionIsNamedThroughPermgetOrTheBuiltInTable)
{
    // None means that no permget may be sent, Answer that it is replied to at once, and Late that
    // it is received but left without a reply until the next command arrives.
    enum class TPermget { None, Answer, Late };
    struct TCase
    {
        std::string what;
        std::function<void(S&)> call;
        std::string line;
        std::string refusal;                   // the error line of the failing command
        TPermget permget;                      // how the server treats the nested permget
        std::vector<std::string> permgetReply; // its lines, error line last (Late: after the next command)
        std::string expected;                  // the whole message
        // Last and with a default, so the cases that leave resolving on can omit it; just the
        // final case passes false.
        bool resolve = true;
    };
    // The same text in two forms: escaped as it travels in the error line, and unescaped as it
    // must appear in the message.
    const std::string denied = "insufficient\\sclient\\spermissions";
    const std::string deniedText = "insufficient client permissions";
    // The form of the last line tells where the name came from: "#4353 (name)" from the server,
    // "#4353 (name?)" from the built-in table, and "#500" alone when neither knows the id.
    const std::vector<TCase> cases = {
        {"the server names it",
         [](S& s) {
             TPermFindResponse r;
             s.PermFind(8470, r);
         },
         "permfind permid=8470",
         "error id=2568 msg=" + denied + " failed_permid=4353",
         TPermget::Answer,
         {"permsid=b_serverinstance_help_view permid=4353 permvalue=1", "error id=0 msg=ok"},
         MissingRightMessage("permfind", deniedText, 2568, "#4353 (b_serverinstance_help_view)")},
        {"permget refused, known id",
         [](S& s) {
             // The nested permget is itself refused and names 4359. The message must still show
             // 4353, the permission missing for the original command, so the inner error must not
             // replace the outer one.
             TPermFindResponse r;
             s.PermFind(8470, r);
         },
         "permfind permid=8470",
         "error id=2568 msg=" + denied + " failed_permid=4353",
         TPermget::Answer,
         {"error id=2568 msg=" + denied + " failed_permid=4359"},
         MissingRightMessage("permfind", deniedText, 2568, "#4353 (b_serverinstance_help_view?)")},
        {"permget refused, unknown id",
         [](S& s) { s.ServerGroupDelPerm(6, 17); },
         "servergroupdelperm sgid=6 permid=17",
         "error id=2568 msg=" + denied + " failed_permid=500",
         TPermget::Answer,
         {"error id=2562 msg=invalid\\spermission\\sID"},
         MissingRightMessage("servergroupdelperm", deniedText, 2568, "#500")},
        {"permget times out, its reply comes after the next command",
         [](S& s) {
             TPermFindResponse r;
             s.PermFind(8470, r);
         },
         "permfind permid=8470",
         "error id=2568 msg=" + denied + " failed_permid=4353",
         TPermget::Late,
         {"permsid=b_serverinstance_help_view permid=4353 permvalue=1", "error id=0 msg=ok"},
         MissingRightMessage("permfind", deniedText, 2568, "#4353 (b_serverinstance_help_view?)")},
        {"a refused permget asks nothing more",
         [](S& s) {
             // When permget is the refused command, asking permget again would meet the same
             // refusal, so the name comes straight from the table: 7 gives "#7
             // (b_serverinstance_permission_find?)".
             TPermGetResponse r;
             s.PermGet(4359, r);
         },
         "permget permid=4359",
         "error id=2568 msg=" + denied + " failed_permid=7",
         TPermget::None,
         {},
         MissingRightMessage("permget", deniedText, 2568, "#7 (b_serverinstance_permission_find?)")},
        {"resolving switched off",
         [](S& s) {
             // With resolving off neither the server nor the table is asked, and the id is left
             // out as well, so the expected last line ends after its label.
             TPermFindResponse r;
             s.PermFind(8470, r);
         },
         "permfind permid=8470",
         "error id=2568 msg=" + denied + " failed_permid=4353",
         TPermget::None,
         {},
         MissingRightMessage("permfind", deniedText, 2568, ""),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server and session per case, since timeouts, late replies and the resolve switch
        // would otherwise carry over into the next one.
        TFakeServer server;
        server.ExpectLine(c.line).Reply({c.refusal});
        // The id in the expected permget is cut from the refusal after its last "=", so
        // "failed_permid=500" gives "permget permid=500". This needs failed_permid to stay the
        // last key of each refusal.
        if (c.permget == TPermget::Answer)
            server.ExpectLine("permget permid=" + c.refusal.substr(c.refusal.rfind('=') + 1)).Reply(c.permgetReply);
        else if (c.permget == TPermget::Late)
            server.ExpectLine("permget permid=4353");
        // The next command must be the next thing the server sees, and gets its own reply.
        server.ExpectLine("version");
        // The late permget lines go out after version has been received but ahead of its own
        // reply. The session must therefore recognise them as belonging to the abandoned lookup
        // and drop them.
        if (c.permget == TPermget::Late)
            server.Reply(c.permgetReply);
        server.Reply({"version=3.13.7 build=1655727713 platform=Linux", "error id=0 msg=ok"});
        auto session = Connect<TypeParam>(server);
        session->FResolvePermissionNames = c.resolve;
        // A short timeout just for this case, because the lookup has to run into it; the other
        // cases get their answers and keep the default.
        if (c.permget == TPermget::Late)
            session->SetTimeout(200);
        try {
            c.call(*session);
            ADD_FAILURE() << "no TTS3Error";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
            // The error names the command the caller issued, cut here at the first space of the
            // line: "permfind permid=8470" gives "permfind", not the nested permget.
            EXPECT_EQ(e.Error.command, c.line.substr(0, c.line.find(' ')));
            // Stays 2568 even in the case where the nested permget fails with 2562.
            EXPECT_EQ(e.Error.id, 2568);
        }
        // Raised again before the next command, so that version is not cut off by the short limit
        // of the late case.
        session->SetTimeout(5000);
        session->SendCommand("version");
        // Compares the whole reply, not just one key, so a leftover permget line in front of it or
        // a reply taken from the wrong command would fail here.
        EXPECT_EQ(session->ReplyLines(),
                  (std::vector<std::string> {"version=3.13.7 build=1655727713 platform=Linux", "error id=0 msg=ok"}));
        session->ReleaseReply();
    }
}
