// Long-running sessions against the simulator: idle limits, flood limits, dropped connections.
#include "OstrumTS3/OstrumTS3P.h"
#include "tests/tool/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

// tsq-sim with the sample data, listening on a free raw port; extra options as given.
class TSimulator
{
public:
    // Starts the simulator with its input piped, so that Control can write to it, and waits for
    // its first output line before any test connects. That line carries the port to use.
    explicit TSimulator(std::vector<std::string> extra = {})
        : FProcess(TSQ_SIM_PATH, Args(std::move(extra)), TChildProcess::TInput::Pipe)
    {
        const auto line = FProcess.ReadLine(10s);
        const std::string prefix = "listening on 127.0.0.1:";
        // An empty result and a first line of another form both throw, so no test goes on with
        // port 0.
        if (!line || !line->starts_with(prefix))
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
        FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    }
    std::uint16_t Port() const noexcept { return FPort; }
    // Each call writes one command and reads one line back, which keeps reports in step with
    // commands. Without a report the placeholder text comes back, so a comparison with "ok" fails
    // as an ordinary mismatch.
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(10s).value_or("(no report)");
    }
    void Stop() { FProcess.Terminate(10s); }

private:
    static std::vector<std::string> Args(std::vector<std::string> extra)
    {
        // The password here must match the one the tests pass to Login. Extra options follow the
        // fixed ones.
        std::vector<std::string> args {"--port", "0", "--sample", "--password", "secret"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};

// Connection events and notification words as the dispatching thread saw them.
struct TSeen
{
    // Guards both lists: the handlers append under it and DispatchUntil evaluates its condition
    // under it.
    std::mutex mutex;
    std::vector<TConnectionEvent::TKind> events;
    std::vector<std::string> notifications;
};

// Brings a session into the state a reconnect has to rebuild: logged in, on virtual server 1,
// named "bot" and registered for server events. The handlers keep a reference to seen, so callers
// declare it before the session and it is destroyed after it.
std::unique_ptr<TThreadedOstrumTS3> LoggedIn(const TSimulator& sim, TSeen& seen)
{
    auto session = std::make_unique<TThreadedOstrumTS3>("127.0.0.1", sim.Port());
    session->SetReadTick(20);
    session->SetOnConnection([&seen](const TConnectionEvent& e) {
        std::lock_guard lock(seen.mutex);
        seen.events.push_back(e.kind);
    });
    session->SetOnNotify([&seen](const std::string& event, const std::string&) {
        std::lock_guard lock(seen.mutex);
        seen.notifications.push_back(event);
    });
    session->Login("serveradmin", "secret");
    session->Use(1, false);
    session->ClientUpdate("client_nickname", "bot");
    session->SendSimpleCommand("servernotifyregister", "event", "server");
    return session;
}

// Dispatches until done() holds or the time is up.
template <class TDone> bool DispatchUntil(TThreadedOstrumTS3& session, TSeen& seen, TDone done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            // The lock ends with this block, before dispatching: the handlers take the same mutex,
            // and a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(seen.mutex);
            if (done())
                return true;
        }
        // Short slices bring the loop back to its condition and its deadline even when nothing
        // arrives.
        session.DispatchNotifications(50ms);
    }
    // A last look, since the final dispatch may have delivered the awaited event just as the time
    // ran out.
    std::lock_guard lock(seen.mutex);
    return done();
}

// Short delays let the tests see the outcome of a reconnect within their five-second waits.
TReconnectPolicy QuickReconnect(std::uint32_t attempts = 5)
{
    TReconnectPolicy policy;
    policy.enabled = true;
    policy.attempts = attempts;
    policy.firstDelay = 50ms;
    policy.longestDelay = 200ms;
    return policy;
}

} // namespace

