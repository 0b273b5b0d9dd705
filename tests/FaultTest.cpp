// Server faults seen by both session classes: the connection closed at any point of a reply,
// silence after part of a reply whose rest comes late, a line of 50 MB, a long line with pauses
// in it, bytes that are not UTF-8, bursts of notifications, and the flood and ban refusals that
// are not waited out. Each case ends with the documented exception or result, and the session
// then either works (the next command succeeds) or reports itself closed (the next command
// raises TConnectionClosedError at once).
#include "tests/support/Wire.h"

#include <fstream>
#include <thread>
#include <type_traits>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Well-formed UTF-8 by the standard's table (no overlongs, no surrogates, at most U+10FFFF);
// written here so that the library's own check is not what is tested.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

// The process's peak resident memory since the last ResetPeakMemory, in bytes (0 if unknown).
std::size_t PeakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}
bool ResetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

std::string Notification(std::size_t n) { return "notifyclientmoved ctid=1 reasonid=0 clid=" + std::to_string(n); }

template <class TSession> class Faults : public ::testing::Test
{
protected:
    static constexpr bool kThreaded = !std::is_same_v<TSession, TOstrumTS3>;

    // A session with the given reply time limit; the threaded one counts silence in short ticks.
    static std::unique_ptr<TSession> Open(const TFakeServer& server, std::int32_t limitMs)
    {
        auto session = Connect<TSession>(server);
        if constexpr (kThreaded)
            session->SetReadTick(20);
        session->SetTimeout(limitMs);
        return session;
    }

    // A closed session says so at once, to commands and to the frame alike; quit and the
    // keep-alive stay silent.
    static void ExpectReportsClosed(TSession& session, const std::string& what)
    {
        TWhoAmIResponse who;
        EXPECT_THROW(session.WhoAmI(who), TConnectionClosedError) << what;
        EXPECT_THROW(session.SendCommand("version"), TConnectionClosedError) << what;
        EXPECT_NO_THROW(session.Quit()) << what;
        EXPECT_NO_THROW(session.SendKeepAlive()) << what;
    }
};
TYPED_TEST_SUITE(Faults, TSessionTypes);

TYPED_TEST(Faults, ConnectionClosedAnywhereInAReplyRaisesClosedAndNoPartOfItPassesAsAReply)
{
    struct TCase
    {
        const char* what;
        std::string sent; // what of the reply arrives before the server closes
    };
    const TCase cases[] = {
        {"before anything of the reply", ""},
        {"in the middle of the data line", "cluid=abc cldbid=7 na"},
        {"after the data line, before the error line", "cluid=abc cldbid=7 name=x\n\r"},
        {"in the middle of the error line", "cluid=abc cldbid=7 name=x\n\rerror id=0 ms"},
        {"between the LF and the CR of the error line", "cluid=abc cldbid=7 name=x\n\rerror id=0 msg=ok\n"},
        {"several data lines and no error line", "a=1\n\rb=2\n\rcluid=abc cldbid=7 name=x\n\r"},
        {"after 300 KB of a long data line", "cluid=abc cldbid=7 name=" + std::string(300 * 1024, 'x')},
    };
    for (const auto& c : cases) {
        TFakeServer server;
        server.Answer("whoami", {"client_id=7"});
        server.ExpectLine("clientgetnamefromuid cluid=abc");
        if (!c.sent.empty())
            server.Send(c.sent);
        server.Close();
        auto session = TestFixture::Open(server, 3000);
        TWhoAmIResponse who;
        session->WhoAmI(who);
        const auto previous = session->ReplyLines();
        TClientGetNameFromUIDResponse name;
        name.name = "untouched";
        EXPECT_THROW(session->ClientGetNameFromUid("abc", name), TConnectionClosedError) << c.what;
        EXPECT_EQ(name.name, "untouched") << c.what;
        EXPECT_EQ(session->ReplyLines(), previous) << c.what;
        TestFixture::ExpectReportsClosed(*session, c.what);
    }
}

TYPED_TEST(Faults, ConnectionClosedBetweenTwoCommandsIsReportedByTheNextOne)
{
    TFakeServer server;
    server.Answer("whoami", {"client_id=7"}).Close();
    auto session = TestFixture::Open(server, 3000);
    TWhoAmIResponse who;
    session->WhoAmI(who);
    EXPECT_EQ(who.client_id, 7);
    ASSERT_TRUE(server.WaitDone());
    TestFixture::ExpectReportsClosed(*session, "closed while idle");
}

