// The threaded session: hand-off, time limit, notifications, stopping.
#include "tests/support/Wire.h"

#include <atomic>
#include <poll.h>
#include <thread>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

struct TNotice
{
    std::string event, params;
    bool operator==(const TNotice&) const = default;
};

std::unique_ptr<TThreadedOstrumTS3> ConnectThreaded(const TFakeServer& server, std::int32_t tickMs = 20)
{
    auto session = std::make_unique<TThreadedOstrumTS3>("127.0.0.1", server.Port());
    session->SetReadTick(tickMs);
    return session;
}

// Runs the session's queued notifications until count arrived (or a second passed).
std::vector<TNotice> Collect(TThreadedOstrumTS3& session, std::vector<TNotice>& seen, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline)
        session.DispatchNotifications(50ms);
    return seen;
}

} // namespace

// The greeting stands in front of the first reply when it had not arrived before the command
// was sent, and is dropped when it had: compare what follows it.
std::vector<std::string> WithoutGreeting(const TOstrumTS3& session)
{
    const auto& lines = session.ReplyLines();
    const std::ptrdiff_t skip = !lines.empty() && lines.front() == "TS3" ? 2 : 0;
    return {lines.begin() + skip, lines.end()};
}

TEST(Threaded, ReplyInManyPiecesIsHandedOverOnce)
{
    TFakeServer server;
    server.ExpectLine("clientinfo clid=1").Send("client_nickname=Zoë\\s🎧\n\rerror id=0 msg=ok\n\r", 1);
    server.Answer("whoami", {"client_id=7"});
    auto session = ConnectThreaded(server);
    session->SendCommand("clientinfo clid=1");
    EXPECT_EQ(WithoutGreeting(*session), (std::vector<std::string> {"client_nickname=Zoë\\s🎧", "error id=0 msg=ok"}));
    session->ReleaseReply();
    session->SendCommand("whoami");
    EXPECT_EQ(session->GetDataLine(), "client_id=7");
    session->ReleaseReply();
}

TEST(Threaded, ErrorReplyIsGivenBackBeforeTheExceptionAndTheNextCommandWorks)
{
    TFakeServer server;
    server.ExpectLine("use sid=9").Send("error id=1024 msg=invalid\\sserverID\n\r");
    server.Answer("use sid=1");
    auto session = ConnectThreaded(server);
    try {
        session->SendSimpleCommand("use", "sid", "9");
        FAIL() << "no exception";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1024);
        EXPECT_EQ(e.Error.msg, "invalid serverID");
        EXPECT_EQ(e.Error.command, "use");
    }
    EXPECT_NO_THROW(session->SendSimpleCommand("use", "sid", "1"));
}

TEST(Threaded, TimeLimitCountsSilenceInReadTicks)
{
    struct TCase
    {
        const char* what;
        std::int32_t limit;
        std::chrono::milliseconds silence;
        bool timesOut;
    };
    const TCase cases[] = {
        {"silence below the limit", 300, 100ms, false},
        {"silence above the limit", 60, 400ms, true},
        {"no limit", -1, 300ms, false},
        {"zero: the first empty tick", 0, 200ms, true},
    };
    for (const auto& c : cases) {
        TFakeServer server({.ipv6 = false, .greeting = false});
        server.Answer("warm");
        server.ExpectLine("slow").Silence(c.silence).Send("error id=0 msg=ok\n\r");
        server.Answer("next");
        auto session = ConnectThreaded(server, 20);
        // The reader may still wait out a read begun with the old tick; after one reply its
        // next read uses the new one.
        session->SendCommandWithParams("warm", {}, {});
        session->SetTimeout(c.limit);
        if (c.timesOut)
            EXPECT_THROW(session->SendCommandWithParams("slow", {}, {}), TTimeoutError) << c.what;
        else
            EXPECT_NO_THROW(session->SendCommandWithParams("slow", {}, {})) << c.what;
        // A reply that comes after its time-out is dropped; the session goes on.
        session->SetTimeout(2000);
        EXPECT_NO_THROW(session->SendCommandWithParams("next", {}, {})) << c.what;
        EXPECT_EQ(session->ReplyLines(), std::vector<std::string> {"error id=0 msg=ok"}) << c.what;
    }
}

