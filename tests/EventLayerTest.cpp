// The event layer over a threaded session against the fake server: the cache and what it adds
// to the events, duplicates of both registrations, channel changes, errors from handlers, the
// bound of the notification queue, the cache after a reconnect, the layer's own thread.
#include "OstrumTS3/Events.h"
#include "tests/support/Wire.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// The usual starting state: the bot itself as client 1 and Alice as client 5, both in channel 1.
// Source channels and nicknames expected in the tests are traced back to this list.
const std::string kClients = "clid=1 cid=1 client_database_id=1 client_nickname=bot client_type=1 "
                             "client_unique_identifier=serveradmin|clid=5 cid=1 client_database_id=10 "
                             "client_nickname=Alice client_type=0 client_unique_identifier=uidA=";
// The three channels form one chain under pid 0: Lobby has order 0, AFK follows 1 and Games
// follows 2. The channel test relies on this chain when it inserts, moves and deletes.
const std::string kChannels = "cid=1 pid=0 channel_order=0 channel_name=Lobby total_clients=2|cid=2 pid=0 channel_order=1 "
                              "channel_name=AFK total_clients=0|cid=3 pid=0 channel_order=2 channel_name=Games total_clients=0";

// Scripts the two list requests with which the layer fills its cache, clients before channels. It
// has to stand in the script before whatever the server sends next; a further call scripts a later
// refill with other lists.
void ExpectPriming(TFakeServer& server, const std::string& clients = kClients, const std::string& channels = kChannels)
{
    server.Answer("clientlist -uid", {clients});
    server.Answer("channellist", {channels});
}

std::unique_ptr<TThreadedOstrumTS3> Open(const TFakeServer& server)
{
    // The port comes from a running server, so the server has to exist first. A layer works on the
    // session by reference, which is why the tests declare the session before the layer and so
    // destroy it after.
    auto session = std::make_unique<TThreadedOstrumTS3>("127.0.0.1", server.Port());
    session->SetReadTick(20);
    return session;
}

// Runs the layer's events until done() holds; false when it did not within five seconds.
bool DispatchUntil(TEventLayer& layer, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the clock, so one that already holds returns true without
    // dispatching. The deadline is looked at only between dispatches, so the total may exceed five
    // seconds by the last call's duration.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Handlers run inside this call, on the calling thread, so the tests that use this helper
        // can fill plain vectors without a lock.
        layer.Dispatch(50ms);
    }
    return true;
}

std::string Describe(const TCachedChannel& c)
{
    return std::to_string(c.cid) + " " + c.channel_name + " pid=" + std::to_string(c.pid)
        + " order=" + std::to_string(c.channel_order);
}

// Keeps the order of the given vector, so comparing the result also checks the order in which the
// layer returns its channels.
std::vector<std::string> Describe(const std::vector<TCachedChannel>& channels)
{
    std::vector<std::string> out;
    for (const auto& c : channels)
        out.push_back(Describe(c));
    return out;
}

// Logs the client events as "moved Alice 1->2": what a bot would print.
void LogClientEvents(TEventLayer& layer, std::vector<std::string>& log)
{
    // The handlers share one log by reference and append as events are delivered, so the log shows
    // the order across event types and not just within one.
    layer.On<TClientEnterViewEvent>(
        [&log](const TClientEnterViewEvent& e) { log.push_back("enter " + e.client_nickname + " " + std::to_string(e.ctid)); });
    layer.On<TClientMovedEvent>([&log](const TClientMovedEvent& e) {
        log.push_back("moved " + e.client_nickname + " " + std::to_string(e.cfid) + "->" + std::to_string(e.ctid));
    });
    // A leave is logged with cfid, the channel the client was in; the leave lines in these tests
    // have ctid=0.
    layer.On<TClientLeftViewEvent>(
        [&log](const TClientLeftViewEvent& e) { log.push_back("left " + e.client_nickname + " " + std::to_string(e.cfid)); });
    layer.On<TTextMessageEvent>([&log](const TTextMessageEvent& e) { log.push_back("text " + e.msg); });
}