TYPED_TEST(Faults, SilenceAfterPartOfAReplyTimesOutAndTheNextReplyHoldsOnlyItsOwnLines)
{
    // The server answers every command, only late: the rest of the reply comes after the
    // time-out, before the next command, after it, or in two parts around it. The session
    // drops the late reply whole, what came before the time-out with it, and the next command
    // gets exactly its own reply.
    struct TCase
    {
        const char* what;
        std::string sent; // before the time-out
        std::string rest; // after it
    };
    const TCase cases[] = {
        {"part of the data line", "cluid=abc cld", "bid=7 name=x\n\rerror id=0 msg=ok\n\r"},
        {"the data line without its error line", "cluid=abc cldbid=7 name=x\n\r", "error id=0 msg=ok\n\r"},
        {"part of the error line", "cluid=abc cldbid=7 name=x\n\rerror id=0 m", "sg=ok\n\r"},
        {"the error line up to its LF", "cluid=abc cldbid=7 name=x\n\rerror id=0 msg=ok\n", "\r"},
        {"a notification and no reply", Notification(1) + "\n\r", "cluid=abc cldbid=7 name=x\n\rerror id=0 msg=ok\n\r"},
        {"300 KB of a long data line", "cluid=abc cldbid=7 name=" + std::string(300 * 1024, 'x'), "\n\rerror id=0 msg=ok\n\r"},
    };
    enum class TWhen { BeforeTheNextCommand, AfterTheNextCommand, AroundTheNextCommand };
    for (const auto& c : cases) {
        for (const TWhen when : {TWhen::BeforeTheNextCommand, TWhen::AfterTheNextCommand, TWhen::AroundTheNextCommand}) {
            if (when == TWhen::AroundTheNextCommand && c.rest.size() < 2)
                continue; // one byte cannot come in two parts
            const std::size_t early = when == TWhen::BeforeTheNextCommand ? c.rest.size()
                : when == TWhen::AfterTheNextCommand                      ? 0
                                                                          : c.rest.size() / 2;
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(early) + " of " + std::to_string(c.rest.size())
                         + " late bytes before the next command");
            TFakeServer server;
            server.Answer("whoami", {"client_id=7"});
            server.ExpectLine("clientgetnamefromuid cluid=abc").Send(c.sent);
            auto session = TestFixture::Open(server, 200);
            TWhoAmIResponse who;
            session->WhoAmI(who);
            const auto previous = session->ReplyLines();
            TClientGetNameFromUIDResponse name;
            EXPECT_THROW(session->ClientGetNameFromUid("abc", name), TTimeoutError);
            EXPECT_EQ(name.cldbid, 0);
            EXPECT_EQ(session->ReplyLines(), previous);

            if (early > 0) {
                server.Send(c.rest.substr(0, early));
                ASSERT_TRUE(server.WaitDone()); // on its way before the next command is written
            }
            server.ExpectLine("whoami");
            if (early < c.rest.size())
                server.Send(c.rest.substr(early));
            server.Reply({"client_id=8", "error id=0 msg=ok"});
            session->SetTimeout(3000);
            try {
                session->WhoAmI(who);
            } catch (const TOstrumError& e) {
                ADD_FAILURE() << "the next command failed: " << e.what();
                continue;
            }
            EXPECT_EQ(who.client_id, 8);
            EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"client_id=8", "error id=0 msg=ok"}));
            EXPECT_EQ(name.cldbid, 0) << "the late reply was read into a record";
        }
    }
}

TYPED_TEST(Faults, TimeoutMessageNamesTheLimitInForce)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("slow").Silence(std::chrono::milliseconds(400)).Send("error id=0 msg=ok\n\r");
    auto session = TestFixture::Open(server, 250);
    try {
        session->SendCommand("slow");
        ADD_FAILURE() << "no time-out";
    } catch (const TTimeoutError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Die Abfrage wurde nicht innerhalb von 0,25 Sekunden erfüllt.\r\n"))
            << e.what();
    }
}