TEST(Threaded, NotificationBetweenDataAndErrorLineIsDeliveredAndTheReplyKeepsItsLines)
{
    TFakeServer server;
    server.ExpectLine("clientmove cid=765 clid=4")
        .Send("notifyclientmoved ctid=765 reasonid=0 clid=4\n\rnotifytextmessage targetmode=2 msg=h\\si invokerid=1\n\r")
        .Send("error id=0 msg=ok\n\r");
    server.ExpectLine("clientlist")
        .Send("clid=1 cid=2\n\rnotifyclientleftview cfid=760 ctid=0 reasonid=8 clid=2\n\rerror id=0 msg=ok\n\r", 3);
    auto session = ConnectThreaded(server);
    std::vector<TNotice> seen;
    session->SetOnNotify([&](const std::string& e, const std::string& p) { seen.push_back({e, p}); });
    session->SendCommand("clientmove cid=765 clid=4");
    EXPECT_EQ(WithoutGreeting(*session), std::vector<std::string> {"error id=0 msg=ok"});
    session->ReleaseReply();
    session->SendCommand("clientlist");
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"clid=1 cid=2", "error id=0 msg=ok"}));
    session->ReleaseReply();
    EXPECT_EQ(Collect(*session, seen, 3),
              (std::vector<TNotice> {
                  {"notifyclientmoved", "ctid=765 reasonid=0 clid=4"},
                  {"notifytextmessage", "targetmode=2 msg=h\\si invokerid=1"},
                  {"notifyclientleftview", "cfid=760 ctid=0 reasonid=8 clid=2"},
              }));
    EXPECT_EQ(OstrumTS3::GetString("msg", seen[1].params), "h i");
}

TEST(Threaded, RepliesCheckedWhileTheyArriveKeepTheirLinesAroundNotifications)
{
    // Replies are checked for UTF-8 while they arrive and notification lines are cut out of
    // what arrived: a reply's lines must be those of the reply read at once, also when a cut
    // line was malformed or a character turns out malformed only with the next read.
    TFakeServer server({.ipv6 = false, .greeting = false});
    server.ExpectLine("a").Send("n=€🎧\n\rnotifyx m=é\n\rm=Zoë\n\rerror id=0 msg=ok\n\r", 3);
    server.ExpectLine("b").Send("notifyx m=\xFF\n\rn=\xC3\xA9\n\rerror id=0 msg=ok\n\r", 2);
    server.ExpectLine("c").Send("n=\xE2\x82").Silence(30ms).Send("x\xC3y\n\rerror id=0 msg=ok\n\r");
    auto session = ConnectThreaded(server);
    std::vector<TNotice> seen;
    session->SetOnNotify([&](const std::string& e, const std::string& p) { seen.push_back({e, p}); });
    session->SendCommand("a");
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"n=€🎧", "m=Zoë", "error id=0 msg=ok"}));
    session->ReleaseReply();
    session->SendCommand("b");
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {"n=é", "error id=0 msg=ok"}));
    session->ReleaseReply();
    session->SendCommand("c");
    EXPECT_EQ(session->ReplyLines(), (std::vector<std::string> {DecodeUtf8("n=\xE2\x82x\xC3y"), "error id=0 msg=ok"}));
    session->ReleaseReply();
    EXPECT_EQ(Collect(*session, seen, 2), (std::vector<TNotice> {{"notifyx", "m=é"}, {"notifyx", DecodeUtf8("m=\xFF")}}));
}

TEST(Threaded, NotificationWithoutHandlerIsDroppedAndTheReplyCompletes)
{
    TFakeServer server;
    server.ExpectLine("whoami").Send("client_id=1\n\rnotifyclientmoved ctid=3 reasonid=0 clid=7\n\rerror id=0 msg=ok\n\r");
    auto session = ConnectThreaded(server);
    session->SetTimeout(500);
    session->SendCommand("whoami");
    EXPECT_EQ(session->GetDataLine(), "client_id=1");
    session->ReleaseReply();
    EXPECT_EQ(session->DispatchNotifications(), 0u);
}

