// Korvane --watch: clients that join are placed, --enforce moves them back, a dropped
// connection is restored and the watch goes on, SIGHUP reloads the mapping, SIGINT and SIGTERM
// end it. Against the simulator, whose control lines make clients join and move, and against
// the scripted fake server for the exact command lines.
#include "tests/support/FakeServer.h"
#include "tests/tool/Process.h"

#include "OstrumTS3/OstrumTS3.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// A client that joins is placed within this.
constexpr auto kPlaced = 1s;
// Korvane reconnects after about a second (the first back-off, with jitter).
constexpr auto kRestored = 10s;
constexpr auto kStartup = 10s;

// The line without its time stamp, which must be UTC in ISO 8601; "(no stamp) ..." otherwise.
std::string Unstamped(const std::optional<std::string>& line)
{
    if (!line)
        return "(no line)";
    static const std::regex stamped("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z (.*)");
    std::smatch match;
    return std::regex_match(*line, match, stamped) ? match[1].str() : "(no stamp) " + *line;
}

// The channel a client of the simulator's server 1 is in, asked over a session of the test's own.
std::int64_t ChannelOf(const TSimulatorProcess& simulator, std::int64_t clid)
{
    TOstrumTS3 session("127.0.0.1", simulator.Port());
    session.Login("serveradmin", simulator.Password());
    session.Use(1, false);
    TClientListResponse clients;
    session.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    for (std::size_t i = 0; i < clients.clid.size(); ++i) {
        if (clients.clid[i] == clid)
            return clients.cid[i];
    }
    return -1;
}

// Sample clients: Alice 1 in channel 1, bob 2 in 2. Channel 3 has a password.
constexpr const char* kMapping = "alice,5\nbob,2\ndave,4\nerin,3\nfrank,4\n";

class KorvaneWatch : public ::testing::Test
{
protected:
    // Starts the watch and reads its one-off run, which puts Alice into 5.
    void Start(const std::vector<std::string>& more = {})
    {
        FFiles.WriteFile("korvane.ini",
                         "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(FSimulator.Port())
                             + "\nPass=" + FSimulator.Password() + "\nNickname=Korvane\n");
        FFiles.WriteFile("Korvane.csv", kMapping);
        std::vector<std::string> args {"--config", FFiles.Path(), "--watch"};
        args.insert(args.end(), more.begin(), more.end());
        FKorvane = std::make_unique<TChildProcess>(KORVANE_PATH, args, TChildProcess::TInput::Empty, "/");
        ASSERT_TRUE(FKorvane->ReadUntil("Done\n", kStartup)) << FKorvane->Output();
        EXPECT_EQ(FKorvane->Output(), "Connecting... OK\nLogging in... OK\nChanging my name... OK\nMoving client... OK\nDone\n");
        for (int i = 0; i < 5; ++i) // the lines read so far are not handed out again
            FKorvane->ReadLine(0ms);
    }

    // A voice client joins channel 1 of server 1; its clid.
    std::int64_t Join(const std::string& nickname)
    {
        const std::string report = FSimulator.Control("add 1 1 " + nickname);
        EXPECT_TRUE(report.starts_with("ok clid=")) << report;
        return report.starts_with("ok clid=") ? std::stoll(report.substr(8)) : -1;
    }

    std::string NextLine(std::chrono::milliseconds timeout = kPlaced) { return Unstamped(FKorvane->ReadLine(timeout)); }

    static std::string Moved(const std::string& nickname, std::int64_t clid, int from, int to)
    {
        return "moved " + nickname + " (clid " + std::to_string(clid) + ") from channel " + std::to_string(from) + " to "
            + std::to_string(to);
    }

    TSimulatorProcess FSimulator;
    TTemporaryDirectory FFiles {"korvane-watch"};
    std::unique_ptr<TChildProcess> FKorvane;
};

TEST_F(KorvaneWatch, ClientsThatJoinArePlacedAndARefusedMoveIsLoggedWithoutEndingTheWatch)
{
    Start();
    const std::int64_t dave = Join("Dave");
    EXPECT_EQ(NextLine(), Moved("Dave", dave, 1, 4));
    EXPECT_EQ(ChannelOf(FSimulator, dave), 4);

    // Channel 3 needs a password that Korvane does not have: the server refuses the move.
    const std::int64_t erin = Join("Erin");
    const std::string refused = NextLine();
    EXPECT_TRUE(refused.starts_with("could not move Erin (clid " + std::to_string(erin) + ") from channel 1 to 3: TTS3Error: "))
        << refused;
    EXPECT_NE(refused.find("Fehlercode: 781"), std::string::npos) << refused;

    // Without --enforce a move is left alone: the next line is Frank's placement.
    EXPECT_EQ(FSimulator.Control("move 1 2").substr(0, 2), "ok");
    const std::int64_t frank = Join("Frank");
    EXPECT_EQ(NextLine(), Moved("Frank", frank, 1, 4));
    EXPECT_EQ(ChannelOf(FSimulator, 1), 2);
    EXPECT_EQ(FKorvane->Terminate(kStartup), 0);
}

TEST_F(KorvaneWatch, EnforceMovesAMappedClientBackAndLeavesOthersAlone)
{
    Start({"--enforce"});
    EXPECT_EQ(FSimulator.Control("move 1 3").substr(0, 2), "ok");
    EXPECT_EQ(NextLine(), Moved("Alice", 1, 3, 5));
    EXPECT_EQ(ChannelOf(FSimulator, 1), 5);
    // JÖRG (3) is not mapped: moving him gives no line, so the next one is Dave's placement.
    EXPECT_EQ(FSimulator.Control("move 3 1").substr(0, 2), "ok");
    const std::int64_t dave = Join("Dave");
    EXPECT_EQ(NextLine(), Moved("Dave", dave, 1, 4));
    EXPECT_EQ(FKorvane->Terminate(kStartup), 0);
}