TEST(Faults, TimeoutMessageKeepsItsTextAndNamesEachLimit)
{
    const std::string advice = "\r\nEntweder hast du die Verbindung verloren, wurdest für Flooden gekickt oder der Server war zu "
                               "langsam.\r\nTritt der Fehler beim Einloggen auf, warte einige Minuten und erhöhe die "
                               "\u201EBefehle bis Flood\u201C.";
    const std::pair<std::int32_t, std::string> cases[] = {
        {5000, "Die Abfrage wurde nicht innerhalb von 5 Sekunden erfüllt."},
        {2000, "Die Abfrage wurde nicht innerhalb von 2 Sekunden erfüllt."},
        {1000, "Die Abfrage wurde nicht innerhalb von 1 Sekunde erfüllt."},
        {1500, "Die Abfrage wurde nicht innerhalb von 1,5 Sekunden erfüllt."},
        {30, "Die Abfrage wurde nicht innerhalb von 0,03 Sekunden erfüllt."},
        {0, "Die Abfrage wurde nicht rechtzeitig erfüllt."},
    };
    for (const auto& [limit, first] : cases)
        EXPECT_EQ(TTimeoutError(limit).what(), first + advice) << limit;
    EXPECT_EQ(TTimeoutError().what(), cases[0].second + advice);
}

TEST(FaultsThreaded, TimeLimitEndsWithinATickOfItsValueNotAtTheNextTick)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.Answer("warm");
    server.ExpectLine("slow").Silence(std::chrono::milliseconds(2500)).Send("error id=0 msg=ok\n\r");
    TThreadedOstrumTS3 session("127.0.0.1", server.Port());
    session.SetReadTick(1000);
    session.SendCommandWithParams("warm", {}, {});
    session.SetTimeout(1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session.SendCommand("slow"), TTimeoutError);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(1900)) << "waited for the second tick of 1000 ms";
}

TYPED_TEST(Faults, FloodAndBanRefusalsRaiseTheServerErrorWithItsIdAndText)
{
    // A flood refusal reaches the caller whenever the session does not wait it out: the
    // server asks for a longer wait than the session waits, resending is off, or every try
    // was refused. The login goes out exactly sends times; unless the server closes, it then
    // goes out once more and succeeds.
    struct TCase
    {
        const char* what;
        std::string errorLine;
        std::int64_t id;
        std::string msg;
        int sends;
        bool resendOnFlood;
        bool serverCloses;
    };
    const TCase cases[] = {
        {"flooding with a wait over a minute, extra text first",
         "error id=524 extra_msg=please\\swait\\s90\\sseconds msg=client\\sis\\sflooding", 524, "client is flooding", 1, true,
         false},
        {"flooding with resending off, extra text last",
         "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s2\\sseconds", 524, "client is flooding", 1, false,
         false},
        {"flooding at each of the five sends", "error id=524 msg=client\\sis\\sflooding extra_msg=retry\\sin\\s20ms", 524,
         "client is flooding", 5, true, false},
        {"banned, then the server closes",
         "error id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned extra_msg=you\\smay\\sretry\\sin\\s598\\sseconds", 3329,
         "connection failed, you are banned", 1, true, true},
    };
    for (const auto& c : cases) {
        TFakeServer server;
        for (int i = 0; i < c.sends; ++i)
            server.ExpectLine("login client_login_name=serveradmin client_login_password=pw").Reply({c.errorLine});
        if (c.serverCloses)
            server.Close();
        else
            server.Answer("login client_login_name=serveradmin client_login_password=pw");
        auto session = TestFixture::Open(server, 3000);
        if (!c.resendOnFlood) {
            TFloodPolicy policy;
            policy.resendOnFlood = false;
            session->SetFloodPolicy(policy);
        }
        try {
            session->Login("serveradmin", "pw");
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Name(), "TTS3Error") << c.what;
            EXPECT_EQ(e.Error.id, c.id) << c.what;
            EXPECT_EQ(e.Error.msg, c.msg) << c.what;
            EXPECT_EQ(e.Error.command, "login") << c.what;
            EXPECT_EQ(e.Error.failed_permid, -1) << c.what;
            EXPECT_EQ(std::string(e.what()),
                      "Die Abfrage konnte nicht ausgeführt werden.\r\nBefehlsname: login\r\nFehlertext: " + c.msg
                          + "\r\nFehlercode: " + std::to_string(c.id))
                << c.what;
        }
        if (c.serverCloses) {
            ASSERT_TRUE(server.WaitDone()) << c.what;
            TestFixture::ExpectReportsClosed(*session, c.what);
        } else {
            EXPECT_NO_THROW(session->Login("serveradmin", "pw")) << c.what;
        }
    }
}