// A connection to one fake server whose reconnect goes to another one.
class TOnToNext final : public ITransport
{
public:
    // Only the first transport is created here. The second server is remembered as a port number
    // until Reopen is called.
    TOnToNext(std::uint16_t first, std::uint16_t next)
        : FFirst(std::make_unique<TTcpTransport>("127.0.0.1", first))
        , FNext(next)
    {
    }
    void Write(std::string_view bytes) override { FFirst->Write(bytes); }
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override
    {
        return FFirst->Read(buffer, capacity, timeoutMs);
    }
    bool Connected() override { return FFirst->Connected(); }
    void Shutdown() noexcept override { FFirst->Shutdown(); }
    std::string Describe() const override { return FFirst->Describe(); }
    // Leaves FFirst alone and hands the caller a new transport on each call, so repeated attempts
    // are possible. The result is a plain TTcpTransport, no longer this class, so the redirection
    // happens once.
    std::unique_ptr<ITransport> Reopen() const override { return std::make_unique<TTcpTransport>("127.0.0.1", FNext); }

private:
    std::unique_ptr<TTcpTransport> FFirst;
    std::uint16_t FNext;
};

TReconnectPolicy QuickReconnect()
{
    // The delays are short so that reconnecting fits the tests' time limit: five waits of 50ms
    // come to 250ms, against the five seconds the tests allow.
    TReconnectPolicy policy;
    policy.enabled = true;
    policy.attempts = 5;
    policy.firstDelay = 10ms;
    policy.longestDelay = 50ms;
    return policy;
}

} // namespace

TEST(EventLayer, MovesAndLeavesCarryTheCachedSourceChannelAndNicknameAndHandlersSeeTheStateAfter)
{
    TFakeServer server;
    ExpectPriming(server);
    server.Send("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=6 client_unique_identifier=uidB= client_nickname=Bob "
                "client_database_id=11 client_type=0\n\r");
    // The bot greets from its handler: a command from the dispatching thread.
    server.ExpectLine("sendtextmessage targetmode=1 target=6 msg=Welcome\\sBob")
        .Send("notifytextmessage targetmode=1 msg=Welcome\\sBob target=6 invokerid=1 invokername=bot invokeruid=serveradmin\n\r"
              "error id=0 msg=ok\n\r");
    // None of these lines has a nickname, and Bob's move has no cfid. The 1 in "moved Bob 1->2"
    // must come from the cache, where his enter event put him.
    server.Send("notifyclientmoved ctid=2 reasonid=0 clid=6\n\r"
                "notifyclientmoved cfid=3 ctid=2 reasonid=0 clid=5\n\r" // a newer server's cfid wins over the cache's 1
                "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=6\n\r");
    auto session = Open(server);
    TEventLayer layer(*session);
    std::vector<std::string> log;
    // Collects what the handlers find wrong in the cache. It stays empty only if the cache was
    // already updated whenever one of them looked.
    std::vector<std::string> wrong;
    LogClientEvents(layer, log);
    layer.On<TClientEnterViewEvent>([&](const TClientEnterViewEvent& e) {
        if (const auto client = layer.Client(e.clid);
            !client || client->cid != e.ctid || client->client_unique_identifier != "uidB=")
            wrong.push_back("enter: not in the cache");
        // The scripted answer puts a text notification before the command's own reply. It must be
        // kept for later while this call waits, and it shows in the log after "enter Bob 1" and
        // before the moves.
        session->SendTextMessage(TTextTargetMode::Client, e.clid, "Welcome " + e.client_nickname);
    });
    layer.On<TClientMovedEvent>([&](const TClientMovedEvent& e) {
        if (layer.Client(e.clid)->cid != e.ctid)
            wrong.push_back("moved: the cache still has the old channel");
    });
    layer.On<TClientLeftViewEvent>([&](const TClientLeftViewEvent& e) {
        // The entry must be gone by now, yet the logged event still says Bob. The layer therefore
        // has to copy the nickname and channel into the event before it removes the client.
        if (layer.Client(e.clid) || layer.FindClient("Bob"))
            wrong.push_back("left: still in the cache");
    });
    ASSERT_TRUE(DispatchUntil(layer, [&] { return log.size() >= 5; })) << testing::PrintToString(log);
    EXPECT_EQ(log,
              (std::vector<std::string> {"enter Bob 1", "text Welcome Bob", "moved Bob 1->2", "moved Alice 3->2", "left Bob 2"}));
    EXPECT_EQ(wrong, std::vector<std::string> {});
    // Bob has come and gone, so the two primed clients remain. Alice is in channel 2, the target
    // of her move, although the cfid in that event disagreed with the cache.
    const auto clients = layer.Clients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].client_nickname, "bot");
    EXPECT_EQ(clients[0].client_type, 1);
    EXPECT_EQ(clients[1].client_nickname, "Alice");
    EXPECT_EQ(clients[1].cid, 2);
    EXPECT_EQ(clients[1].client_database_id, 10);
    EXPECT_EQ(layer.FindChannel("AFK")->cid, 2);
    // The lookup by name is case-sensitive: "AFK" is found just above, "afk" is not.
    EXPECT_FALSE(layer.FindChannel("afk"));
}

