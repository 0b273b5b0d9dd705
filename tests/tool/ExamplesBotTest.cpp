// The event and list examples (examples/welcome_bot.cpp, examples/channel_tree.cpp), run as a
// user would run them: against the simulator, driven by its control lines, and channel_tree
// also against a scripted server whose channel order is broken.
#include "tests/support/FakeServer.h"
#include "tests/tool/SimulatorQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// The client id of an `add` report ("ok clid=6").
std::string AddedClient(const std::string& report)
{
    const std::string prefix = "ok clid=";
    return report.starts_with(prefix) ? report.substr(prefix.size()) : "(" + report + ")";
}

// The channel a client is in, as another query connection's clientlist shows it; empty when
// it is not listed.
std::string ChannelOf(std::uint16_t port, const std::string& clid)
{
    TQuery query(port);
    if (!query.LogIn())
        return "(no login)";
    const auto reply = query.Command("clientlist");
    if (ErrorId(reply) != 0)
        return "(clientlist failed)";
    const std::string& items = reply.front();
    for (std::size_t start = 0; start <= items.size();) {
        const std::size_t end = std::min(items.find('|', start), items.size());
        const std::string item = items.substr(start, end - start);
        if (Field(item, "clid") == clid)
            return Field(item, "cid");
        start = end + 1;
    }
    return {};
}

} // namespace

#ifdef EXAMPLE_CHANNEL_TREE_PATH

namespace {

std::string RunChannelTree(std::uint16_t port, const std::string& password)
{
    TChildProcess run(EXAMPLE_CHANNEL_TREE_PATH, {"127.0.0.1", std::to_string(port), "serveradmin", password},
                      TChildProcess::TInput::Empty);
    const auto status = run.Finish(30s);
    EXPECT_EQ(status, 0) << run.Output();
    return run.Output();
}

} // namespace

TEST(ExamplesBot, ChannelTreePrintsTheSampleWorldInTheServersOrderWithItsVoiceClients)
{
    TOptionedSimulator simulator({});
    // Voice clients only: channel_tree's own query client sits in Lobby too.
    EXPECT_EQ(RunChannelTree(simulator.Port(), kPassword),
              "Lobby\n"
              "  - Alice\n"
              "Gaming\n"
              "  - bob\n"
              "  - JÖRG\n"
              "  Raid / Night\n"
              "Café Ü\n"
              "  - Élodie\n"
              "AFK\n"
              "  - Zoë 🎧 (away)\n");

    ASSERT_TRUE(simulator.Control("add 1 3 Night Owl").starts_with("ok clid="));
    ASSERT_TRUE(simulator.Control("add 1 1 Newcomer").starts_with("ok clid="));
    EXPECT_EQ(RunChannelTree(simulator.Port(), kPassword),
              "Lobby\n"
              "  - Alice\n"
              "  - Newcomer\n"
              "Gaming\n"
              "  - bob\n"
              "  - JÖRG\n"
              "  Raid / Night\n"
              "    - Night Owl\n"
              "Café Ü\n"
              "  - Élodie\n"
              "AFK\n"
              "  - Zoë 🎧 (away)\n");
}