TYPED_TEST(Faults, NulAndBytesThatAreNotUtf8AreDecodedByTheLenientRules)
{
    // Each malformed sequence stands inside the value, so that what it takes along by the
    // rules is a letter, never a blank or a line end.
    const std::string raw = std::string("a\0b", 3) + "\xC3\xA9" // NUL kept; well-formed é kept
        + "\xF0\x9F\x8E\xA7"                                    // a four-byte character kept
        + "\x80"
          "A"            // stray continuation byte: U+0001
        + "\xC0\x80"     // overlong NUL: NUL
        + "\xED\xA0\x80" // surrogate: U+FFFD
        + "\xFF"
          "gh" // 0xFF as a three-byte lead: U+F9E8
        + "\xE9"
          "!z" // Latin-1 é as a three-byte lead: U+987A
        + "end";
    const std::string expected = std::string("a\0b", 3)
        + "\xC3\xA9"
          "\xF0\x9F\x8E\xA7"
          "\x01"
        + std::string(1, '\0')
        + "\xEF\xBF\xBD"
          "\xEF\xA7\xA8"
          "\xE9\xA1\xBA"
          "end";
    TFakeServer server;
    server.ExpectLine("clientgetnamefromuid cluid=abc").Send("cluid=abc cldbid=7 name=" + raw + "\n\rerror id=0 msg=ok\n\r", 3);
    server.Answer("whoami", {"client_id=8"});
    auto session = TestFixture::Open(server, 3000);
    TClientGetNameFromUIDResponse name;
    session->ClientGetNameFromUid("abc", name);
    EXPECT_EQ(name.name, expected) << Visible(name.name);
    EXPECT_EQ(name.cldbid, 7);
    for (const auto& line : session->ReplyLines())
        EXPECT_TRUE(IsValidUtf8(line)) << Visible(line);
    TWhoAmIResponse who;
    session->WhoAmI(who);
    EXPECT_EQ(who.client_id, 8);
}

TYPED_TEST(Faults, LineOfFiftyMegabytesArrivesWholeWithinBoundedMemory)
{
    // Items of a large list, with escapes and multi-byte characters, repeated to 50 MB.
    std::string block;
    for (int i = 0; block.size() < 64 * 1024; ++i)
        block += "|clid=" + std::to_string(i) + " client_nickname=Zoë\\s🎧\\p" + std::to_string(i);
    std::string items = "clid=0";
    constexpr std::size_t kSize = std::size_t {50} * 1024 * 1024;
    items.reserve(kSize + block.size());
    while (items.size() < kSize)
        items += block;
    struct TCase
    {
        const char* what;
        std::string lead, expectedLead;
    };
    const TCase cases[] = {
        {"well-formed text", "x=cafe", "x=cafe"},
        {"one byte that is not UTF-8: the reply is decoded", "x=caf\xE9!z", "x=caf\xE9\xA1\xBA"},
    };
    for (const auto& c : cases) {
        TFakeServer server;
        server.Answer("whoami", {"client_id=7"});
        server.ExpectLine("clientlist").Send(c.lead + items + "\n\rerror id=0 msg=ok\n\r");
        server.Answer("whoami", {"client_id=8"});
        auto session = TestFixture::Open(server, 10000);
        TWhoAmIResponse who;
        session->WhoAmI(who);
        const bool measured = ResetPeakMemory();
        const std::size_t before = PeakMemory();
        session->SendCommand("clientlist");
        const std::size_t peak = PeakMemory();
        const auto& lines = session->ReplyLines();
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[1], "error id=0 msg=ok") << c.what;
        EXPECT_EQ(lines[0].size(), c.expectedLead.size() + items.size()) << c.what;
        EXPECT_TRUE(lines[0].starts_with(c.expectedLead) && std::string_view(lines[0]).substr(c.expectedLead.size()) == items)
            << c.what;
        session->ReleaseReply();
        // The server's copy of the reply, the receive buffer and, when decoding, one decoded
        // copy are what the reply may cost; far less than eight times its size. Thread
        // sanitizer shadow memory grows with every byte touched, so it is not measured there.
        if (measured && before > 0 && !kThreadSanitizer) {
            const std::size_t grown = peak > before ? peak - before : 0;
            EXPECT_LT(grown, 8 * kSize) << c.what << ": peak grew by " << grown / (1024 * 1024) << " MB";
        }
        session->WhoAmI(who);
        EXPECT_EQ(who.client_id, 8) << c.what;
    }
}

