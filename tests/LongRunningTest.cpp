// What keeps a session right over days: no reply ever taken for another command's, keep-alive,
// flood control, and the reader's end reported at once.
#include "tests/support/Wire.h"

#include <poll.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// Each test of this suite runs once per class in TSessionTypes. The fixture holds no state, so a
// test builds its own server script first and then connects to it through Open.
template <class TSession> class LongRunning : public ::testing::Test
{
protected:
    static std::unique_ptr<TSession> Open(const TFakeServer& server, std::int32_t limitMs = 5000)
    {
        auto session = Connect<TSession>(server);
        // A limit such as 150 ms needs a tick well below it, because the threaded session counts
        // silence in ticks that are a second long by default. For TOstrumTS3 the branch is
        // discarded at compile time, so that class needs no SetReadTick.
        if constexpr (!std::is_same_v<TSession, TOstrumTS3>)
            session->SetReadTick(20);
        session->SetTimeout(limitMs);
        return session;
    }
};
TYPED_TEST_SUITE(LongRunning, TSessionTypes);

const std::string kOk = "error id=0 msg=ok\n\r";

} // namespace

TYPED_TEST(LongRunning, KeepAliveSendsWhoamiWhoseReplyIsNeverTakenForTheNextCommand)
{
    TFakeServer server;
    server.ExpectLine("whoami").Send("client_id=1\n\r" + kOk);
    // The second keep-alive is answered only after the next command has gone out.
    server.ExpectLine("whoami").ExpectLine("version").Send("client_id=2\n\r" + kOk);
    // This goes out right behind the late whoami reply, so Version meets client_id=2 and its error
    // line first and has to pass over both to reach its own data.
    server.Send("version=3.13.7 build=1 platform=Linux\n\r" + kOk);
    auto session = TestFixture::Open(server);
    session->SendKeepAlive();
    // This call has to return without its reply: the script holds that reply back until "version"
    // arrives, so waiting here would block the very command that releases it.
    session->SendKeepAlive();
    TVersionResponse version;
    session->Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    // Exactly the two lines of the version reply may remain; a line left over from either whoami
    // would make the vectors differ.
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"version=3.13.7 build=1 platform=Linux", "error id=0 msg=ok"}));
}

TYPED_TEST(LongRunning, LateReplyOfATimedOutCommandIsNeverReturnedToTheNextOne)
{
    struct TCase
    {
        const char* what;
        std::string before; // sent before the time-out
        std::string after;  // the rest, sent once the next command has arrived
    };
    const TCase cases[] = {
        {"the whole reply late", "", "client_id=7\n\r" + kOk},
        {"the data line before, the error line late", "client_id=7\n\r", kOk},
        {"half a data line before", "client_id", "=7\n\r" + kOk},
        {"a refusal late", "", "error id=512 msg=invalid\\sclientID\n\r"},
    };
    for (const auto& c : cases) {
        TFakeServer server({.ipv6 = false, .greeting = false});
        // In the half-line case "client_id" arrives, whoami times out, clientlist goes out, and
        // only then "=7" and the error line follow. The session must join the two halves and drop
        // them as one line, or "=7" would be read as the start of the clientlist reply.
        server.ExpectLine("whoami").Send(c.before).ExpectLine("clientlist").Send(c.after);
        server.Send("clid=1 cid=2 client_database_id=3 client_nickname=Alice client_type=0\n\r" + kOk);
        auto session = TestFixture::Open(server, 150);
        TWhoAmIResponse who;
        EXPECT_THROW(session->WhoAmI(who), TTimeoutError) << c.what;
        // The limit is raised before the next command, so that only whoami is meant to time out.
        session->SetTimeout(3000);
        TClientListResponse clients;
        session->ClientList(false, false, false, false, false, false, false, false, false, false, clients);
        EXPECT_EQ(clients.client_nickname, std::vector<std::string> {"Alice"}) << c.what;
        EXPECT_EQ(session->ReplyLines().size(), 2u) << c.what;
    }
}

TYPED_TEST(LongRunning, FloodRefusalIsWaitedOutAndResentInEitherWording)
{
    struct TCase
    {
        const char* what;
        std::string refusal;
        std::chrono::milliseconds least; // the wait the server named
    };
    const TCase cases[] = {
        {"milliseconds", "error id=524 msg=client\\sis\\sflooding extra_msg=retry\\sin\\s300ms\n\r", 300ms},
        {"seconds", "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s1\\sseconds\n\r", 1000ms},
        {"no usable wait: one second", "error id=524 msg=client\\sis\\sflooding\n\r", 1000ms},
    };
    for (const auto& c : cases) {
        TFakeServer server;
        // The same line is expected twice although the test calls ClientUpdate once: the second
        // one is the session's own resend after the wait.
        server.ExpectLine("clientupdate client_nickname=bot").Send(c.refusal);
        server.Answer("clientupdate client_nickname=bot");
        auto session = TestFixture::Open(server);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(session->ClientUpdate("client_nickname", "bot")) << c.what;
        // Only a lower bound is checked, so a slow machine cannot fail the test, while a resend
        // before the named wait is over does.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.least) << c.what;
        EXPECT_TRUE(server.WaitDone()) << c.what;
    }
}

