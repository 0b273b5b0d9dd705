// The simulator's server limits (flood limit and ban, idle time-out) and its `drop` and `pause`
// control lines, seen from a plain socket, byte for byte as a client gets them.
#include "tests/tool/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "limits-secret";
constexpr auto kWait = 5s; // for anything that should come at once

// tsq-sim with its sample data and the given options on a free loopback port, its control
// lines on a pipe.
class TLimitedSimulator
{
public:
    explicit TLimitedSimulator(const std::vector<std::string>& options)
        : FProcess(TSQ_SIM_PATH, Arguments(options), TChildProcess::TInput::Pipe)
    {
        const auto line = FProcess.ReadLine(10s);
        const std::string prefix = "listening on 127.0.0.1:";
        if (!line || !line->starts_with(prefix))
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
        FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
    }
    ~TLimitedSimulator() { FProcess.Terminate(10s); }

    std::uint16_t Port() const noexcept { return FPort; }
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(10s).value_or("(no report)");
    }

private:
    static std::vector<std::string> Arguments(const std::vector<std::string>& options)
    {
        std::vector<std::string> args {"--port", "0", "--sample", "--password", kPassword};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};

// One raw query connection. Lines come back without their LF CR.
class TQuery
{
public:
    explicit TQuery(std::uint16_t port)
        : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the simulator");
    }
    ~TQuery() { ::close(FFd); }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    // False once the server has closed.
    bool Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Empty at the end of the connection or after the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWait)
    {
        const auto deadline = Clock::now() + timeout;
        std::size_t lf;
        while ((lf = FIn.find('\n')) == std::string::npos) {
            if (!ReadSome(deadline))
                return std::nullopt;
        }
        std::string line = FIn.substr(0, lf);
        FIn.erase(0, lf + 1);
        if (!line.empty() && line.front() == '\r') // the CR that ended the line before
            line.erase(0, 1);
        return line;
    }

    bool ReadGreeting()
    {
        const auto first = ReadLine();
        const auto second = ReadLine();
        return first == "TS3" && second && second->starts_with("Welcome to the TeamSpeak 3 ServerQuery interface");
    }

    // The reply to one command: its data lines, then its error line last. Notifications are
    // not expected here.
    std::vector<std::string> Command(const std::string& line)
    {
        Send(line + "\n");
        return ReadReply();
    }

    std::vector<std::string> ReadReply()
    {
        std::vector<std::string> lines;
        while (auto next = ReadLine()) {
            lines.push_back(*next);
            if (next->starts_with("error "))
                return lines;
        }
        lines.push_back("(connection ended or timed out)");
        return lines;
    }

    // Waits for the server to close; what arrives meanwhile is kept for Unread().
    bool ClosedWithin(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (ReadSome(deadline)) {
        }
        return FClosed;
    }
    // Received bytes not handed out as lines, without the CR that ends the last line.
    std::string Unread() const { return FIn.starts_with('\r') ? FIn.substr(1) : FIn; }

private:
    bool ReadSome(Clock::time_point deadline)
    {
        if (FClosed)
            return false;
        // A deadline already past still takes what has arrived.
        const auto left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p {FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) { // an end or a reset: either way the server closed
            FClosed = true;
            return false;
        }
        FIn.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int FFd = -1;
    std::string FIn;
    bool FClosed = false;
};

// The value of key in a reply line, with `\s` turned back into spaces (enough for these tests).
std::string Field(const std::string& line, const std::string& key)
{
    const std::string needle = " " + key + "=";
    const std::size_t at = (" " + line).find(needle);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + needle.size() - 1;
    std::string value = line.substr(start, line.find(' ', start) - start);
    for (std::size_t s; (s = value.find("\\s")) != std::string::npos;)
        value.replace(s, 2, " ");
    return value;
}