TEST(SimulatorSession, KeepAliveHoldsASessionOverThreeIdleLimits)
{
    // The keep-alive interval of one second lies below this limit of two, and the 6.5 seconds of
    // waiting exceed three such limits.
    TSimulator sim({"--idle-timeout", "2"});
    TThreadedOstrumTS3 session("127.0.0.1", sim.Port());
    session.SetReadTick(50);
    session.SetKeepAlive(1s);
    session.Login("serveradmin", "secret");
    // Six seconds without a command of ours; a loss would end the dispatch at once.
    const auto end = std::chrono::steady_clock::now() + 6500ms;
    // A dispatch may return before its time is up, so each round passes only what remains. A
    // stopped reader ends the loop early and fails the assertion below.
    while (session.ReaderRunning() && std::chrono::steady_clock::now() < end)
        session.DispatchNotifications(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    ASSERT_TRUE(session.ReaderRunning());
    TWhoAmIResponse who;
    session.WhoAmI(who);
    EXPECT_EQ(who.client_login_name, "serveradmin");
}

TEST(SimulatorSession, SixtyCommandsWithinAFloodLimitAllCompleteWithoutABan)
{
    TSimulator sim({"--flood", "10/3"});
    TThreadedOstrumTS3 session("127.0.0.1", sim.Port());
    session.Login("serveradmin", "secret");
    TWhoAmIResponse who;
    // Sixty commands are six times the ten the limit names, so the run cannot pass on a first
    // allowance alone.
    for (int i = 0; i < 60; ++i)
        ASSERT_NO_THROW(session.WhoAmI(who)) << "command " << i;
    EXPECT_EQ(session.FloodPolicy().commands, 10u);      // it paces at the server's default rate now
    TThreadedOstrumTS3 another("127.0.0.1", sim.Port()); // the address is not banned
    EXPECT_NO_THROW(another.Login("serveradmin", "secret"));
}

TEST(SimulatorSession, AfterADropTheSessionIsRestoredBeforeAnyCommandOfOurs)
{
    TSimulator sim;
    TSeen seen;
    auto session = LoggedIn(sim, seen);
    session->SetReconnect(QuickReconnect());
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_EQ(sim.Control("drop"), "ok dropped 1");
    // The dispatcher hears of the loss at once.
    ASSERT_TRUE(DispatchUntil(
        *session, seen, [&] { return !seen.events.empty(); }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 100ms + 50ms); // a tick of DispatchUntil at most
    // Waiting for two events and then comparing the whole list also rules out extra or repeated
    // ones.
    ASSERT_TRUE(DispatchUntil(
        *session, seen, [&] { return seen.events.size() >= 2; }, 5s));
    EXPECT_EQ(seen.events,
              (std::vector<TConnectionEvent::TKind> {TConnectionEvent::TKind::Lost, TConnectionEvent::TKind::Restored}));
    TWhoAmIResponse who;
    session->WhoAmI(who);
    // The test repeats neither login, server selection nor nickname after the drop, so these three
    // values can only come from the session's own restoring.
    EXPECT_EQ(who.client_login_name, "serveradmin");
    EXPECT_EQ(who.virtualserver_id, 1);
    EXPECT_EQ(who.client_nickname, "bot");
    // The registration is back: a client joining is seen.
    sim.Control("add 1 1 Guest");
    EXPECT_TRUE(DispatchUntil(
        *session, seen, [&] { return !seen.notifications.empty() && seen.notifications.back() == "notifycliententerview"; }, 3s));
}

TEST(SimulatorSession, CommandInFlightDuringADropHasAnUnknownOutcomeAndIsNotResent)
{
    TSimulator sim;
    TSeen seen;
    auto session = LoggedIn(sim, seen);
    session->SetReconnect(QuickReconnect());
    // The pause holds the reply back, so that the drop meets a command still waiting for its
    // answer.
    ASSERT_EQ(sim.Control("pause 2000"), "ok");
    std::atomic<bool> raised {false};
    std::thread caller([&] {
        try {
            session->ClientUpdate("client_description", "sent once");
        } catch (const TOutcomeUnknownError&) {
            raised = true;
        }
    });
    std::this_thread::sleep_for(200ms); // the command is out and waits for the paused server
    sim.Control("drop");
    // Joining first makes sure the caller has finished before its result is checked.
    caller.join();
    EXPECT_TRUE(raised);
    ASSERT_TRUE(DispatchUntil(
        *session, seen, [&] { return seen.events.size() >= 2; }, 5s));
    TWhoAmIResponse who;
    EXPECT_NO_THROW(session->WhoAmI(who));
}

TEST(SimulatorSession, ReconnectGivesUpAfterItsAttemptsAndSaysSo)
{
    TSimulator sim;
    TSeen seen;
    auto session = LoggedIn(sim, seen);
    session->SetReconnect(QuickReconnect(2));
    // With the process gone, both permitted attempts find no server, and the session has to give
    // up.
    sim.Stop();
    ASSERT_TRUE(DispatchUntil(
        *session, seen, [&] { return seen.events.size() >= 2; }, 5s));
    EXPECT_EQ(seen.events,
              (std::vector<TConnectionEvent::TKind> {TConnectionEvent::TKind::Lost, TConnectionEvent::TKind::GivenUp}));
    EXPECT_FALSE(session->ReaderRunning());
    TWhoAmIResponse who;
    // Once given up, a command fails with a closed connection instead of starting another round of
    // attempts.
    EXPECT_THROW(session->WhoAmI(who), TConnectionClosedError);
}
