// The library against a ServerQuery server: the bundled simulator always, and a real server
// when OSTRUMTS3_TEST_HOST, _PORT, _USER, _PASSWORD and _SID name one (read-only checks).
#include "tests/tool/Process.h"

#include "OstrumTS3/OstrumTS3.h"
#include "OstrumTS3/OstrumTS3P.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// Runs the same checks on the plain and the threaded session class through one typed fixture, so
// both must give the same results. GoogleTest builds a new fixture for each test, which gives
// every typed simulator test its own server process, and a client moved in one test is back in its
// place in the next. The tests log in, select a server and then read responses column by column,
// using a position found in one column as the index into the others. Notifications are checked on
// the threaded class alone, and the real-server checks skip themselves unless the environment
// names a server.
template <class TSession> class Integration : public ::testing::Test
{
protected:
    // A session logged in to the simulator's sample server 1.
    std::unique_ptr<TSession> Open()
    {
        // The order matters: the later commands work on the virtual server that Use selects, and
        // Use comes after the login.
        auto session = std::make_unique<TSession>("127.0.0.1", FSimulator.Port());
        session->Login("serveradmin", FSimulator.Password());
        session->Use(1, false);
        return session;
    }

    // Returns a position in the columns, not a client id: the same index reads clid, cid and the
    // other columns of that client. The first match wins, and a missing name gives nullopt, so
    // callers assert has_value before dereferencing.
    static std::optional<std::size_t> IndexOf(const TClientListResponse& clients, const std::string& nickname)
    {
        const auto at = std::find(clients.client_nickname.begin(), clients.client_nickname.end(), nickname);
        if (at == clients.client_nickname.end())
            return std::nullopt;
        return static_cast<std::size_t>(at - clients.client_nickname.begin());
    }

    // Outlives the session a test opens, because locals of the test body are destroyed before the
    // fixture's members.
    TSimulatorProcess FSimulator;
};

using TSessions = ::testing::Types<TOstrumTS3, TThreadedOstrumTS3>;
TYPED_TEST_SUITE(Integration, TSessions);

TYPED_TEST(Integration, ListsTheSampleClientsWithUnescapedTextAndOptionColumns)
{
    // The base class depends on the type parameter, so inherited members are found only through
    // this->.
    auto session = this->Open();
    TWhoAmIResponse me;
    session->WhoAmI(me);
    TClientListResponse clients;
    session->ClientList(true, true, false, false, false, false, false, true, false, false, clients);
    // These are ASSERTs because an index taken from client_nickname is used below to read the
    // other columns; with unequal lengths it could point at another client or past the end.
    ASSERT_EQ(clients.cid.size(), clients.clid.size());
    ASSERT_EQ(clients.client_nickname.size(), clients.clid.size());
    ASSERT_EQ(clients.client_away_message.size(), clients.clid.size());
    ASSERT_EQ(clients.client_country.size(), clients.clid.size());

    const auto zoe = this->IndexOf(clients, "Zoë 🎧");
    ASSERT_TRUE(zoe.has_value());
    EXPECT_EQ(clients.cid[*zoe], 5);
    EXPECT_TRUE(clients.client_away[*zoe]);
    EXPECT_EQ(clients.client_away_message[*zoe], "brb / coffee");
    EXPECT_EQ(clients.client_country[*zoe], "NL");
    const auto jorg = this->IndexOf(clients, "JÖRG");
    ASSERT_TRUE(jorg.has_value());
    EXPECT_EQ(clients.client_country[*jorg], "DE");
    // False marks a voice client; the query client checked below has true.
    EXPECT_FALSE(clients.client_type[*jorg]);

    // The session's own query client is listed too.
    const auto own = std::find(clients.clid.begin(), clients.clid.end(), me.client_id);
    ASSERT_NE(own, clients.clid.end());
    EXPECT_TRUE(clients.client_type[static_cast<std::size_t>(own - clients.clid.begin())]);
}

TYPED_TEST(Integration, ClientFindIgnoresLetterCaseAndAMissReportsInvalidClient)
{
    auto session = this->Open();
    TClientFindResponse found;
    // The lower-case ö has to match Ö, so the search must ignore case beyond ASCII letters too.
    session->ClientFind("jörg", found);
    EXPECT_EQ(found.client_nickname, "JÖRG");
    TClientListResponse clients;
    session->ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    const auto jorg = this->IndexOf(clients, "JÖRG");
    ASSERT_TRUE(jorg.has_value());
    EXPECT_EQ(found.clid, clients.clid[*jorg]);

    try {
        session->ClientFind("nobody here", found);
        // Reached only if ClientFind returns normally; the miss has to arrive as an exception.
        FAIL() << "found nobody";
    } catch (const TTS3Error& error) {
        EXPECT_EQ(error.Error.id, 512);
        EXPECT_EQ(error.Error.command, "clientfind");
    }
}