TEST(EventLayer, BothRegistrationsDeliverEachClientEventOnceWhileABackAndForthMoveIsKept)
{
    TFakeServer server;
    ExpectPriming(server);
    server.Answer("servernotifyregister event=server");
    server.Answer("servernotifyregister event=channel id=0");
    // Each client event twice, as a server sends it to a client registered for both.
    std::string twice;
    // Five different lines, each written twice in a row. The three moves go to channels 2, 1 and
    // 2, so the first and the last have the same target and must both survive.
    for (const std::string line : {
             "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_unique_identifier=uidC= client_nickname=Carol "
             "client_type=0",
             "notifyclientmoved ctid=2 reasonid=0 clid=7",
             "notifyclientmoved ctid=1 reasonid=0 clid=7",
             "notifyclientmoved ctid=2 reasonid=1 invokerid=1 invokername=bot invokeruid=serveradmin clid=7",
             "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=7",
         })
        twice += line + "\n\r" + line + "\n\r";
    // The text message serves as an end mark. Waiting for it, and not for a number of entries,
    // means that a duplicate let through would already be in the log when it is compared.
    server.Send(twice + "notifytextmessage targetmode=3 msg=end invokerid=1\n\r");
    auto session = Open(server);
    TEventLayer layer(*session);
    std::vector<std::string> log;
    LogClientEvents(layer, log);
    session->SendCommand("servernotifyregister event=server");
    session->ReleaseReply();
    session->SendCommand("servernotifyregister event=channel id=0");
    session->ReleaseReply();
    // The emptiness check has to come first, because back() on an empty vector is undefined.
    ASSERT_TRUE(DispatchUntil(layer, [&] { return !log.empty() && log.back() == "text end"; })) << testing::PrintToString(log);
    // Ten client lines become five entries. Only the direct repeat is dropped: a filter that
    // remembered the targets already seen for a client would lose the second "1->2".
    EXPECT_EQ(log,
              (std::vector<std::string> {"enter Carol 1", "moved Carol 1->2", "moved Carol 2->1", "moved Carol 1->2",
                                         "left Carol 2", "text end"}));
}