int ErrorId(const std::vector<std::string>& reply)
{
    const std::string id = reply.empty() || !reply.back().starts_with("error ") ? "" : Field(reply.back(), "id");
    return id.empty() ? -1 : std::stoi(id);
}

// ---- flood limit ----

struct TWording
{
    const char* FName;
    std::vector<std::string> FOptions;
    std::regex FRefusal; // the whole 524 line; group 1 is the number
    std::chrono::milliseconds FUnit;
};

void PrintTo(const TWording& wording, std::ostream* out) { *out << wording.FName; }

class SimulatorFlood : public ::testing::TestWithParam<TWording>
{
protected:
    // The wait a 524 line states, or nothing when the line is not a 524 in this wording.
    std::optional<std::chrono::milliseconds> StatedWait(const std::string& line) const
    {
        std::smatch match;
        if (!std::regex_match(line, match, GetParam().FRefusal))
            return std::nullopt;
        return std::stoi(match[1]) * GetParam().FUnit;
    }

    // Sends a command; after a 524 waits as told and sends it again, which must be accepted.
    std::vector<std::string> CommandHonouringWait(TQuery& query, const std::string& line)
    {
        auto reply = query.Command(line);
        if (auto wait = StatedWait(reply.back())) {
            std::this_thread::sleep_for(*wait);
            reply = query.Command(line);
            EXPECT_FALSE(StatedWait(reply.back())) << line << " refused again after the stated wait";
        }
        return reply;
    }
};

TEST_P(SimulatorFlood, RefusedCommandIsNotRunAndTheStatedWaitIsEnoughToResend)
{
    TLimitedSimulator simulator(GetParam().FOptions);
    TQuery query(simulator.Port());
    TQuery neighbour(simulator.Port()); // same address, so the same window
    ASSERT_TRUE(query.ReadGreeting());
    ASSERT_TRUE(neighbour.ReadGreeting());

    // In one write, so that all five arrive well inside the window; login counts too.
    query.Send(std::string("login serveradmin ") + kPassword
               + "\nuse 1\nwhoami\nversion\nclientupdate client_nickname=Flooder\n");
    for (const char* command : {"login", "use", "whoami", "version"})
        EXPECT_EQ(ErrorId(query.ReadReply()), 0) << command;
    const auto refusal = query.ReadReply();
    ASSERT_EQ(refusal.size(), 1u) << refusal.front();
    const auto wait = StatedWait(refusal.back());
    ASSERT_TRUE(wait) << refusal.back();
    EXPECT_GT(*wait, 0ms);
    EXPECT_LE(*wait, std::max<std::chrono::milliseconds>(1s, GetParam().FUnit));

    const auto other = neighbour.Command("version");
    ASSERT_EQ(other.size(), 1u) << other.front();
    EXPECT_TRUE(StatedWait(other.back())) << other.back();

    // Waiting as told is enough, and the refused nickname change never happened.
    std::this_thread::sleep_for(*wait);
    const auto me = query.Command("whoami");
    ASSERT_EQ(ErrorId(me), 0) << me.back();
    EXPECT_NE(Field(me.front(), "client_nickname"), "Flooder");
    const std::string ownNickname = Field(me.front(), "client_nickname");
    EXPECT_TRUE(ownNickname.starts_with("serveradmin from 127.0.0.1:")) << ownNickname;

    EXPECT_EQ(ErrorId(CommandHonouringWait(query, "clientupdate client_nickname=Flooder")), 0);
    const auto after = CommandHonouringWait(query, "whoami");
    ASSERT_EQ(ErrorId(after), 0) << after.back();
    EXPECT_EQ(Field(after.front(), "client_nickname"), "Flooder");
}

INSTANTIATE_TEST_SUITE_P(
    SimulatorLimits, SimulatorFlood,
    ::testing::Values(TWording {"Milliseconds",
                                {"--flood", "4/1"},
                                std::regex(R"(error id=524 msg=client\\sis\\sflooding extra_msg=retry\\sin\\s(\d+)ms)"),
                                1ms},
                      TWording {
                          "Seconds",
                          {"--flood", "4/1", "--flood-wording", "seconds"},
                          std::regex(R"(error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s(\d+)\\sseconds)"),
                          1000ms}),
    [](const ::testing::TestParamInfo<TWording>& info) { return std::string(info.param.FName); });