TYPED_TEST(Integration, ClientMoveMovesAndRefusalsCarryTheServersErrorRecord)
{
    auto session = this->Open();
    TClientListResponse clients;
    session->ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    const auto alice = this->IndexOf(clients, "Alice");
    ASSERT_TRUE(alice.has_value());
    const std::int64_t clid = clients.clid[*alice];

    // Turns a refusal into its error id and a success into 0, so an expected code also fails when
    // the call goes through. Exceptions of other types are not caught and fail the test.
    const auto refusedWith = [&](auto call) -> std::int64_t {
        try {
            call();
        } catch (const TTS3Error& error) {
            return error.Error.id;
        }
        return 0;
    };
    EXPECT_EQ(refusedWith([&] { session->ClientMove(clid, 3, ""); }), 781); // channel 3 has a password
    // The sample channels end at 5, so 99 names none.
    EXPECT_EQ(refusedWith([&] { session->ClientMove(clid, 99, ""); }), 768);
    // The same move with the password succeeds, which also shows that the two refusals left the
    // session usable.
    session->ClientMove(clid, 3, "raid");

    TClientListResponse after;
    // Listed again, and Alice looked up anew, since the first response still holds her old
    // channel.
    session->ClientList(false, false, false, false, false, false, false, false, false, false, after);
    const auto moved = this->IndexOf(after, "Alice");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(after.cid[*moved], 3);

    EXPECT_EQ(refusedWith([&] { session->Use(2, false); }), 1033); // the offline server
    // A second connection, because the first is already logged in; Open would use the right
    // password.
    TypeParam other("127.0.0.1", this->FSimulator.Port());
    EXPECT_EQ(refusedWith([&] { other.Login("serveradmin", "wrong"); }), 520);
}

TEST(IntegrationThreaded, NotificationsArriveThroughDispatchNotifications)
{
    TSimulatorProcess simulator;
    TThreadedOstrumTS3 session("127.0.0.1", simulator.Port());
    std::vector<std::pair<std::string, std::string>> seen;
    // Only records the events, so that the size of seen can be compared with the count
    // DispatchNotifications returns.
    session.SetOnNotify([&](const std::string& event, const std::string& params) { seen.emplace_back(event, params); });
    session.Login("serveradmin", simulator.Password());
    session.Use(1, false);
    session.SendSimpleCommand("servernotifyregister", "event", "server");
    TClientListResponse clients;
    session.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    const auto at = std::find(clients.client_nickname.begin(), clients.client_nickname.end(), "bob");
    ASSERT_NE(at, clients.client_nickname.end());
    const std::int64_t bob = clients.clid[static_cast<std::size_t>(at - clients.client_nickname.begin())];

    // The move's own notification comes inside its reply, before the error line.
    session.ClientMove(bob, 4, "");
    ASSERT_EQ(session.DispatchNotifications(5s), 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "notifyclientmoved");
    // The handler receives the parameters as one text, from which GetInt64 picks a field by name;
    // ctid is the channel moved to.
    EXPECT_EQ(session.GetInt64("clid", seen[0].second), bob);
    EXPECT_EQ(session.GetInt64("ctid", seen[0].second), 4);

    // A move made elsewhere arrives while no command runs.
    ASSERT_EQ(simulator.Control("move " + std::to_string(bob) + " 5").rfind("ok", 0), 0u);
    // One, not two: the first notification is not delivered again, while seen grows to 2.
    ASSERT_EQ(session.DispatchNotifications(5s), 1u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, "notifyclientmoved");
    EXPECT_EQ(session.GetInt64("ctid", seen[1].second), 5);

    // The session still answers after the notifications.
    TWhoAmIResponse me;
    session.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, 1);
}

// ---- A real server, named by the environment ----

struct TRealServer
{
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::int64_t sid = 0;
};

// Gives nullopt unless all five variables are set and the host is not empty. Port and sid must be
// numeric, as std::stoul and std::stoll throw on other text.
std::optional<TRealServer> RealServer()
{
    const char* host = std::getenv("OSTRUMTS3_TEST_HOST");
    const char* port = std::getenv("OSTRUMTS3_TEST_PORT");
    const char* user = std::getenv("OSTRUMTS3_TEST_USER");
    const char* password = std::getenv("OSTRUMTS3_TEST_PASSWORD");
    const char* sid = std::getenv("OSTRUMTS3_TEST_SID");
    if (host == nullptr || port == nullptr || user == nullptr || password == nullptr || sid == nullptr || *host == '\0')
        return std::nullopt;
    return TRealServer {host, static_cast<std::uint16_t>(std::stoul(port)), user, password, std::stoll(sid)};
}

// Empty on purpose: no simulator is started for these tests.
template <class TSession> class RealServerTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(RealServerTest, TSessions);

// Five commands per session class, so that both stay under the default flood limit.
TYPED_TEST(RealServerTest, LogsInSelectsAndReadsVersionWhoAmIAndClients)
{
    const auto server = RealServer();
    if (!server)
        GTEST_SKIP() << "set OSTRUMTS3_TEST_HOST, _PORT, _USER, _PASSWORD and _SID to run against a real server";
    // Comes after the skip, which returns from the test, so no connection is attempted without
    // settings.
    TypeParam session(server->host, server->port);
    session.Login(server->user, server->password);
    session.Use(server->sid, false);
    TVersionResponse version;
    session.Version(version);
    EXPECT_FALSE(version.version.empty());
    EXPECT_FALSE(version.platform.empty());
    TWhoAmIResponse me;
    session.WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, server->sid);
    EXPECT_EQ(me.client_login_name, server->user);
    TClientListResponse clients;
    session.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    // The session must find its own client id in the list, the one entry sure to exist on an
    // unknown server.
    EXPECT_NE(std::find(clients.clid.begin(), clients.clid.end(), me.client_id), clients.clid.end());
    EXPECT_EQ(clients.client_nickname.size(), clients.clid.size());
}

} // namespace