TEST_F(KorvaneWatch, DroppedConnectionIsRestoredAndClientsAreStillPlaced)
{
    Start({"--enforce"});
    EXPECT_EQ(FSimulator.Control("drop").substr(0, 2), "ok");
    const std::string lost = NextLine(kRestored);
    EXPECT_TRUE(lost.starts_with("connection lost: ")) << lost;
    EXPECT_EQ(NextLine(kRestored), "connection restored");
    const std::int64_t dave = Join("Dave");
    EXPECT_EQ(NextLine(), Moved("Dave", dave, 1, 4));
    // The registration was restored too: with --enforce a move is undone again.
    EXPECT_EQ(FSimulator.Control("move 1 2").substr(0, 2), "ok");
    EXPECT_EQ(NextLine(), Moved("Alice", 1, 2, 5));
    EXPECT_EQ(FKorvane->Terminate(kStartup), 0);
}

TEST_F(KorvaneWatch, HangUpReloadsAGoodMappingAndKeepsTheOldOneForABrokenFile)
{
    Start();
    struct TCase
    {
        std::string what;
        std::function<void()> breakIt;
        std::string reason; // in the line that says why the old mapping stays
    };
    const std::vector<TCase> cases {
        {"a matched line without a number", [&] { FFiles.WriteFile("Korvane.csv", "dave,four\n"); }, "TConvertError: "},
        {"no file", [&] { std::filesystem::remove(FFiles.Path() + "/Korvane.csv"); }, "TFileError: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        FKorvane->Signal(SIGHUP);
        const std::string kept = NextLine(kStartup);
        EXPECT_TRUE(kept.starts_with("kept the old mapping, Korvane.csv cannot be used: " + c.reason)) << kept;
    }
    // The old mapping still places Dave in 4.
    const std::int64_t dave = Join("Dave");
    EXPECT_EQ(NextLine(), Moved("Dave", dave, 1, 4));

    // A good file takes effect at once for everyone online, as a run would.
    FFiles.WriteFile("Korvane.csv", "dave,2\nalice,5\n");
    FKorvane->Signal(SIGHUP);
    EXPECT_EQ(NextLine(kStartup), "reloaded Korvane.csv (2 lines)");
    EXPECT_EQ(NextLine(), Moved("Dave", dave, 4, 2));
    const std::int64_t frank = Join("Frank"); // no longer mapped: stays, so the next line is Erin's
    const std::int64_t erin = Join("Erin");
    FFiles.WriteFile("Korvane.csv", "erin,4\n");
    FKorvane->Signal(SIGHUP);
    EXPECT_EQ(NextLine(kStartup), "reloaded Korvane.csv (1 line)");
    EXPECT_EQ(NextLine(), Moved("Erin", erin, 1, 4));
    EXPECT_EQ(ChannelOf(FSimulator, frank), 1);
    EXPECT_EQ(FKorvane->Terminate(kStartup), 0);
}

TEST_F(KorvaneWatch, InterruptAndTerminateEndItWithinTwoSecondsWithZero)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Start();
        FKorvane->Signal(signal);
        EXPECT_EQ(FKorvane->Finish(2s), 0);
        // Everyone is in place now: the next start moves Alice again only after this.
        EXPECT_EQ(FSimulator.Control("move 1 1").substr(0, 2), "ok");
    }
}

TEST(KorvaneWatchLines, WatchSendsTheDocumentedCommandsAndMovesAJoiningClient)
{
    TFakeServer server;
    server.Answer("login client_login_name=serveradmin client_login_password=secret").Answer("use sid=1");
    server.Answer("clientupdate client_nickname=Korvane");
    // The event layer reads clients and channels before the registration, the run lists again after it.
    server.Answer("clientlist -uid",
                  {"clid=1 cid=1 client_database_id=11 client_nickname=Alice client_type=0 "
                   "client_unique_identifier=a="});
    server.Answer("channellist",
                  {"cid=1 pid=0 channel_order=0 channel_name=Lobby total_clients=1 "
                   "channel_needed_subscribe_power=0|cid=4 pid=0 channel_order=1 channel_name=Four "
                   "total_clients=0 channel_needed_subscribe_power=0"});
    server.Answer("servernotifyregister event=server");
    server.Answer("clientlist", {"clid=1 cid=1 client_database_id=11 client_nickname=Alice client_type=0"});
    server.Answer("clientmove cid=4 clid=1");
    server.Send("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_unique_identifier=d= "
                "client_nickname=Dave client_database_id=17 client_type=0\n\r");
    server.Answer("clientmove cid=4 clid=7");

    const TTemporaryDirectory files("korvane-watch-lines");
    files.WriteFile("korvane.ini",
                    "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\nPass=secret\nNickname=Korvane\n");
    files.WriteFile("Korvane.csv", "Alice,4\nDave,4\n");
    TChildProcess korvane(KORVANE_PATH, {"--config", files.Path(), "--watch"}, TChildProcess::TInput::Empty, "/");
    ASSERT_TRUE(korvane.ReadUntil("Done\n", kStartup)) << korvane.Output();
    for (int i = 0; i < 5; ++i)
        korvane.ReadLine(0ms);
    EXPECT_EQ(Unstamped(korvane.ReadLine(kStartup)), "moved Dave (clid 7) from channel 1 to 4");
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(korvane.Terminate(kStartup), 0);
}

} // namespace
