// Custom client properties, the query client's identity, plugin messages and the bare
// client-query commands.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// The fixture holds no state. It exists so that the tests below are built once per session type in
// TSessionTypes; the type reaches a test body as TypeParam, and a test makes its own server and
// session.
template <class TSession> class Custom : public ::testing::Test
{
};
TYPED_TEST_SUITE(Custom, TSessionTypes);

using TTexts = std::vector<std::string>;

// The doubled backslashes are for C++ only: the wire carries \s, the protocol's escape for a
// space. The line ends in \n\r, in that order, as the other scripted replies here do.
const char* const kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

} // namespace

TYPED_TEST(Custom, SendsTheExactCommandLines)
{
    // A case is a label, a call and the line that call must send. The response records are locals
    // of the lambdas because only the sent line is compared.
    RunLineCases<TypeParam>({
        {"search",
         [](TOstrumTS3& s) {
             TCustomSearchResponse r;
             // Only the space is escaped, to \s. The percent signs and the UTF-8 bytes of the
             // other characters must go out unchanged.
             s.CustomSearch("forum_account", "%Zoë 🎧%", r);
         },
         R"(customsearch ident=forum_account pattern=%Zoë\s🎧%)"},
        {"info",
         [](TOstrumTS3& s) {
             TCustomInfoResponse r;
             s.CustomInfo(7, r);
         },
         "custominfo cldbid=7"},
        {"whoami",
         [](TOstrumTS3& s) {
             TWhoAmIResponse r;
             s.WhoAmI(r);
         },
         "whoami"},
        {"plugin message without target", [](TOstrumTS3& s) { s.PluginCmd("radio", "play 1|2/3", 2); },
         R"(plugincmd name=radio data=play\s1\p2\/3 targetmode=2)"},
        {"plugin message to a target", [](TOstrumTS3& s) { s.PluginCmd("radio", "stop", 700, 1); },
         "plugincmd name=radio data=stop targetmode=1 target=700"},
        {"connect failed", [](TOstrumTS3& s) { s.DummyConnectFailed(); }, "dummy_connectfailed"},
        {"connection lost", [](TOstrumTS3& s) { s.DummyConnectionLost(); }, "dummy_connectionlost"},
        {"new ip", [](TOstrumTS3& s) { s.DummyNewIp(); }, "dummy_newip"},
        {"connection info auto update", [](TOstrumTS3& s) { s.ConnectionInfoAutoUpdate(); }, "connectioninfoautoupdate"},
        {"set connection info", [](TOstrumTS3& s) { s.SetConnectionInfo(); }, "setconnectioninfo"},
        {"site report", [](TOstrumTS3& s) { s.ClientSiteReport(); }, "clientsitereport"},
        {"verify server password", [](TOstrumTS3& s) { s.VerifyServerPassword(); }, "verifyserverpassword"},
        {"verify channel password", [](TOstrumTS3& s) { s.VerifyChannelPassword(); }, "verifychannelpassword"},
    });
}

TYPED_TEST(Custom, SearchFillsOneRowPerItem)
{
    TFakeServer server;
    // The three items differ in their value: one has an escaped space, one contains "=" itself, so
    // a pair must be split at its first "=" to give "id=42/x", and the last is a bare key with no
    // "=" at all.
    server.Answer("customsearch ident=forum_account pattern=%",
                  {R"(cldbid=7 ident=forum_account value=Zoë\s🎧|cldbid=9 ident=forum_account value=id=42\/x|cldbid=11 )"
                   R"(ident=forum_account value)"});
    auto session = Connect<TypeParam>(server);
    TCustomSearchResponse r;
    session->CustomSearch("forum_account", "%", r);
    EXPECT_EQ(r.cldbid, (std::vector<std::int64_t> {7, 9, 11}));
    EXPECT_EQ(r.ident, (TTexts {"forum_account", "forum_account", "forum_account"}));
    // The bare key still adds an empty string. Without it this column would have two entries
    // against three in cldbid, and an index would no longer mean the same client in each column.
    EXPECT_EQ(r.value, (TTexts {"Zoë 🎧", "id=42/x", ""}));
}

TYPED_TEST(Custom, InfoReadsTheClientFromTheFirstItemOnly)
{
    // Key order is not fixed: here cldbid ends the first item, right before the "|", and a
    // later item names another client that must not count.
    TFakeServer server;
    // The bare value key of "note" and the "=" inside the homepage value are part of the case too:
    // neither may shift a column or cut a value short.
    server.Answer("custominfo cldbid=7",
                  {R"(ident=forum_account value=Zoë\s🎧 cldbid=7|ident=homepage value=https:\/\/example.org\/?a=b|)"
                   R"(ident=note value cldbid=8)"});
    auto session = Connect<TypeParam>(server);
    TCustomInfoResponse r;
    session->CustomInfo(7, r);
    // 7 comes from the first item although the last one says 8, while ident and value below
    // collect from all three items.
    EXPECT_EQ(r.cldbid, 7);
    EXPECT_EQ(r.ident, (TTexts {"forum_account", "homepage", "note"}));
    EXPECT_EQ(r.value, (TTexts {"Zoë 🎧", "https://example.org/?a=b", ""}));
}