TYPED_TEST(Faults, LongDataLineWithPausesAndCutCharactersArrivesExact)
{
    // A long line in three pieces, with pauses within the time limit (the threaded reader's
    // ticks find no data in them) and a character cut in two at each: the line arrives exact.
    std::string items = "clid=0";
    for (int i = 1; items.size() < 1200 * 1024; ++i)
        items += "|clid=" + std::to_string(i) + " client_nickname=Zoë\\s🎧";
    const std::size_t first = items.find("🎧", 400 * 1024) + 2;
    const std::size_t second = items.find("ë", 800 * 1024) + 1;
    TFakeServer server;
    server.Answer("whoami", {"client_id=7"});
    server.ExpectLine("clientlist").Send(items.substr(0, first)).Silence(80ms);
    server.Send(items.substr(first, second - first)).Silence(80ms);
    server.Send(items.substr(second) + "\n\rerror id=0 msg=ok\n\r");
    server.Answer("whoami", {"client_id=8"});
    auto session = TestFixture::Open(server, 3000);
    TWhoAmIResponse who;
    session->WhoAmI(who);
    session->SendCommand("clientlist");
    const auto& lines = session->ReplyLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), items.size());
    EXPECT_TRUE(lines[0] == items); // a megabyte: no diff printed
    EXPECT_EQ(lines[1], "error id=0 msg=ok");
    session->ReleaseReply();
    session->WhoAmI(who);
    EXPECT_EQ(who.client_id, 8);
}

// The base session has no notifications: their lines are reply text like any other, in the
// reply being collected or, between commands, in front of the next one; none is lost.
TEST(FaultsBase, BurstOfNotificationsBecomesReplyTextInOrder)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    std::vector<std::string> first, second;
    std::size_t n = 0;
    for (; n < 2000; ++n)
        first.push_back(Notification(n));
    first.emplace_back("clid=1 cid=2");
    for (; n < 3000; ++n)
        first.push_back(Notification(n));
    first.emplace_back("error id=0 msg=ok");
    for (; n < 5000; ++n)
        second.push_back(Notification(n));
    server.ExpectLine("clientlist").Reply(first).Reply(second);
    server.ExpectLine("whoami").Reply({"client_id=8", "error id=0 msg=ok"});
    second.emplace_back("client_id=8");
    second.emplace_back("error id=0 msg=ok");
    TOstrumTS3 session("127.0.0.1", server.Port());
    session.SendCommand("clientlist");
    EXPECT_EQ(session.ReplyLines(), first);
    EXPECT_EQ(session.GetDataLine(), Notification(2999)); // the line before the error line
    session.SendCommand("whoami");
    EXPECT_EQ(session.ReplyLines(), second);
    EXPECT_EQ(session.GetDataInt64("client_id"), 8);
}

#ifdef OSTRUMTS3_HAVE_THREADED
// Thousands of notifications before, inside and after a reply while commands run: every one
// reaches the handler once, in order, and every reply holds exactly its own lines.
TEST(FaultsThreaded, BurstOfNotificationsIsDeliveredInOrderAndRepliesStayIntact)
{
    constexpr std::size_t kBefore = 2000, kInside = 1000, kAfter = 2000;
    TFakeServer server({.ipv6 = false, .greeting = false});
    std::string bytes;
    std::size_t n = 0;
    for (; n < kBefore; ++n)
        bytes += Notification(n) + "\n\r";
    bytes += "clid=1 cid=2\n\r";
    for (; n < kBefore + kInside; ++n)
        bytes += Notification(n) + "\n\r";
    bytes += "error id=0 msg=ok\n\r";
    for (; n < kBefore + kInside + kAfter; ++n)
        bytes += Notification(n) + "\n\r";
    server.ExpectLine("clientlist").Send(bytes, 4096);
    server.ExpectLine("whoami").Send(Notification(n) + "\n\rclient_id=8\n\r" + Notification(n + 1) + "\n\rerror id=0 msg=ok\n\r");
    const std::size_t total = n + 2;

    TThreadedOstrumTS3 session("127.0.0.1", server.Port());
    session.SetReadTick(20);
    std::vector<std::string> seen; // touched by the dispatcher only, until it is joined
    session.SetOnNotify([&](const std::string& event, const std::string& params) { seen.push_back(event + " " + params); });
    std::thread dispatcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (seen.size() < total && std::chrono::steady_clock::now() < deadline)
            session.DispatchNotifications(10ms);
    });
    session.SendCommand("clientlist");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"clid=1 cid=2", "error id=0 msg=ok"}));
    session.ReleaseReply();
    session.SendCommand("whoami");
    EXPECT_EQ(session.ReplyLines(), (std::vector<std::string> {"client_id=8", "error id=0 msg=ok"}));
    session.ReleaseReply();
    dispatcher.join();
    ASSERT_EQ(seen.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(seen[i], Notification(i)) << "notification " << i;
}
#endif

} // namespace