TEST(ExamplesBot, ChannelTreePrintsEveryChannelOnceWhenTheOrderOrAParentIsBroken)
{
    struct TCase
    {
        const char* what;
        std::string channellist; // the data line
        std::string expected;
    };
    const auto channel = [](int cid, int pid, int order, const char* name) {
        return "cid=" + std::to_string(cid) + " pid=" + std::to_string(pid) + " channel_order=" + std::to_string(order)
            + " channel_name=" + name + " total_clients=0";
    };
    const std::vector<TCase> cases {
        {"an order naming an unknown sibling: the rest of the chain follows from the broken link",
         channel(3, 0, 2, "C") + "|" + channel(2, 0, 99, "B") + "|" + channel(1, 0, 0, "A") + "|" + channel(4, 0, 0, "D"),
         "A\nB\nC\nD\n  - Dora\n"},
        {"a cycle in the order beside the first: it follows in list order",
         channel(1, 0, 2, "A") + "|" + channel(2, 0, 1, "B") + "|" + channel(3, 0, 0, "C") + "|" + channel(4, 3, 0, "D"),
         "C\n  D\n    - Dora\nA\nB\n"},
        {"no first at all, an unknown parent with subchannels, a channel its own parent, a parent cycle",
         channel(1, 0, 5, "A") + "|" + channel(5, 0, 1, "E") + "|" + channel(6, 6, 0, "Self") + "|" + channel(7, 4, 0, "G") + "|"
             + channel(2, 42, 0, "Orphan") + "|" + channel(4, 2, 0, "D") + "|" + channel(8, 9, 0, "H") + "|"
             + channel(9, 8, 0, "I"),
         "A\nE\nOrphan\n  D\n    - Dora\n    G\nSelf\nH\n  I\n"},
    };
    // Dora is in channel 4 in every case; the second list entry is a query client.
    const std::string clientlist = "clid=1 cid=4 client_database_id=3 client_nickname=Dora client_type=0 client_away=0 "
                                   "client_away_message|clid=2 cid=4 client_database_id=1 client_nickname=serveradmin "
                                   "client_type=1 client_away=0 client_away_message";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        server.Respond(
            [&](const std::string& line) {
                std::string data;
                if (line.starts_with("channellist"))
                    data = c.channellist + "\n\r";
                else if (line.starts_with("clientlist"))
                    data = clientlist + "\n\r";
                return data + "error id=0 msg=ok\n\r";
            },
            4); // login, use, channellist, clientlist
        server.ExpectLine("quit");
        const std::string output = RunChannelTree(server.Port(), "secret");
        EXPECT_TRUE(server.WaitDone());
        EXPECT_EQ(output, c.expected);
    }
}

#endif // EXAMPLE_CHANNEL_TREE_PATH

#ifdef EXAMPLE_WELCOME_BOT_PATH

// The greeting goes privately to a simulated voice client, which no other query connection can
// read; the bot sends it before the move in the same handler, so a client that was moved was
// greeted without an error (the simulator refuses a message to an unknown client with 512).
TEST(ExamplesBot, WelcomeBotMovesEachJoiningClientLogsEveryMoveAndKeepsRunningAcrossADrop)
{
    TOptionedSimulator simulator({});
    TChildProcess bot(EXAMPLE_WELCOME_BOT_PATH,
                      {"127.0.0.1", std::to_string(simulator.Port()), "serveradmin", kPassword, "Café Ü"},
                      TChildProcess::TInput::Empty);
    ASSERT_EQ(bot.ReadLine(15s), "welcoming into Café Ü") << bot.Output();

    const std::string newcomer = AddedClient(simulator.Control("add 1 1 Newcomer"));
    EXPECT_EQ(bot.ReadLine(15s), "Newcomer: from channel Lobby to channel Café Ü");
    EXPECT_EQ(ChannelOf(simulator.Port(), newcomer), "4");

    // A client that joins the welcome channel itself stays there; the next line is the move.
    const std::string direct = AddedClient(simulator.Control("add 1 4 Direct"));
    EXPECT_EQ(simulator.Control("move " + newcomer + " 5"), "ok");
    EXPECT_EQ(bot.ReadLine(15s), "Newcomer: from channel Café Ü to channel AFK");
    EXPECT_EQ(ChannelOf(simulator.Port(), direct), "4");

    ASSERT_TRUE(simulator.Control("drop").starts_with("ok dropped "));
    const auto lost = bot.ReadLine(15s);
    EXPECT_TRUE(lost && lost->starts_with("connection: ")) << lost.value_or("(nothing)");
    ASSERT_EQ(bot.ReadLine(30s), "restored") << bot.Output();

    const std::string latecomer = AddedClient(simulator.Control("add 1 2 Latecomer"));
    EXPECT_EQ(bot.ReadLine(15s), "Latecomer: from channel Gaming to channel Café Ü");
    EXPECT_EQ(ChannelOf(simulator.Port(), latecomer), "4");

    EXPECT_EQ(bot.Terminate(10s), 128 + SIGTERM);
    // Nothing was logged twice (both registrations are active) or late.
    EXPECT_TRUE(bot.Output().ends_with("\nLatecomer: from channel Gaming to channel Café Ü\n")) << bot.Output();
}

#endif // EXAMPLE_WELCOME_BOT_PATH