TYPED_TEST(Custom, EmptyInfoRaisesUnlessIgnoredThenGivesNotFoundValues)
{
    TFakeServer server;
    // The same refusal is scripted twice because the test asks twice, first with the ignore flag
    // untouched and then with it set.
    server.ExpectLine("custominfo cldbid=7").Send(kEmptyResult);
    server.ExpectLine("custominfo cldbid=7").Send(kEmptyResult);
    auto session = Connect<TypeParam>(server);

    TCustomInfoResponse r;
    // These values are planted so that a record cleared or partly filled before the exception
    // would show in the checks after the catch.
    r.cldbid = 3;
    r.ident = {"kept"};
    try {
        session->CustomInfo(7, r);
        ADD_FAILURE() << "nothing raised";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1281);
        // The error carries the bare command name, without the parameters that were sent:
        // "custominfo", not "custominfo cldbid=7".
        EXPECT_EQ(e.Error.command, "custominfo");
    }
    EXPECT_EQ(r.cldbid, 3);
    EXPECT_EQ(r.ident, TTexts {"kept"});

    // With the flag set the same reply no longer raises, and the record is reset instead of kept:
    // cldbid goes from 3 to -1 and the "kept" entry disappears.
    session->FIgnoreEmptyResult = true;
    session->CustomInfo(7, r);
    EXPECT_EQ(r.cldbid, -1);
    EXPECT_TRUE(r.ident.empty());
    EXPECT_TRUE(r.value.empty());
}

TYPED_TEST(Custom, WhoAmIReadsAllElevenKeys)
{
    TFakeServer server;
    server.Answer("whoami",
                  {R"(virtualserver_status=online virtualserver_id=1 )"
                   R"(virtualserver_unique_identifier=gFv1Y4Tr8VQvJ0u+Jj9dBYJ7k5E= virtualserver_port=9987 client_id=700 )"
                   R"(client_channel_id=1 client_nickname=serveradmin\sfrom\s127.0.0.1:49725 client_database_id=1 )"
                   R"(client_login_name=serveradmin client_unique_identifier=serveradmin client_origin_server_id=1)"});
    // No server selected: bare keys, and no channel at all.
    server.Answer("whoami",
                  {"virtualserver_status=unknown virtualserver_unique_identifier virtualserver_port=0 virtualserver_id=0 "
                   "client_id=0 client_nickname client_database_id=0 client_login_name client_unique_identifier "
                   "client_origin_server_id=0"});
    auto session = Connect<TypeParam>(server);

    // One record serves both calls, so the second half also shows that values of the first reply
    // do not linger.
    TWhoAmIResponse r;
    session->WhoAmI(r);
    EXPECT_EQ(r.virtualserver_status, "online");
    // The identifier ends in "=", which has to survive the split into key and value.
    EXPECT_EQ(r.virtualserver_unique_identifier, "gFv1Y4Tr8VQvJ0u+Jj9dBYJ7k5E=");
    EXPECT_EQ(r.virtualserver_port, 9987);
    EXPECT_EQ(r.virtualserver_id, 1);
    EXPECT_EQ(r.client_id, 700);
    EXPECT_EQ(r.client_channel_id, 1);
    EXPECT_EQ(r.client_nickname, "serveradmin from 127.0.0.1:49725");
    EXPECT_EQ(r.client_database_id, 1);
    EXPECT_EQ(r.client_login_name, "serveradmin");
    EXPECT_EQ(r.client_unique_identifier, "serveradmin");
    EXPECT_EQ(r.client_origin_server_id, 1);

    session->WhoAmI(r);
    EXPECT_EQ(r.virtualserver_status, "unknown");
    EXPECT_EQ(r.virtualserver_unique_identifier, "");
    EXPECT_EQ(r.virtualserver_id, 0);
    // The second reply has no client_channel_id, so the 1 from the first call must give way to -1.
    // That differs from virtualserver_id, which the reply sends as 0 and which is read as 0.
    EXPECT_EQ(r.client_channel_id, -1);
    EXPECT_EQ(r.client_nickname, "");
    EXPECT_EQ(r.client_login_name, "");
}

TYPED_TEST(Custom, ErrorReplyRaisesServerErrorAndLeavesTheRecord)
{
    TFakeServer server;
    server.ExpectLine("whoami").Send("error id=518 msg=not\\slogged\\sin\n\r");
    server.ExpectLine("verifyserverpassword").Send("error id=256 msg=command\\snot\\sfound\n\r");
    auto session = Connect<TypeParam>(server);

    TWhoAmIResponse r;
    // Planted values again: a refused command must leave the caller's record as it was.
    r.client_nickname = "kept";
    r.client_id = 5;
    try {
        session->WhoAmI(r);
        ADD_FAILURE() << "nothing raised";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 518);
        EXPECT_EQ(e.Error.msg, "not logged in");
    }
    EXPECT_EQ(r.client_nickname, "kept");
    EXPECT_EQ(r.client_id, 5);

    // The second command runs on the same session, so a refusal must not make the connection
    // unusable. It fills no record, yet its error reply has to raise in the same way.
    try {
        session->VerifyServerPassword();
        ADD_FAILURE() << "nothing raised";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 256);
        EXPECT_EQ(e.Error.command, "verifyserverpassword");
    }
}