TEST(Threaded, NotificationWithoutBlankHasAnEmptyEvent)
{
    TFakeServer server;
    server.Send("notifyfoo\n\r");
    auto session = ConnectThreaded(server);
    std::vector<TNotice> seen;
    session->SetOnNotify([&](const std::string& e, const std::string& p) { seen.push_back({e, p}); });
    // The line may have arrived before the handler was set; send it again to be sure.
    server.Send("notifyfoo\n\r");
    Collect(*session, seen, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (TNotice {"", "notifyfoo"}));
}

TEST(Threaded, NotificationHandleBecomesReadableAndAThrowingHandlerKeepsTheRestQueued)
{
    TFakeServer server({.ipv6 = false, .greeting = false});
    auto session = ConnectThreaded(server);
    std::vector<std::string> events;
    session->SetOnNotify([&](const std::string& e, const std::string&) {
        events.push_back(e);
        if (e == "notifyone")
            throw std::runtime_error("handler failed");
    });
    server.Send("notifyone a=1\n\rnotifytwo b=2\n\r");
    pollfd p {session->NotificationHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // Both lines may not have been queued yet; the second dispatch finds the rest.
    EXPECT_THROW(session->DispatchNotifications(1000ms), std::runtime_error);
    for (int i = 0; i < 40 && events.size() < 2; ++i)
        session->DispatchNotifications(50ms);
    EXPECT_EQ(events, (std::vector<std::string> {"notifyone", "notifytwo"}));
}

TEST(Threaded, ServerClosingWhileACallerWaitsRaisesClosedAtOnce)
{
    TFakeServer server;
    server.ExpectLine("clientlist").Silence(50ms).Close();
    auto session = ConnectThreaded(server);
    session->SetTimeout(-1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(session->SendCommandWithParams("clientlist", {}, {}), TConnectionClosedError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THROW(session->SendCommandWithParams("clientlist", {}, {}), TConnectionClosedError);
    EXPECT_NO_THROW(session->SendKeepAlive());
}

TEST(Threaded, DestructionNeverHangs)
{
    {
        TFakeServer server;
        auto session = std::make_unique<TThreadedOstrumTS3>("127.0.0.1", server.Port()); // default 1 s tick
        const auto start = std::chrono::steady_clock::now();
        session.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "idle";
    }
    {
        TFakeServer server;
        server.Close();
        auto session = ConnectThreaded(server);
        server.WaitDone();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(session->ReaderRunning());
    }
    {
        TFakeServer server;
        server.Expect("whoami\n\r");
        auto session = ConnectThreaded(server);
        session->SetTimeout(-1);
        TThreadedOstrumTS3* raw = session.get();
        std::atomic<bool> raised {false};
        std::thread caller([raw, &raised] {
            try {
                raw->SendCommandWithParams("whoami", {}, {});
            } catch (const TConnectionClosedError&) {
                raised = true; // the session is gone: touch nothing of it here
            }
        });
        ASSERT_TRUE(server.WaitDone());
        const auto start = std::chrono::steady_clock::now();
        session.reset(); // while the caller waits for a reply that never comes
        caller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "while a caller waits";
        EXPECT_TRUE(raised);
    }
}

TEST(Threaded, StressOfCommandsWithInterleavedNotifications)
{
    constexpr int kCommands = 2000;
    TFakeServer server;
    for (int i = 0; i < kCommands; ++i) {
        server.ExpectLine("whoami i=" + std::to_string(i));
        std::string reply = "client_id=" + std::to_string(i) + "\n\r";
        if (i % 3 == 0)
            reply += "notifytextmessage targetmode=3 msg=n" + std::to_string(i) + "\n\r";
        reply += "error id=0 msg=ok\n\r";
        server.Send(reply, i % 7 == 0 ? 5 : 0);
    }
    auto session = ConnectThreaded(server);
    std::atomic<int> notices {0};
    session->SetOnNotify([&](const std::string&, const std::string&) { ++notices; });
    std::atomic<bool> done {false};
    std::thread dispatcher([&] {
        while (!done)
            session->DispatchNotifications(10ms);
    });
    for (int i = 0; i < kCommands; ++i) {
        session->SendCommand("whoami i=" + std::to_string(i));
        ASSERT_EQ(session->GetDataLine(), "client_id=" + std::to_string(i));
        session->ReleaseReply();
    }
    done = true;
    dispatcher.join();
    while (session->DispatchNotifications(100ms) > 0) {
    }
    EXPECT_EQ(notices.load(), (kCommands + 2) / 3);
}

namespace {

// A session that stalls right after a release, as a preempted thread would: the schedule in
// which a failing operation's early release (before its error is raised, before the nested
// permget) was followed, much later, by a second release from the operation's own guard.
class TStallAfterRelease : public TThreadedOstrumTS3
{
public:
    using TThreadedOstrumTS3::TThreadedOstrumTS3;
    void ReleaseReply() override
    {
        TThreadedOstrumTS3::ReleaseReply();
        std::this_thread::sleep_for(300us); // injects the schedule; nothing waits on it
    }
};

// The value of key in a command line such as "channeldelete cid=17 force=0".
std::string ValueOf(const std::string& line, const std::string& key)
{
    const std::size_t start = line.find(" " + key + "=") + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

} // namespace

TEST(Threaded, EveryCallerReadsItsOwnReplyWhileFailingCommandsReleaseEarly)
{
    constexpr int kFailing = 300; // each refused with a missing permission, then permget
    constexpr int kRefusedFt = 100;
    constexpr int kReaders = 2;
    constexpr int kReads = 300; // per reader
    TFakeServer server;
    server.Respond(
        [](const std::string& line) -> std::string {
            if (line.starts_with("channeldelete"))
                return "error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=" + ValueOf(line, "cid") + "\n\r";
            if (line.starts_with("permget")) {
                const std::string id = ValueOf(line, "permid");
                return "permid=" + id + " permsid=perm_" + id + "\n\rerror id=0 msg=ok\n\r";
            }
            if (line.starts_with("ftinitupload"))
                return "clientftfid=1 status=2050 msg=file\\salready\\sexists\n\rerror id=0 msg=ok\n\r";
            // clientgetnamefromdbid cldbid=<n>: a reply that only this caller's call can have asked for
            const std::string n = ValueOf(line, "cldbid");
            return "cluid=uid" + n + " cldbid=" + n + " name=reader\\s" + n + "\n\rerror id=0 msg=ok\n\r";
        },
        kFailing * 2 + kRefusedFt + kReaders * kReads);
    TStallAfterRelease session("127.0.0.1", server.Port());
    session.SetReadTick(20);

    std::atomic<int> wrong {0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (int i = 0; i < kReads; ++i) {
                const std::int64_t cldbid = 1000 * (r + 1) + i;
                const std::string n = std::to_string(cldbid);
                if (i % 2 == 0) {
                    // Held by hand and read a little later: a reply given back by someone else
                    // would be replaced by the next caller's in the meantime.
                    session.SendCommand("clientgetnamefromdbid cldbid=" + n);
                    std::this_thread::sleep_for(100us);
                    if (session.GetDataLine() != "cluid=uid" + n + " cldbid=" + n + " name=reader\\s" + n)
                        ++wrong;
                    session.ReleaseReply();
                    continue;
                }
                TClientGetNameFromUIDResponse name;
                session.ClientGetNameFromDbId(cldbid, name);
                if (name.cldbid != cldbid || name.cluid != "uid" + n || name.name != "reader " + n)
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < kFailing + kRefusedFt; ++i) {
        if (i % 4 == 3) {
            TFtInitResponse init;
            EXPECT_THROW(session.FtInitUpload(1, "/a", 1, "", 10, false, false, init), TTS3FtInitError);
            continue;
        }
        const std::int64_t cid = 10 + i;
        try {
            session.ChannelDelete(cid, false);
            ADD_FAILURE() << "channeldelete " << cid << " passed";
        } catch (const TTS3Error& e) {
            EXPECT_NE(std::string(e.what()).find("perm_" + std::to_string(cid)), std::string::npos) << e.what();
        }
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(server.WaitDone());
}