TEST(EventLayer, ChannelEventsKeepTheChannelMapAndItsOrderCurrent)
{
    TFakeServer server;
    ExpectPriming(server);
    // The leading space lets this text be joined on in the middle of a line. It stands after the
    // other keys in some events and before the name in another, so reading must not depend on key
    // order.
    const std::string invoker = " invokerid=1 invokername=bot invokeruid=serveradmin";
    // Music enters below Lobby, so AFK's order goes from 1 to 4. When AFK then moves below channel
    // 3, the gap closes and channel 3 goes from 2 to 4. The move event calls this key order, the
    // create events channel_order.
    server.Send("notifychannelcreated cid=4 cpid=0 channel_name=Music channel_codec=4 channel_order=1" + invoker
                + "\n\r"
                  "notifychannelcreated cid=5 cpid=4 channel_name=Rock channel_order=0"
                + invoker
                + "\n\r"
                  "notifychanneledited cid=3 reasonid=10"
                + invoker
                + " channel_name=Gaming channel_topic=new\n\r"
                  "notifychannelmoved cid=2 cpid=0 order=3 reasonid=1"
                + invoker
                + "\n\r"
                  "notifychanneldescriptionchanged cid=3\n\r");
    auto session = Open(server);
    TEventLayer layer(*session);
    std::vector<std::string> seen;
    layer.On<TChannelCreatedEvent>([&](const TChannelCreatedEvent& e) { seen.push_back("created " + e.channel_name); });
    // The name is read from the layer and not from the event, so "Gaming" shows that the cache was
    // changed before the handler ran.
    layer.On<TChannelEditedEvent>([&](const TChannelEditedEvent& e) {
        seen.push_back("edited " + std::to_string(e.cid) + " now " + layer.Channel(e.cid)->channel_name);
    });
    layer.On<TChannelMovedEvent>([&](const TChannelMovedEvent& e) { seen.push_back("moved " + std::to_string(e.cid)); });
    layer.On<TChannelDescriptionChangedEvent>([&](const auto& e) { seen.push_back("description " + std::to_string(e.cid)); });
    // Rock, channel 5, lies inside Music, and the server sends one event, for channel 4 only. The
    // suffix appears if the layer fails to remove the subchannel along with its parent.
    layer.On<TChannelDeletedEvent>([&](const TChannelDeletedEvent& e) {
        seen.push_back("deleted " + std::to_string(e.cid) + (layer.Channel(5) ? " (its subchannel stayed)" : ""));
    });
    ASSERT_TRUE(DispatchUntil(layer, [&] { return seen.size() >= 5; })) << testing::PrintToString(seen);
    EXPECT_EQ(seen,
              (std::vector<std::string> {"created Music", "created Rock", "edited 3 now Gaming", "moved 2", "description 3"}));
    // channel_order names the channel above: Music went in below Lobby, AFK moved below Gaming.
    EXPECT_EQ(Describe(layer.Channels()),
              (std::vector<std::string> {"1 Lobby pid=0 order=0", "2 AFK pid=0 order=3", "3 Gaming pid=0 order=4",
                                         "4 Music pid=0 order=1", "5 Rock pid=4 order=0"}));
    // A rename has to take effect in the lookup by name as well: the new name is found and the old
    // one no longer is.
    EXPECT_EQ(layer.FindChannel("Gaming")->cid, 3);
    EXPECT_FALSE(layer.FindChannel("Games"));

    server.Send("notifychanneldeleted" + invoker + " cid=4\n\r");
    ASSERT_TRUE(DispatchUntil(layer, [&] { return seen.size() >= 6; }));
    EXPECT_EQ(seen.back(), "deleted 4");
    // With Music gone, Gaming takes over its place below Lobby, so its order goes from 4 to 1. AFK
    // still follows channel 3 and is unchanged.
    EXPECT_EQ(Describe(layer.Channels()),
              (std::vector<std::string> {"1 Lobby pid=0 order=0", "2 AFK pid=0 order=3", "3 Gaming pid=0 order=1"}));
}

