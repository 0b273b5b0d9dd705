// Korvane's command line: the parsing itself, and runs of the executable with --config,
// --dry-run, --batch and --json against the scripted fake server (exact command lines) and the
// simulator. The run without arguments is covered by KorvaneTest.cpp.
#include "tests/support/FakeServer.h"
#include "tests/tool/KorvaneRun.h"
#include "tests/tool/Process.h"
#include "tests/tool/SampleMapping.h"

#include "Options.h"
#include "Report.h"

#include "OstrumTS3/OstrumTS3.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// Holds one refused command line. args leaves out the program name, which Parse puts in front, and
// err is a piece to look for in the message, not the whole message.
struct TParsedCase
{
    std::vector<std::string> args;
    int status;
    std::string err; // what the one error line holds
};

// Carries the texts out of Parse as copies, because the two streams end with the call.
struct TParseResult
{
    Korvane::TParsedOptions parsed;
    std::string out, err;
};

TParseResult Parse(const std::vector<std::string>& args)
{
    // ParseOptions takes its arguments as main does, so the program's name goes first and is
    // included in the count. The pointers borrow from args, which has to stay unchanged until the
    // call returns. No null pointer closes the array; only the count bounds it.
    std::vector<const char*> argv {"Korvane"};
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    std::ostringstream out, err;
    // The two texts start empty and are filled in below, once parsing has written to the streams.
    TParseResult result {Korvane::ParseOptions(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(KorvaneOptions, EachOptionIsReadAndTheDirectoryEndsInASlash)
{
    // The directory has to exist, since a path that leads nowhere is refused with exit status 2.
    const TTemporaryDirectory directory("korvane-options");
    auto result = Parse({});
    ASSERT_TRUE(result.parsed.options);
    EXPECT_EQ(result.parsed.options->FConfigDirectory, "");
    EXPECT_FALSE(result.parsed.options->FDryRun || result.parsed.options->FBatch || result.parsed.options->FJson
                 || result.parsed.options->FWatch || result.parsed.options->FEnforce);

    // The options are tried in two groups because --watch is refused together with --json or
    // --dry-run. Here the directory is a separate argument without a final slash, and one is
    // added.
    result = Parse({"--config", directory.Path(), "--dry-run", "--batch", "--json"});
    ASSERT_TRUE(result.parsed.options);
    EXPECT_EQ(result.parsed.options->FConfigDirectory, directory.Path() + "/");
    EXPECT_TRUE(result.parsed.options->FDryRun && result.parsed.options->FBatch && result.parsed.options->FJson);

    // The same option in its "--config=" form, with the slash already there: "/x/" stays "/x/" and
    // does not become "/x//".
    result = Parse({"--watch", "--enforce", "--config=" + directory.Path() + "/"});
    ASSERT_TRUE(result.parsed.options);
    EXPECT_EQ(result.parsed.options->FConfigDirectory, directory.Path() + "/");
    EXPECT_TRUE(result.parsed.options->FWatch && result.parsed.options->FEnforce);
    EXPECT_EQ(result.out + result.err, "");
}

TEST(KorvaneOptions, HelpAndVersionPrintAndEndWithZero)
{
    auto result = Parse({"--help"});
    EXPECT_FALSE(result.parsed.options);
    // With no options to run with, exitStatus tells a request that was answered (0) from a command
    // line that was refused (2).
    EXPECT_EQ(result.parsed.exitStatus, 0);
    for (const char* option : {"--config", "--dry-run", "--batch", "--json", "--watch", "--enforce", "--version"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    EXPECT_EQ(result.err, "");

    result = Parse({"--version"});
    EXPECT_FALSE(result.parsed.options);
    EXPECT_EQ(result.parsed.exitStatus, 0);
    // regex_match has to cover the whole text, so anything before the name or after the one line
    // break fails the test.
    EXPECT_TRUE(std::regex_match(result.out, std::regex("Korvane [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << result.out;
}

TEST(KorvaneOptions, UnknownOptionsAndBadValuesGiveOneLineAndExitTwo)
{
    // Each case breaks one rule: an option or a plain word nobody knows, a missing value, a
    // directory that does not exist, and combinations that exclude or need each other. For
    // --enforce alone the message has to name --watch, the option that is missing, and not just
    // the one given.
    const std::vector<TParsedCase> cases {
        {{"--frobnicate"}, 2, "--frobnicate"},
        {{"extra"}, 2, "extra"},
        {{"--config"}, 2, "--config"},
        {{"--config", "/nonexistent/korvane"}, 2, "/nonexistent/korvane"},
        {{"--enforce"}, 2, "--watch"},        // enforcing needs watching
        {{"--watch", "--json"}, 2, "--json"}, // a watch never ends with a report
        {{"--watch", "--dry-run"}, 2, "--dry-run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = Parse(c.args);
        EXPECT_FALSE(result.parsed.options);
        EXPECT_EQ(result.parsed.exitStatus, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("Korvane: ")) << result.err;
        // The first line break is also the last character, so there is exactly one line. An empty
        // text would pass here, as both sides would then be npos; the check of the prefix above
        // rules that out.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

TEST(KorvaneOptions, TimeStampsAreUtcInIso8601)
{
    // 2026-12-18 11:41:29 UTC.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1797594089));
    // 1797594089 seconds are 20805 whole days (1797552000 s) and 42089 s, which is 11 h 41 min 29
    // s.
    EXPECT_EQ(Korvane::UtcTimestamp(time), "2026-12-18T11:41:29Z");
    // The epoch itself shows that month, day and time are padded with zeros to two digits.
    EXPECT_EQ(Korvane::UtcTimestamp(std::chrono::system_clock::time_point {}), "1970-01-01T00:00:00Z");
}

// The built executable, not a copy: with --config its files come from the directory given.
class KorvaneOptionRun : public ::testing::Test
{
protected:
    // The password matches the one in kLogin, so a run with these settings sends the login line
    // the scripts expect. Text in more must end its own lines.
    void WriteSettings(std::uint16_t port, const std::string& more = "")
    {
        FFiles.WriteFile("korvane.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nPass=secret\n" + more);
    }

    // Standard input is a pipe that is never written: a run that waited for Enter would not end.
    TRun Run(std::vector<std::string> args)
    {
        // The directory goes in front of the arguments of the test, so every run of this fixture
        // reads its korvane.ini and Korvane.csv from FFiles.
        args.insert(args.begin(), {"--config", FFiles.Path()});
        // The working directory is "/", so a file looked up relative to it would not be found in
        // FFiles by chance.
        TChildProcess child(KORVANE_PATH, args, TChildProcess::TInput::Pipe, "/");
        TRun run;
        // A run still going after 20 seconds leaves the status empty, which then differs from any
        // number a test expects.
        run.status = child.Finish(20s);
        run.output = child.Output();
        return run;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    TTemporaryDirectory FFiles {"korvane-options"};
};

TEST_F(KorvaneOptionRun, UnknownOptionEndsWithTwoBeforeConnecting)
{
    TFakeServer server; // expects nothing: a connection would fail its script
    WriteSettings(server.Port());
    FFiles.WriteFile("Korvane.csv", "Alice,2\n");
    const TRun run = Run({"--no-such-option"});
    // The parser writes its complaint to its error stream; the text collected here has to stay
    // empty.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 2);
}

TEST_F(KorvaneOptionRun, DryRunListsThePlanAndSendsNoMoveAndNoRename)
{
    TFakeServer server; // at teardown it fails on any line beyond these
    ScriptUpToList(server, {{1, 1, "Alice"}, {2, 3, "bob"}, {3, 1, "JÖRG"}, {4, 1, "Dave"}});
    // The nickname is set on purpose: the script has no clientupdate, so a dry run that renamed
    // itself would send an unexpected line.
    WriteSettings(server.Port(), "Nickname=Korvane\n");
    FFiles.WriteFile("Korvane.csv", "alice,2\nbob,3\njörg,5\n");
    const TRun run = Run({"--dry-run"});
    // Names appear as the server spells them ("Alice"), not as the mapping does ("alice"). bob is
    // already in channel 3 and is the one in place; Dave has no line in the mapping and is not
    // counted.
    EXPECT_EQ(run.output,
              std::string(kConnected)
                  + "Would move Alice (clid 1) from channel 1 to 2\n"
                    "Would move JÖRG (clid 3) from channel 1 to 5\n"
                    "Done: 2 to move, 1 in place\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneOptionRun, BatchSendsOneMovePerChannelInOrderOfFirstAppearance)
{
    TFakeServer server;
    ScriptUpToList(server, {{1, 1, "Alice"}, {2, 1, "bob"}, {5, 2, "Carol"}, {6, 4, "Dave"}, {7, 1, "Eve"}});
    // Alice (1) is the first client to move and goes to channel 4, so that command comes first and
    // also takes Carol (5). bob (2) and Eve (7) follow with channel 3. Dave (6) is in channel 4
    // already and is left out. In a batch clid comes before cid, the reverse of a single move.
    server.Answer("clientmove clid=1|clid=5 cid=4").Answer("clientmove clid=2|clid=7 cid=3");
    WriteSettings(server.Port());
    FFiles.WriteFile("Korvane.csv", "Alice,4\nbob,3\nCarol,4\nDave,4\nEve,3\n");
    const TRun run = Run({"--batch"});
    // The progress text counts commands, not clients: four clients moved give two lines.
    EXPECT_EQ(run.output, std::string(kConnected) + "Moving client... OK\nMoving client... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(KorvaneOptionRun, BatchAgainstTheSimulatorPutsEveryMappedClientInPlace)
{
    TSimulatorProcess simulator;
    // Written by hand because WriteSettings would put in the fake server's password, while the
    // simulator has its own.
    FFiles.WriteFile("korvane.ini",
                     "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(simulator.Port()) + "\nPass=" + simulator.Password()
                         + "\n");
    FFiles.WriteFile("Korvane.csv", kSampleMapping);
    const TRun run = Run({"--batch"});
    // Alice to 5, JÖRG to 4 and Zoë to 1: three channels, three commands.
    EXPECT_EQ(run.output, std::string(kConnected) + "Moving client... OK\nMoving client... OK\nMoving client... OK\nDone\n");
    EXPECT_EQ(run.status, 0);
    // A second connection asks the simulator where the clients are, so the result does not rest on
    // what the run printed about itself.
    TOstrumTS3 session("127.0.0.1", simulator.Port());
    session.Login("serveradmin", simulator.Password());
    session.Use(1, false);
    ExpectSampleMappingApplied(session);
}

TEST_F(KorvaneOptionRun, JsonReportsTheMovesAndCountsInsteadOfTheProgressText)
{
    struct TCase
    {
        std::string what;
        std::vector<std::string> args;
        std::vector<std::string> moves; // the clientmove lines the server gets
    };
    // All three cases expect the same report; they differ only in the commands the server gets.
    // The dry run has no moves to script, so any clientmove would be unexpected.
    const std::vector<TCase> cases {
        {"moved one by one", {"--json"}, {"clientmove cid=2 clid=1", "clientmove cid=4 clid=5"}},
        {"moved in batches", {"--json", "--batch"}, {"clientmove clid=1 cid=2", "clientmove clid=5 cid=4"}},
        {"a dry run lists the planned moves and moves nobody", {"--json", "--dry-run"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        // The last nickname is in wire form: "\s" is a space and "\p" a vertical bar, so it reads
        // "Zoë |" and matches "zoë |" in the mapping.
        ScriptUpToList(server, {{1, 1, "Alice"}, {2, 3, "bob"}, {3, 1, "Carol"}, {5, 1, "Zoë\\s\\p"}});
        for (const auto& line : c.moves)
            server.Answer(line);
        WriteSettings(server.Port());
        FFiles.WriteFile("Korvane.csv", "Alice,2\nbob,3\nzoë |,4\n");
        const TRun run = Run(c.args);
        // bob is the one in place and Carol the one unmapped. The whole output is compared, so any
        // progress text around the JSON would fail the test.
        EXPECT_EQ(run.output,
                  "{\"moved\":[{\"clid\":1,\"nickname\":\"Alice\",\"from\":1,\"to\":2},"
                  "{\"clid\":5,\"nickname\":\"Zoë |\",\"from\":1,\"to\":4}],"
                  "\"in_place\":1,\"unmapped\":1,\"error\":null}\n");
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(KorvaneOptionRun, JsonReportsARefusedLoginWithTheServersErrorIdAndEndsWithoutWaiting)
{
    TFakeServer server;
    server.ExpectLine(kLogin).Reply({"error id=520 msg=invalid\\sloginname\\sor\\spassword"});
    WriteSettings(server.Port());
    FFiles.WriteFile("Korvane.csv", "Alice,2\n");
    const TRun run = Run({"--json"});
    // The message is the same German text the console shows, with its CR LF breaks escaped as JSON
    // needs. The lists and counts are present even though the run never got to the client list.
    EXPECT_EQ(run.output,
              "{\"moved\":[],\"in_place\":0,\"unmapped\":0,\"error\":{\"name\":\"TTS3Error\",\"id\":520,"
              "\"message\":\"Die Abfrage konnte nicht ausgeführt werden.\\r\\nBefehlsname: login\\r\\n"
              "Fehlertext: invalid loginname or password\\r\\nFehlercode: 520\"}}\n");
    // A run that fails ends with 1; 2 stands for a refused command line.
    EXPECT_EQ(run.status, 1);
}

TEST_F(KorvaneOptionRun, JsonErrorsOfTheToolCarryNoIdAndKeepTheMovesDoneBeforeThem)
{
    TFakeServer server;
    ScriptUpToList(server, {{1, 1, "Alice"}, {2, 1, "bob"}});
    server.Answer("clientmove cid=2 clid=1");
    WriteSettings(server.Port());
    // The channel of bob is converted only when his turn comes, so Alice has been moved by the
    // time "x" fails.
    FFiles.WriteFile("Korvane.csv", "Alice,2\nbob,x\n");
    const TRun run = Run({"--json"});
    EXPECT_EQ(run.status, 1);
    // parse throws on text that is not one JSON value, so this also shows that no progress lines
    // were mixed in.
    const auto report = nlohmann::json::parse(run.output);
    EXPECT_EQ(report["moved"].size(), 1U);
    EXPECT_EQ(report["moved"][0]["clid"], 1);
    EXPECT_EQ(report["error"]["name"], "TConvertError");
    // An id comes from a server's error reply. This error arises in the tool, so the key is
    // absent, not null.
    EXPECT_FALSE(report["error"].contains("id"));
    EXPECT_NE(report["error"]["message"].get<std::string>().find("\"x\""), std::string::npos);
}

} // namespace
