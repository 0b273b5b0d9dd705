// End-to-end runs of the Korvane executable: a copy of it in a directory of its own with its
// korvane.ini and Korvane.csv, against the scripted fake server or the simulator. Each run
// checks the exact console text, the exit status and the exact command lines the server got.
#include "tests/support/FakeServer.h"
#include "tests/tool/KorvaneRun.h"
#include "tests/tool/Process.h"
#include "tests/tool/SampleMapping.h"

#include "OstrumTS3/OstrumTS3.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// The German message of a refused command: its lines joined by CR LF.
std::string RefusedText(const std::string& command, const std::string& msg, int id)
{
    // msg is the plain text, not the escaped form of the reply. Only the last break is a bare LF:
    // it ends the printed line, while CR LF separates the lines within the message.
    return "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: " + command + "\r\nFehlertext: " + msg
        + "\r\nFehlercode: " + std::to_string(id) + "\n";
}

// A UTF-16 file with its byte-order mark.
std::string Utf16(std::u32string_view text, bool bigEndian)
{
    // The mark is U+FEFF written in the chosen byte order, which is how a reader tells the two
    // orders apart.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Appends one 16-bit unit. The braces matter: they make a string of the two characters, where
    // parentheses would take the first as a repeat count.
    const auto unit = [&](char32_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string {high, low} : std::string {low, high};
    };
    for (const char32_t c : text) {
        // Characters above U+FFFF need two units, a surrogate pair. U+1F3A7 (🎧) less 0x10000 is
        // 0xF3A7; its upper bits 0x3C give 0xD83C and its lower ten bits 0x3A7 give 0xDFA7.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return bytes;
}

// A loopback port that refuses connections: bound, so that nobody else takes it, but not listening.
class TClosedPort
{
public:
    // Binds to port 0, so the system picks a free port, and getsockname then tells which one it
    // was. Without a call to listen, connections to it are refused.
    TClosedPort()
        : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        // The socket address holds the port in network byte order; the settings file needs it as
        // an ordinary number.
        FPort = ntohs(address.sin_port);
    }
    // Closing gives the port back, so the object has to outlive the run that is meant to be
    // refused.
    ~TClosedPort() { ::close(FSocket); }
    // A copy would close the same descriptor a second time.
    TClosedPort(const TClosedPort&) = delete;
    TClosedPort& operator=(const TClosedPort&) = delete;
    std::uint16_t Port() const noexcept { return FPort; }

private:
    int FSocket;
    std::uint16_t FPort = 0;
};

// Probes by connecting to the IPv4 loopback address; the connection is closed at once and nothing
// is sent.
bool SomebodyListensOn(std::uint16_t port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool open = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return open;
}

// Deriving from TKorvaneCopy gives each test its own directory with its own copy of the
// executable, without settings or mapping until the test writes them.
class KorvaneRun : public ::testing::Test, protected TKorvaneCopy
{
protected:
    using TKorvaneCopy::Run; // not ::testing::Test's

    // A run that cannot connect: one line, the transport's error naming host and port.
    void ExpectRefused(const std::string& target)
    {
        const TRun run = Run();
        // The error follows "Connecting..." directly, since the "OK" is printed only once the
        // connection stands.
        EXPECT_TRUE(run.output.starts_with("Connecting...TConnectionError: ")) << run.output;
        EXPECT_NE(run.output.find(target), std::string::npos) << run.output;
        // The first line break is the last character, so the error takes one line and nothing
        // follows it.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
        EXPECT_EQ(run.status, 1);
    }
};