TEST(SimulatorLimits, SendingOnThroughThreeFloodWarningsEarnsABanThatEndsOnTime)
{
    TLimitedSimulator simulator({"--flood", "3/5", "--ban-seconds", "1"});
    {
        TQuery query(simulator.Port());
        ASSERT_TRUE(query.ReadGreeting());
        // Blank lines are no commands: they neither count nor get an answer.
        query.Send("whoami\n\nwhoami\n\r\n \nwhoami\nwhoami\nwhoami\n\nwhoami\nwhoami\nwhoami\n");
        std::vector<int> errors;
        std::string last;
        for (int i = 0; i < 7; ++i) {
            const auto reply = query.ReadReply();
            errors.push_back(ErrorId(reply));
            last = reply.back();
        }
        EXPECT_EQ(errors, (std::vector<int> {0, 0, 0, 524, 524, 524, 3331}));
        EXPECT_EQ(last, "error id=3331 msg=flood\\sban");
        ASSERT_TRUE(query.ClosedWithin(kWait));
        EXPECT_EQ(query.Unread(), ""); // the eighth command was not answered
    }

    // Banned: the refusal replaces the greeting, then the server closes.
    TQuery banned(simulator.Port());
    const auto refusal = banned.ReadLine();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal,
              "error id=3329 msg=connection\\sfailed,\\syou\\sare\\sbanned extra_msg=you\\smay\\sretry\\sin\\s1\\sseconds");
    EXPECT_TRUE(banned.ClosedWithin(kWait));
    EXPECT_EQ(banned.Unread(), "");

    // After the stated time the address is welcome again, with a fresh window.
    std::this_thread::sleep_for(1s);
    TQuery again(simulator.Port());
    ASSERT_TRUE(again.ReadGreeting());
    EXPECT_EQ(ErrorId(again.Command("whoami")), 0);
}

// ---- idle time-out ----

TEST(SimulatorLimits, IdleTimeoutClosesSilentAndBlankLineConnectionsButNotOnesSendingCommands)
{
    TLimitedSimulator simulator({"--idle-timeout", "0.6"});
    TQuery silent(simulator.Port()), blank(simulator.Port()), busy(simulator.Port());
    ASSERT_TRUE(silent.ReadGreeting());
    ASSERT_TRUE(blank.ReadGreeting());
    ASSERT_TRUE(busy.ReadGreeting());

    // Two and a half time-outs, with a line every tenth of a second on two of them.
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) {
        blank.Send("\n");
        ASSERT_EQ(ErrorId(busy.Command("whoami")), 0);
        std::this_thread::sleep_for(100ms);
    }

    // Checked at once: a time-out counted from the last blank line would come 0.6 s later.
    EXPECT_EQ(ErrorId(busy.Command("version")), 0);
    EXPECT_TRUE(blank.ClosedWithin(0ms));
    EXPECT_EQ(blank.Unread(), ""); // blank lines get no answer
    EXPECT_TRUE(silent.ClosedWithin(0ms));
    EXPECT_EQ(silent.Unread(), ""); // closed without a message
}

// ---- control lines ----