TEST(EventLayer, ThrowingHandlerAndUnreadableLineGoToTheErrorHandlerAndTheRestIsDelivered)
{
    TFakeServer server;
    ExpectPriming(server);
    // Message a makes a handler throw, "two" is no number and cannot be converted,
    // notifyclientupdated reaches the handler for unknown events, and message c marks the end.
    server.Send("notifytextmessage targetmode=3 msg=a invokerid=1\n\r"
                "notifytextmessage targetmode=3 msg=b invokerid=1\n\r"
                "notifyclientmoved ctid=two reasonid=0 clid=5\n\r"
                "notifyclientupdated clid=5 client_nickname=Al\n\r"
                "notifytextmessage targetmode=3 msg=c invokerid=1\n\r");
    auto session = Open(server);
    TEventLayer layer(*session);
    std::vector<std::string> log;
    // The first of two handlers for one event type. Its exception must neither keep the second
    // handler from seeing "a" nor stop the events that follow.
    layer.On<TTextMessageEvent>([](const TTextMessageEvent& e) {
        if (e.msg == "a")
            throw std::runtime_error("first handler failed");
    });
    layer.On<TTextMessageEvent>([&](const TTextMessageEvent& e) { log.push_back("second " + e.msg); });
    layer.On<TUnknownEvent>([&](const TUnknownEvent& e) { log.push_back("unknown " + e.event); });
    layer.OnError([&](std::exception_ptr error, std::string_view event) {
        try {
            // Rethrowing is the way to reach the exception inside an exception_ptr. The catch
            // clauses are tried in order, so the library's own type comes first and is logged by
            // Name(), anything else by what().
            std::rethrow_exception(error);
        } catch (const TOstrumError& e) {
            log.push_back("error " + std::string(event) + " " + e.Name());
        } catch (const std::exception& e) {
            log.push_back("error " + std::string(event) + " " + e.what());
        }
    });
    ASSERT_TRUE(DispatchUntil(layer, [&] { return !log.empty() && log.back() == "second c"; })) << testing::PrintToString(log);
    // The error for message a stands before "second a": it is reported as soon as the handler
    // fails, not after the remaining handlers have run.
    EXPECT_EQ(log,
              (std::vector<std::string> {"error notifytextmessage first handler failed", "second a", "second b",
                                         "error notifyclientmoved TConvertError", "unknown notifyclientupdated", "second c"}));
    EXPECT_EQ(layer.Client(5)->cid, 1) << "the unreadable move changed the cache";
}

TEST(EventLayer, DroppedNotificationsAreReportedFirstAndTheCacheIsPrimedAgain)
{
    TFakeServer server;
    ExpectPriming(server);
    std::string reply;
    for (int i = 1; i <= 5; ++i)
        reply += "notifytextmessage targetmode=3 msg=n" + std::to_string(i) + " invokerid=1\n\r";
    // The five messages and the reply go out together, the messages first, so they reach the
    // session while it is still waiting for the answer to whoami.
    server.ExpectLine("whoami").Send(reply + "client_id=1\n\rerror id=0 msg=ok\n\r");
    // While the notifications were dropped, Alice left and Dave came.
    ExpectPriming(server,
                  "clid=1 cid=1 client_database_id=1 client_nickname=bot client_type=1 client_unique_identifier=x|"
                  "clid=8 cid=2 client_database_id=12 client_nickname=Dave client_type=0 client_unique_identifier=y");
    auto session = Open(server);
    // Of n1 to n5 only the newest two are kept, so three are dropped. The limit has to be in place
    // before the messages arrive.
    session->SetNotificationLimit(2);
    TEventLayer layer(*session);
    std::vector<std::string> log;
    // The lookup happens inside the overflow handler: "Dave known" appears only if the lists were
    // read again before the event was delivered.
    layer.On<TOverflowEvent>([&](const TOverflowEvent& e) {
        log.push_back("overflow " + std::to_string(e.count) + (layer.FindClient("Dave") ? " Dave known" : ""));
    });
    layer.On<TTextMessageEvent>([&](const TTextMessageEvent& e) { log.push_back("text " + e.msg); });
    // Every notification before the reply is queued once the reply is in.
    session->SendCommand("whoami");
    session->ReleaseReply();
    // The drops are counted as the messages arrive, so the number is already right before anything
    // has been dispatched.
    EXPECT_EQ(session->DroppedNotifications(), 3u);
    ASSERT_TRUE(DispatchUntil(layer, [&] { return log.size() >= 3; })) << testing::PrintToString(log);
    EXPECT_EQ(log, (std::vector<std::string> {"overflow 3 Dave known", "text n4", "text n5"}));
    // Alice is missing from the second list, so the refill must replace the old clients and not
    // merge the new ones into them.
    EXPECT_FALSE(layer.Client(5));
}