TEST_F(KorvaneRun, MovesEveryMappedClientNotYetInItsChannel)
{
    struct TCase
    {
        std::string what;
        // The file's raw bytes. Where a byte-order mark stands in front, its literal is kept apart
        // from "Alice": a hexadecimal escape takes every hex digit that follows, so "\xBFA" would
        // be read as one escape.
        std::string csv;
        // Nicknames are in wire form here, so a space is "\\s", while the mapping has a plain
        // space.
        std::vector<TListed> clients;
        std::vector<std::pair<std::int64_t, std::int64_t>> moves; // clid, cid, in reply order
    };
    // The moves follow the order of the client list, not of the mapping: Bot has the first line
    // but is listed second, so {7, 3} comes before {3, 2}. A client already in its channel gives
    // no move, and that also settles its nickname: "bob,1" keeps bob where he is and the later
    // "bob,4" is not used. A bad channel id does no harm as long as nobody has that nickname, as
    // with Carol.
    const std::vector<TCase> cases {
        {"clients in place, unmapped and unmatched lines give no output; unmatched ids are never converted",
         "Alice,2\nbob,5\nCarol,not a number\n",
         {{1, 1, "Alice"}, {2, 5, "bob"}, {4, 1, "Dave"}},
         {{1, 2}}},
        {"lines without a comma and empty lines have an empty nickname and match nobody",
         "Alice\n\n,3\nbob,4\n",
         {{1, 1, "Alice"}, {2, 1, "bob"}},
         {{2, 4}}},
        {"the first line of a nickname counts, also when it keeps the client in place",
         "Alice,3\nALICE,4\nbob,1\nbob,4\n",
         {{1, 1, "Alice"}, {2, 1, "bob"}},
         {{1, 3}}},
        {"letter case is ignored for ASCII and other letters, but letters stay distinct",
         "jörg,4\nélodie,5\nzoë 🎧,2\nALICE,3\n",
         {{1, 1, "JÖRG"}, {2, 1, "ÉLODIE"}, {3, 1, "Zoë\\s🎧"}, {4, 1, "alice"}, {5, 1, "Jorg"}},
         {{1, 4}, {2, 5}, {3, 2}, {4, 3}}},
        {"query clients are moved like any other, in reply order",
         "Bot,2\nAlice,3\n",
         {{7, 1, "Alice"}, {3, 1, "Bot", 1}},
         {{7, 3}, {3, 2}}},
        {"LF, CR LF and CR break lines, a final break adds nothing",
         "Alice,2\rbob,3\r\nJÖRG,4\n",
         {{1, 1, "Alice"}, {2, 1, "bob"}, {3, 1, "JÖRG"}},
         {{1, 2}, {2, 3}, {3, 4}}},
        {"a UTF-8 byte-order mark is not part of the first nickname",
         "\xEF\xBB\xBF"
         "Alice,2\r\njörg,4\r\n",
         {{1, 1, "Alice"}, {3, 1, "JÖRG"}},
         {{1, 2}, {3, 4}}},
        {"UTF-16 LE with byte-order mark",
         Utf16(U"Alice,2\r\njörg,4\rZoë 🎧,5\r\n", false),
         {{1, 1, "Alice"}, {3, 1, "JÖRG"}, {5, 1, "Zoë\\s🎧"}},
         {{1, 2}, {3, 4}, {5, 5}}},
        {"UTF-16 BE with byte-order mark",
         Utf16(U"Alice,2\r\njörg,4\rZoë 🎧,5\r\n", true),
         {{1, 1, "Alice"}, {3, 1, "JÖRG"}, {5, 1, "Zoë\\s🎧"}},
         {{1, 2}, {3, 4}, {5, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A server for each case, so its script is checked before the next case starts. The
        // settings are rewritten each time because the port belongs to the server.
        TFakeServer server;
        ScriptUpToList(server, c.clients);
        for (const auto& [clid, cid] : c.moves)
            server.Answer("clientmove cid=" + std::to_string(cid) + " clid=" + std::to_string(clid));
        WriteSettings(server.Port());
        WriteFile("Korvane.csv", c.csv);
        const TRun run = Run();
        // One progress line for each expected move, so a client wrongly moved or left alone shows
        // up here as well as in the script.
        EXPECT_EQ(run.output, kConnected + MovedLines(c.moves.size()) + "Done\n");
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(KorvaneRun, RenamesItselfFirstAndPrintsTheSixLinesOfTheDocumentedRun)
{
    TFakeServer server;
    // The script is written out because the rename comes between use and clientlist, where
    // ScriptUpToList has no place for it. The space in the nickname travels as "\s".
    server.Answer(kLogin).Answer("use sid=1").Answer("clientupdate client_nickname=Korvane\\sBot");
    server.Answer("clientlist", {ClientListItems({{1, 1, "Alice"}, {2, 1, "bob"}})});
    server.Answer("clientmove cid=2 clid=1").Answer("clientmove cid=3 clid=2");
    // The second argument replaces the default one, password included, so Pass has to be repeated.
    WriteSettings(server.Port(), "Pass=secret\nNickname=Korvane Bot\n");
    WriteFile("Korvane.csv", "Alice,2\nbob,3\n");
    const TRun run = Run();
    EXPECT_EQ(run.output,
              "Connecting... OK\nLogging in... OK\nChanging my name... OK\nMoving client... OK\n"
              "Moving client... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneRun, RefusedNicknameIsReportedOnItsLineAndTheRunGoesOn)
{
    TFakeServer server;
    server.Answer(kLogin).Answer("use sid=1");
    // This refusal does not end the run, unlike one of login, use or clientmove: the client list
    // and the move still follow.
    server.ExpectLine("clientupdate client_nickname=Alice").Reply({"error id=513 msg=nickname\\sis\\salready\\sin\\suse"});
    server.Answer("clientlist", {ClientListItems({{1, 1, "Alice"}})});
    server.Answer("clientmove cid=2 clid=1");
    WriteSettings(server.Port(), "Pass=secret\nNickname=Alice\n");
    WriteFile("Korvane.csv", "Alice,2\n");
    const TRun run = Run();
    EXPECT_EQ(run.output, std::string(kConnected) + "Changing my name... FAILED! (ignoring)\nMoving client... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneRun, DefaultsFillWhatTheSettingsLeaveOut)
{
    // User "serveradmin", an empty password, server 1 and no nickname step.
    TFakeServer server;
    // The password parameter is sent even when it is empty, so the line ends with the equals sign.
    server.Answer("login client_login_name=serveradmin client_login_password=").Answer("use sid=1");
    server.Answer("clientlist", {ClientListItems({{1, 1, "Alice"}})});
    // Written directly because WriteSettings would add a password by default.
    WriteFile("korvane.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\n");
    // The mapping may be empty but has to exist; a missing file ends the run with an error.
    WriteFile("Korvane.csv", "");
    const TRun run = Run();
    EXPECT_EQ(run.output, std::string(kConnected) + "Done\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneRun, SettingsIgnoreLetterCaseAndOnlyThePortsLow16BitsCount)
{
    TFakeServer server;
    server.Answer("login client_login_name=admin client_login_password=two\\swords").Answer("use sid=7");
    // "Mover | 1" goes over the wire as "Mover\s\p\s1". The client list is empty, so the line for
    // Alice matches nobody.
    server.Answer("clientupdate client_nickname=Mover\\s\\p\\s1").Answer("clientlist", {ClientListItems({})});
    // Adding 65536 changes nothing in the low 16 bits: for port 40000 the file says 105536, and
    // the run connects to 40000.
    WriteFile("korvane.ini",
              "[settings]\nHOST=127.0.0.1\nport=" + std::to_string(server.Port() + 65536)
                  + "\nuser=admin\nPASS=two words\nServer=7\nnickName=Mover | 1\n");
    WriteFile("Korvane.csv", "Alice,2\n");
    const TRun run = Run();
    EXPECT_EQ(run.output, std::string(kConnected) + "Changing my name... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneRun, RefusedCommandsEndTheRunWithTheServersErrorInGerman)
{
    struct TCase
    {
        std::string what;
        // A function, as each case needs its refusal at a different step of the script.
        std::function<void(TFakeServer&)> script;
        std::string output;
    };
    // The error stands right after the last text printed. login and clientmove have announced
    // themselves by then, so it continues their line; use prints nothing of its own, so the error
    // starts a new line after "Logging in... OK".
    const std::vector<TCase> cases {
        {"login refused",
         [](TFakeServer& s) { s.ExpectLine(kLogin).Reply({"error id=520 msg=invalid\\sloginname\\sor\\spassword"}); },
         "Connecting... OK\nLogging in..." + RefusedText("login", "invalid loginname or password", 520)},
        {"use refused",
         [](TFakeServer& s) { s.Answer(kLogin).ExpectLine("use sid=1").Reply({"error id=1024 msg=invalid\\sserverID"}); },
         kConnected + RefusedText("use", "invalid serverID", 1024)},
        {"move refused: the clients after it are not moved",
         [](TFakeServer& s) {
             // bob would go to channel 3, but the script ends with the refusal for Alice, so a
             // move of bob would be an unexpected line.
             ScriptUpToList(s, {{1, 1, "Alice"}, {2, 1, "bob"}});
             s.ExpectLine("clientmove cid=2 clid=1").Reply({"error id=768 msg=invalid\\schannelID"});
         },
         kConnected + std::string("Moving client...") + RefusedText("clientmove", "invalid channelID", 768)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        c.script(server);
        WriteSettings(server.Port());
        WriteFile("Korvane.csv", "Alice,2\nbob,3\n");
        const TRun run = Run();
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, 1);
    }
}

TEST_F(KorvaneRun, ChannelIdThatIsNoIntegerFailsWhenItsLineMatches)
{
    TFakeServer server;
    ScriptUpToList(server, {{1, 1, "Alice"}});
    WriteSettings(server.Port());
    // Only the first comma separates, so the channel id is the text "5,6", which is not an
    // integer.
    WriteFile("Korvane.csv", "Alice,5,6\n");
    const TRun run = Run();
    // The error comes without "Moving client..." before it: the id is converted before the move is
    // announced.
    EXPECT_TRUE(run.output.starts_with(std::string(kConnected) + "TConvertError: ")) << run.output;
    EXPECT_NE(run.output.find("\"5,6\""), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("\n"));
    EXPECT_EQ(run.status, 1);
}

TEST_F(KorvaneRun, MissingMappingFileFailsAfterLoginBeforeAServerIsSelected)
{
    TFakeServer server;
    server.Answer(kLogin); // anything after the login would be unexpected
    WriteSettings(server.Port());
    const TRun run = Run();
    const std::string path = PathOf("Korvane.csv");
    EXPECT_TRUE(run.output.starts_with(std::string(kConnected) + "TFileError: ")) << run.output;
    // The message names the file with its full path, beside the executable and not in the working
    // directory.
    EXPECT_NE(run.output.find(path), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 1);
}

TEST_F(KorvaneRun, WithoutSettingsItConnectsToLocalhostPort10011)
{
    // The run needs a port that refuses it. With a listener there the connection would succeed and
    // the test would say nothing about the defaults.
    if (SomebodyListensOn(10011))
        GTEST_SKIP() << "something listens on port 10011 here";
    ExpectRefused("localhost:10011");
}

TEST_F(KorvaneRun, RefusedConnectionFailsAfterConnecting)
{
    // Has to stay alive until the run has ended, since it keeps the port taken.
    const TClosedPort closed;
    // There is no Korvane.csv here: the mapping is read only after the login, so its absence
    // cannot hide the refused connection.
    WriteFile("korvane.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(closed.Port()) + "\n");
    ExpectRefused("127.0.0.1:" + std::to_string(closed.Port()));
}

TEST_F(KorvaneRun, BadKeepAliveOrFloodValueEndsTheRunBeforeConnecting)
{
    const TClosedPort closed; // nobody to connect to: a run that gets past the settings fails differently
    for (const std::string line : {"KeepAlive=-1", "FloodCommands=ten", "FloodSeconds=0"}) {
        WriteFile("korvane.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(closed.Port()) + "\n" + line + "\n");
        const TRun run = Run();
        // The output starts with the error itself, without "Connecting...", which shows that the
        // settings are checked first.
        EXPECT_TRUE(run.output.starts_with("TSettingsError: ")) << run.output;
        // The message quotes the bad value, the part after the equals sign: for "KeepAlive=-1" it
        // holds "-1" in quotes.
        EXPECT_NE(run.output.find("\"" + line.substr(line.find('=') + 1) + "\""), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
        EXPECT_EQ(run.status, 1) << line;
    }
}

TEST_F(KorvaneRun, SilentServerFailsWithTheTimeoutAfterTheDefaultLimit)
{
    TFakeServer server;
    server.ExpectLine(kLogin); // and no answer
    WriteSettings(server.Port());
    WriteFile("Korvane.csv", "Alice,2\n");
    const TRun run = Run();
    // The limit of 5 seconds is the default, as the settings name none. It lies well below the 20
    // seconds Run allows, so the tool gives up by itself and is not cut off by the test.
    EXPECT_EQ(run.output,
              "Connecting... OK\nLogging in...TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden "
              "erfüllt.\r\nEntweder hast du die Verbindung verloren, wurdest für Flooden gekickt oder der Server "
              "war zu langsam.\r\nTritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die "
              "\u201EBefehle bis Flood\u201C.\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(KorvaneRun, AfterAFailureItWaitsForALineOfInput)
{
    TFakeServer server;
    server.ExpectLine(kLogin).Reply({"error id=520 msg=invalid\\sloginname\\sor\\spassword"});
    WriteSettings(server.Port());
    // Run would give an empty input, which ends the wait at once. The pipe stays open without
    // data, so the wait can be seen.
    TChildProcess child(PathOf("Korvane"), {}, TChildProcess::TInput::Pipe, "/");
    ASSERT_TRUE(child.ReadUntil("Fehlercode: 520\n", 10s)) << child.Output();
    // Once the last line of the error is out, the process has to be still running half a second
    // later.
    EXPECT_FALSE(child.ReadToEnd(500ms)) << "ended without a line of input";
    child.WriteInput("\n");
    // The exit status is still that of the failure; the line of input only ends the wait.
    EXPECT_EQ(child.Finish(10s), 1);
}

TEST_F(KorvaneRun, SimulatorEndsWithEveryMappedClientInPlace)
{
    TSimulatorProcess simulator;
    WriteFile("korvane.ini",
              "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(simulator.Port()) + "\nPass=" + simulator.Password()
                  + "\nNickname=Korvane\n");
    WriteFile("Korvane.csv", kSampleMapping);

    // Three clients of the sample mapping are not yet in their channels, hence three moves.
    const std::string moved3 = "Connecting... OK\nLogging in... OK\nChanging my name... OK\n" + MovedLines(3) + "Done\n";
    TRun run = Run();
    EXPECT_EQ(run.output, moved3);
    EXPECT_EQ(run.status, 0);

    // The positions are read through a session of their own, so the check does not depend on the
    // text the run printed.
    TOstrumTS3 session("127.0.0.1", simulator.Port());
    session.Login("serveradmin", simulator.Password());
    session.Use(1, false);
    ExpectSampleMappingApplied(session);

    // Everyone is in place now: a second run moves nobody.
    run = Run();
    // The simulator kept the first run's moves. Login and rename happen again; only the move lines
    // are gone.
    EXPECT_EQ(run.output, "Connecting... OK\nLogging in... OK\nChanging my name... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