TYPED_TEST(LongRunning, FloodRefusalRaisesWhenTheWaitIsTooLongOrTheTriesAreSpent)
{
    const std::string refusal = "error id=524 msg=client\\sis\\sflooding extra_msg=retry\\sin\\s10ms\n\r";
    {
        TFakeServer server;
        server.ExpectLine("whoami").Send("error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s600\\sseconds\n\r");
        auto session = TestFixture::Open(server);
        TWhoAmIResponse who;
        try {
            // The wait of 600 s is not begun: the refusal reaches the caller as an ordinary
            // TTS3Error that still carries id 524.
            session->WhoAmI(who);
            ADD_FAILURE() << "a wait of 600 s was waited out";
        } catch (const TTS3Error& e) {
            EXPECT_EQ(e.Error.id, 524);
        }
    }
    {
        TFakeServer server;
        // The first send counts as a try, so tries = 3 means three whoami lines with two waits
        // between them, and the third refusal is the one that raises.
        for (int i = 0; i < 3; ++i)
            server.ExpectLine("whoami").Send(refusal);
        auto session = TestFixture::Open(server);
        TFloodPolicy policy;
        policy.tries = 3;
        session->SetFloodPolicy(policy);
        TWhoAmIResponse who;
        EXPECT_THROW(session->WhoAmI(who), TTS3Error);
        EXPECT_TRUE(server.WaitDone());
        // The session now paces at the server's default rate.
        EXPECT_EQ(session->FloodPolicy().commands, 10u);
        EXPECT_EQ(session->FloodPolicy().window, 3000ms);
    }
}

TYPED_TEST(LongRunning, PacingHoldsCommandsWithinTheRate)
{
    TFakeServer server;
    for (int i = 0; i < 5; ++i)
        server.Answer("whoami", {"client_id=" + std::to_string(i)});
    auto session = TestFixture::Open(server);
    TFloodPolicy policy;
    // Two commands per 200 ms let commands 1 and 2 go at once, 3 and 4 after about 200 ms and 5
    // after about 400 ms.
    policy.commands = 2;
    policy.window = 200ms;
    session->SetFloodPolicy(policy);
    const auto start = std::chrono::steady_clock::now();
    TWhoAmIResponse who;
    for (int i = 0; i < 5; ++i)
        session->WhoAmI(who);
    // Commands 3 and 5 each waited for a window to pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    // The record is reused for all five calls, so it ends with the value of the fifth reply,
    // counted from 0.
    EXPECT_EQ(who.client_id, 4);
}

TEST(LongRunningThreaded, ReaderStoppingWakesTheDispatcherAndReportsTheLoss)
{
    TFakeServer server;
    server.Silence(300ms).Close();
    TThreadedOstrumTS3 session("127.0.0.1", server.Port());
    // The tick is longer than the 400 ms allowed below, so a loss noticed only when a tick runs
    // out would come too late.
    session.SetReadTick(1000);
    std::vector<TConnectionEvent::TKind> events;
    session.SetOnConnection([&](const TConnectionEvent& e) { events.push_back(e.kind); });
    const auto start = std::chrono::steady_clock::now();
    std::size_t ran = 0;
    // A dispatch may return 0 without having run a handler, hence the loop. The 5 s are checked
    // only between calls, so a dispatcher that is not woken can still sleep its full 20 s.
    while (ran == 0 && std::chrono::steady_clock::now() - start < 5s)
        ran = session.DispatchNotifications(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms) << "the dispatcher slept on";
    EXPECT_EQ(events, std::vector<TConnectionEvent::TKind> {TConnectionEvent::TKind::Lost});
    EXPECT_FALSE(session.ReaderRunning());
    // It stays readable and the dispatcher returns at once from now on.
    pollfd p {session.NotificationHandle(), POLLIN, 0};
    // A poll timeout of 0 does not wait, so the handle must already be readable at this moment.
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    const auto again = std::chrono::steady_clock::now();
    // The result 0 shows that the loss is reported once and not again on later calls.
    EXPECT_EQ(session.DispatchNotifications(5s), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
}

TEST(LongRunningThreaded, IdleSessionSendsKeepAlivesThroughTheCommandLock)
{
    TFakeServer server;
    server.ExpectLine("whoami").Send("client_id=1\n\r" + kOk);
    server.ExpectLine("whoami").Send("client_id=1\n\r" + kOk);
    server.Answer("version", {"version=3"});
    TThreadedOstrumTS3 session("127.0.0.1", server.Port());
    session.SetReadTick(20);
    session.SetKeepAlive(std::chrono::seconds(1));
    // Two idle intervals: both keep-alives arrive without any command of ours.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The whole received text is compared, so the loop has to look between the second and a third
    // keep-alive. Polling every 50 ms against an interval of 1 s leaves ample room for that.
    while (server.Received() != "whoami\n\rwhoami\n\r" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.Received(), "whoami\n\rwhoami\n\r");
    TVersionResponse version;
    // The script expects "version" as its third line, so the command has to go out before another
    // idle second brings a further whoami.
    session.Version(version);
    EXPECT_EQ(version.version, "3");
    EXPECT_TRUE(server.WaitDone());
}