TEST(EventLayer, AfterAReconnectTheCacheIsPrimedAgainBeforeRestoredIsDelivered)
{
    TFakeServer first;
    TFakeServer second;
    ExpectPriming(first);
    // The close right after the registration reply is the connection loss this test is about.
    first.Answer("servernotifyregister event=server").Close();
    // The session restores the registration itself; the layer then reads the lists again.
    second.Answer("servernotifyregister event=server");
    ExpectPriming(second,
                  "clid=1 cid=1 client_database_id=1 client_nickname=bot client_type=1 client_unique_identifier=x|"
                  "clid=8 cid=2 client_database_id=12 client_nickname=Dave client_type=0 client_unique_identifier=y",
                  "cid=1 pid=0 channel_order=0 channel_name=Lobby|cid=2 pid=0 channel_order=1 channel_name=Quiet");
    // The line has no cfid, so the 2 in "moved Dave 2->1" can only come from the list read after
    // the reconnect.
    second.Send("notifyclientmoved ctid=1 reasonid=0 clid=8\n\r");
    TThreadedOstrumTS3 session(std::make_unique<TOnToNext>(first.Port(), second.Port()));
    session.SetReadTick(20);
    // The policy is set before the registration command below, because the first server hangs up
    // as soon as it has answered that command.
    session.SetReconnect(QuickReconnect());
    TEventLayer layer(session);
    std::vector<std::string> log;
    LogClientEvents(layer, log);
    // Alice is looked up as well, so that a client left over from the old connection would show.
    // The expected text names only Dave and Quiet, which exist on the second server alone.
    layer.On<TConnectionChangedEvent>([&](const TConnectionChangedEvent& e) {
        if (e.kind == TConnectionEvent::TKind::Lost)
            log.push_back("lost");
        else if (e.kind == TConnectionEvent::TKind::Restored)
            log.push_back(std::string("restored") + (layer.Client(5) ? " Alice" : "") + (layer.FindClient("Dave") ? " Dave" : "")
                          + (layer.FindChannel("Quiet") ? " Quiet" : ""));
        else
            log.push_back("given up");
    });
    session.SendCommand("servernotifyregister event=server");
    session.ReleaseReply();
    ASSERT_TRUE(DispatchUntil(layer, [&] { return log.size() >= 3; })) << testing::PrintToString(log);
    EXPECT_EQ(log, (std::vector<std::string> {"lost", "restored Dave Quiet", "moved Dave 2->1"}));
    EXPECT_TRUE(second.WaitDone());
}

