// Korvane against servers with a flood limit: commands refused with error 524 are waited out
// and sent again, byte for byte against the scripted fake server, and a run of many moves
// against the simulator's limit ends with every client moved and no ban.
#include "tests/support/FakeServer.h"
#include "tests/tool/KorvaneRun.h"
#include "tests/tool/Process.h"

#include "OstrumTS3/OstrumTS3.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFlooding = "error id=524 msg=client\\sis\\sflooding";

class KorvaneFlood : public ::testing::Test, protected TKorvaneCopy
{
protected:
    using TKorvaneCopy::Run; // not ::testing::Test's
};

TEST_F(KorvaneFlood, CommandsRefusedForFloodingAreWaitedOutAndSentAgainUnchanged)
{
    struct TCase
    {
        std::string what;
        std::function<void(TFakeServer&)> script; // the rest of the run: Alice is moved to channel 2
    };
    const auto refused = [](TFakeServer& s, const std::string& line, const std::string& extra) {
        s.ExpectLine(line).Reply({kFlooding + extra});
    };
    const std::vector<TCase> cases {
        {"the login, with the wait in milliseconds",
         [&](TFakeServer& s) {
             refused(s, kLogin, " extra_msg=retry\\sin\\s40ms");
             ScriptUpToList(s, {{1, 1, "Alice"}});
             s.Answer("clientmove cid=2 clid=1");
         }},
        {"a move twice, with the wait in seconds and without a stated wait",
         [&](TFakeServer& s) {
             ScriptUpToList(s, {{1, 1, "Alice"}});
             refused(s, "clientmove cid=2 clid=1", " extra_msg=please\\swait\\s1\\sseconds");
             refused(s, "clientmove cid=2 clid=1", "");
             s.Answer("clientmove cid=2 clid=1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        c.script(server);
        WriteSettings(server.Port());
        WriteFile("Korvane.csv", "Alice,2\n");
        const auto [output, status] = Run();
        EXPECT_EQ(output, std::string(kConnected) + "Moving client... OK\nDone\n");
        EXPECT_EQ(status, 0);
    }
}

TEST_F(KorvaneFlood, AServerThatKeepsRefusingOrAsksForMoreThanAMinuteEndsTheRunWithTheRefusal)
{
    struct TCase
    {
        std::string what;
        std::string extra; // the extra_msg of each refusal
        int sends;         // how often the move goes out
    };
    const std::vector<TCase> cases {
        {"five sends in all", " extra_msg=retry\\sin\\s20ms", 5},
        {"a wait longer than a minute", " extra_msg=retry\\sin\\s60001ms", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        ScriptUpToList(server, {{1, 1, "Alice"}});
        for (int i = 0; i < c.sends; ++i)
            server.ExpectLine("clientmove cid=2 clid=1").Reply({kFlooding + c.extra});
        WriteSettings(server.Port());
        WriteFile("Korvane.csv", "Alice,2\n");
        const auto [output, status] = Run();
        EXPECT_EQ(output,
                  std::string(kConnected)
                      + "Moving client...TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: "
                        "clientmove\r\nFehlertext: client is flooding\r\nFehlercode: 524\n");
        EXPECT_EQ(status, 1);
    }
}

// tsq-sim with its sample data and a flood limit, on a free loopback port.
class TFloodSimulator
{
public:
    explicit TFloodSimulator(const std::string& limit)
        : FProcess(TSQ_SIM_PATH, {"--port", "0", "--sample", "--password", "flood-secret", "--flood", limit},
                   TChildProcess::TInput::Pipe)
    {
        const auto line = FProcess.ReadLine(10s);
        const std::string prefix = "listening on 127.0.0.1:";
        if (!line || !line->starts_with(prefix))
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
        FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    }
    ~TFloodSimulator() { FProcess.Terminate(10s); }
    TFloodSimulator(const TFloodSimulator&) = delete;
    TFloodSimulator& operator=(const TFloodSimulator&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(10s).value_or("(no report)");
    }

private:
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};

TEST_F(KorvaneFlood, ThirtyMovesOnAServerLimitedToTenCommandsInThreeSecondsAllLandWithoutABan)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"without pacing: the refusals are waited out", ""},
        {"paced at the server's rate", "FloodCommands=10\nFloodSeconds=3\n"},
        // Keep-alives fall due during the waits, and are refused as well while the limit holds.
        {"with a keep-alive shorter than the waits", "KeepAlive=1\n"},
    };
    for (const auto& [what, pacing] : cases) {
        SCOPED_TRACE(what);
        TFloodSimulator simulator("10/3");
        // Thirty voice clients in the lobby, each mapped to another channel (3 has a password).
        std::map<std::string, std::int64_t> expected;
        std::string csv;
        for (int i = 1; i <= 30; ++i) {
            const std::string nickname = "Guest" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            const std::int64_t cid = std::array<std::int64_t, 3> {2, 4, 5}[static_cast<std::size_t>(i % 3)];
            ASSERT_TRUE(simulator.Control("add 1 1 " + nickname).starts_with("ok clid="));
            expected[nickname] = cid;
            csv += nickname + "," + std::to_string(cid) + "\n";
        }
        WriteFile("korvane.ini",
                  "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(simulator.Port()) + "\nPass=flood-secret\n" + pacing);
        WriteFile("Korvane.csv", csv);

        const auto [output, status] = Run(90s);
        EXPECT_EQ(output, kConnected + MovedLines(30) + "Done\n");
        EXPECT_EQ(status, 0);

        // A new connection from the same address is let in (no ban) and finds everyone moved;
        // its own commands may meet the limit and are waited out as well.
        TOstrumTS3 session("127.0.0.1", simulator.Port());
        session.Login("serveradmin", "flood-secret");
        session.Use(1, false);
        TClientListResponse clients;
        session.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
        std::map<std::string, std::int64_t> found;
        for (std::size_t j = 0; j < clients.clid.size(); ++j)
            if (clients.client_nickname[j].starts_with("Guest"))
                found[clients.client_nickname[j]] = clients.cid[j];
        EXPECT_EQ(found, expected);
    }
}

} // namespace