TEST(SimulatorLimits, DropClosesEveryConnectionButKeepsTheServerState)
{
    TLimitedSimulator simulator({});
    const std::string added = simulator.Control("add 1 2 Late Visitor");
    ASSERT_TRUE(added.starts_with("ok clid=")) << added;
    const std::string clid = added.substr(std::string("ok clid=").size());

    TQuery used(simulator.Port()), fresh(simulator.Port());
    ASSERT_TRUE(used.ReadGreeting());
    ASSERT_TRUE(fresh.ReadGreeting());
    ASSERT_EQ(ErrorId(used.Command(std::string("login serveradmin ") + kPassword)), 0);
    ASSERT_EQ(ErrorId(used.Command("use 1")), 0);
    const auto me = used.Command("whoami");
    // As it appears in a list: escaped.
    std::string droppedNickname = Field(me.front(), "client_nickname");
    for (std::size_t space; (space = droppedNickname.find(' ')) != std::string::npos;)
        droppedNickname.replace(space, 1, "\\s");
    ASSERT_TRUE(droppedNickname.starts_with("serveradmin\\sfrom\\s")) << droppedNickname;

    EXPECT_EQ(simulator.Control("drop"), "ok dropped 2");
    EXPECT_TRUE(used.ClosedWithin(kWait));
    EXPECT_TRUE(fresh.ClosedWithin(kWait));

    TQuery again(simulator.Port());
    ASSERT_TRUE(again.ReadGreeting());
    ASSERT_EQ(ErrorId(again.Command(std::string("login serveradmin ") + kPassword)), 0);
    ASSERT_EQ(ErrorId(again.Command("use 1")), 0);
    const auto list = again.Command("clientlist");
    ASSERT_EQ(ErrorId(list), 0);
    EXPECT_NE(list.front().find("clid=" + clid + " cid=2 "), std::string::npos) << list.front();
    EXPECT_NE(list.front().find("client_nickname=Late\\sVisitor"), std::string::npos);
    // The dropped connection's query client went with it: the name is free again.
    EXPECT_EQ(Field(again.Command("whoami").front(), "client_nickname").find("serveradmin from "), 0u);
    EXPECT_EQ(list.front().find("client_nickname=" + droppedNickname + " "), std::string::npos);
    EXPECT_EQ(simulator.Control("move " + clid + " 1"), "ok");
}

TEST(SimulatorLimits, PauseHoldsRepliesAndNotificationsThenSendsThemInOrder)
{
    TLimitedSimulator simulator({});
    TQuery query(simulator.Port());
    ASSERT_TRUE(query.ReadGreeting());
    ASSERT_EQ(ErrorId(query.Command(std::string("login serveradmin ") + kPassword)), 0);
    ASSERT_EQ(ErrorId(query.Command("use 1")), 0);
    ASSERT_EQ(ErrorId(query.Command("servernotifyregister event=server")), 0);

    const auto start = Clock::now();
    ASSERT_EQ(simulator.Control("pause 400"), "ok");
    query.Send("whoami\nversion\n");
    ASSERT_EQ(simulator.Control("move 1 2"), "ok"); // control lines are not paused

    const auto first = query.ReadLine();
    EXPECT_GE(Clock::now() - start, 400ms);
    ASSERT_TRUE(first);
    std::vector<std::string> replies, notifications;
    for (auto line = first; line;) {
        (line->starts_with("notify") ? notifications : replies).push_back(*line);
        if (replies.size() == 4)
            break;
        line = query.ReadLine();
    }
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(replies[0].starts_with("virtualserver_status=online ")) << replies[0];
    EXPECT_EQ(replies[1], "error id=0 msg=ok");
    EXPECT_TRUE(replies[2].starts_with("version=")) << replies[2];
    EXPECT_EQ(replies[3], "error id=0 msg=ok");
    if (notifications.empty()) // it may come after both replies
        notifications.push_back(query.ReadLine().value_or(""));
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0], "notifyclientmoved ctid=2 reasonid=0 clid=1");
}

TEST(SimulatorLimits, WithoutLimitsABurstIsAnsweredInFull)
{
    TLimitedSimulator simulator({});
    TQuery query(simulator.Port());
    ASSERT_TRUE(query.ReadGreeting());
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += "version\n";
    query.Send(burst);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(query.ReadReply().back(), "error id=0 msg=ok") << i;
}

} // namespace