TEST(EventLayer, OwnThreadRunsTheHandlersAndIsJoinedWithTheLayer)
{
    TFakeServer server;
    ExpectPriming(server);
    auto session = Open(server);
    // The handler runs on the layer's thread while the test waits on its own, so log and
    // handlerThread are shared and need this lock as long as the layer lives.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> log;
    std::thread::id handlerThread;
    {
        // The inner block ends the layer, and with it its thread, before the checks that follow
        // it.
        TEventLayer layer(*session, {.ownThread = true});
        layer.On<TClientMovedEvent>([&](const TClientMovedEvent& e) {
            const bool cached = layer.Client(e.clid)->cid == e.ctid; // the cache lock is not held here
            std::lock_guard lock(mutex);
            handlerThread = std::this_thread::get_id();
            log.push_back("moved " + e.client_nickname + " " + std::to_string(e.cfid) + "->" + std::to_string(e.ctid)
                          + (cached ? "" : " (not in the cache)"));
            arrived.notify_all();
        });
        // With its own thread the layer does the dispatching itself, so a call from outside is
        // refused with an exception.
        EXPECT_THROW(layer.Dispatch(), std::logic_error);
        // Sent only now, so that the handler is in place when it comes.
        server.Send("notifyclientmoved ctid=3 reasonid=0 clid=5\n\rnotifyclientmoved ctid=1 reasonid=0 clid=5\n\r");
        // Declared after the layer, so it is destroyed first and the mutex is free when the
        // layer's destructor joins the thread. The other way round, a handler waiting for the
        // mutex could block that join forever.
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so moves that were handled before this line are
        // not missed.
        ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return log.size() >= 2; })) << testing::PrintToString(log);
    }
    // Read without the lock because the thread has been joined. Neither line carried a cfid: the
    // second move's source, 3, is where the first one put Alice in the cache.
    EXPECT_EQ(log, (std::vector<std::string> {"moved Alice 1->3", "moved Alice 3->1"}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    // The layer gave the session's handlers back: later notifications are not queued for it.
    EXPECT_FALSE(session->OnNotify());
}

TEST(NotificationBound, OldestNotificationsAreDroppedAndCountedButNeverConnectionEvents)
{
    TFakeServer first;
    TFakeServer second;
    // Builds five messages numbered from the given start: batch(1) gives n1 to n5 and batch(6)
    // gives n6 to n10, so the text shows which connection a message came from.
    const auto batch = [](int from) {
        std::string lines;
        for (int i = from; i < from + 5; ++i)
            lines += "notifytextmessage targetmode=3 msg=n" + std::to_string(i) + "\n\r";
        return lines;
    };
    // The first whoami is answered with a batch, and the connection closes before its reply.
    first.ExpectLine("whoami").Send(batch(1)).Close();
    second.ExpectLine("whoami").Send(batch(6) + "client_id=1\n\rerror id=0 msg=ok\n\r");
    TThreadedOstrumTS3 session(std::make_unique<TOnToNext>(first.Port(), second.Port()));
    session.SetReadTick(20);
    session.SetNotificationLimit(2);
    session.SetReconnect(QuickReconnect());
    std::vector<std::string> notes;
    std::vector<TConnectionEvent::TKind> connection;
    std::uint64_t dropped = 0;
    session.SetOnNotify([&](const std::string&, const std::string& params) { notes.push_back(GetString("msg", params)); });
    session.SetOnConnection([&](const TConnectionEvent& e) { connection.push_back(e.kind); });
    // The count is added up and not assigned, so the total is right whether the gap is reported in
    // one call or in several.
    session.SetOnOverflow([&](std::uint64_t count) {
        EXPECT_TRUE(notes.empty()) << "the gap is reported before what came after it";
        dropped += count;
    });
    // The connection closes after the command was sent and before its reply, so the session cannot
    // know whether the server carried it out. It raises this error and leaves the decision to
    // repeat to the caller.
    EXPECT_THROW(session.SendCommand("whoami"), TOutcomeUnknownError);
    session.SendCommand("whoami"); // after the restore, on the second server
    session.ReleaseReply();
    // Both batches are queued now (each before what followed it on its connection), the loss too.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Runs until both connection events are in; the deadline turns a missing one into a failed
    // check below and not into an endless loop.
    while (connection.size() < 2 && std::chrono::steady_clock::now() < deadline)
        session.DispatchNotifications(50ms);
    EXPECT_EQ(connection,
              (std::vector<TConnectionEvent::TKind> {TConnectionEvent::TKind::Lost, TConnectionEvent::TKind::Restored}));
    // The bound spans both connections. The first batch loses n1 to n3; then each of the five new
    // messages pushes out an older one, n4 to n8, which makes 3 + 5 = 8. Lost and Restored still
    // arrive, though the limit is 2.
    EXPECT_EQ(dropped, 8u);
    EXPECT_EQ(session.DroppedNotifications(), 8u);
    EXPECT_EQ(notes, (std::vector<std::string> {"n9", "n10"}));
}
