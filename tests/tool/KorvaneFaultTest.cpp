// Korvane against a faulty server: refusals for bans and for flooding with a wait too long to
// wait out, a connection closed in the middle of a reply, silence past the time limit and
// garbage. Every run prints exactly one error report after its progress text, exits with 1
// and ends by itself.
#include "tests/support/FakeServer.h"
#include "tests/tool/KorvaneRun.h"
#include "tests/tool/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoggingIn = "Connecting... OK\nLogging in...";
constexpr const char* kMoving = "Connecting... OK\nLogging in... OK\nMoving client...";
constexpr const char* kList = "clid=1 cid=1 client_database_id=11 client_nickname=Alice client_type=0";

// A flood refusal that Korvane does not wait out: the server asks for more than a minute.
const std::string kFlooding = "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s90\\sseconds";
const std::string kBanned
    = "error id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned extra_msg=you\\smay\\sretry\\sin\\s598\\sseconds";

// Bytes that are no reply: NUL, bytes that are not UTF-8, control bytes; with and without line ends.
constexpr char kGarbage[] = "\xFF\xFE\0\x01garbage\x80";
constexpr char kGarbageLines[] = "\x01\x02\n\r\xC3\n\r\0errorless\n\r";
template <std::size_t N> std::string Bytes(const char (&text)[N]) { return std::string(text, N - 1); }

std::string Refused(const std::string& command, const std::string& msg, int id)
{
    return "TTS3Error: Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: " + command + "\r\nFehlertext: " + msg
        + "\r\nFehlercode: " + std::to_string(id) + "\n";
}

// The script up to the step that fails: 0 login, 1 use, 2 clientlist, 3 the move.
void AnswerUpTo(TFakeServer& server, int failingStep)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps {
        {kLogin, {}}, {"use sid=1", {}}, {"clientlist", {kList}}};
    for (int i = 0; i < failingStep; ++i)
        server.Answer(steps[static_cast<std::size_t>(i)].first, steps[static_cast<std::size_t>(i)].second);
}
const char* const kStepLine[] = {kLogin, "use sid=1", "clientlist", "clientmove cid=2 clid=1"};
const char* const kStepWord[] = {"login", "use", "clientlist", "clientmove"};
const char* const kStepOutput[] = {kLoggingIn, kConnected, kConnected, kMoving};

class KorvaneFaults : public ::testing::Test, protected TKorvaneCopy
{
protected:
    using TKorvaneCopy::Run; // not ::testing::Test's

    void SetUp() override { WriteFile("Korvane.csv", "Alice,2\n"); }

    // One run against the server.
    TRun RunAgainst(const TFakeServer& server)
    {
        WriteSettings(server.Port());
        return Run(30s);
    }
};

TEST_F(KorvaneFaults, EachFaultEndsTheRunWithOneErrorReportAndExitStatusOne)
{
    struct TCase
    {
        std::string what;
        int step;
        std::function<void(TFakeServer&)> fault; // after the step's command line arrived
        std::function<std::string(std::uint16_t port)> report;
    };
    const auto closed = [](std::uint16_t port) {
        return "TConnectionClosedError: Die Verbindung zu 127.0.0.1:" + std::to_string(port) + " ist geschlossen.\n";
    };
    const std::string timeout = "TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt.\r\nEntweder hast "
                                "du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu langsam.\r\n"
                                "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die \u201EBefehle bis "
                                "Flood\u201C.\n";
    std::vector<TCase> cases;
    for (int step = 0; step < 4; ++step) {
        const std::string word = kStepWord[step];
        cases.push_back({"flooding at " + word, step, [](TFakeServer& s) { s.Reply({kFlooding}); },
                         [word](std::uint16_t) { return Refused(word, "client is flooding", 524); }});
        cases.push_back({"banned at " + word + ", then closed", step, [](TFakeServer& s) { s.Reply({kBanned}).Close(); },
                         [word](std::uint16_t) { return Refused(word, "connection failed, you are banned", 3329); }});
    }
    cases.push_back(
        {"closed in the middle of the login's error line", 0, [](TFakeServer& s) { s.Send("error id=0 ms").Close(); }, closed});
    cases.push_back({"closed in the middle of the client list", 2,
                     [](TFakeServer& s) { s.Send("clid=1 cid=1 client_data").Close(); }, closed});
    cases.push_back({"closed after the data line of the client list", 2,
                     [](TFakeServer& s) { s.Send(std::string(kList) + "\n\r").Close(); }, closed});
    cases.push_back({"closed instead of answering the move", 3, [](TFakeServer& s) { s.Close(); }, closed});
    cases.push_back(
        {"garbage without a line end, then closed", 0, [](TFakeServer& s) { s.Send(Bytes(kGarbage)).Close(); }, closed});
    cases.push_back({"garbage lines without an error line, then closed", 2,
                     [](TFakeServer& s) { s.Send(Bytes(kGarbageLines)).Close(); }, closed});
    cases.push_back({"silent past the time limit after part of the client list", 2,
                     [](TFakeServer& s) { s.Send("clid=1 cid=1 client_data"); }, [&](std::uint16_t) { return timeout; }});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeServer server;
        AnswerUpTo(server, c.step);
        server.ExpectLine(kStepLine[c.step]);
        c.fault(server);
        const auto [output, status] = RunAgainst(server);
        EXPECT_EQ(output, kStepOutput[c.step] + c.report(server.Port()));
        EXPECT_EQ(status, 1);
    }
}

} // namespace
