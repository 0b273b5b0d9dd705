// The simulator's server limits (flood limit and ban, idle time-out) and its `drop` and `pause`
// control lines, seen from a plain socket, byte for byte as a client gets them.
#include "tests/tool/SimulatorQuery.h"

#include <gtest/gtest.h>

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
    TOptionedSimulator simulator(GetParam().FOptions);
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
    TOptionedSimulator simulator({"--flood", "3/5", "--ban-seconds", "1"});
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
    TOptionedSimulator simulator({"--idle-timeout", "0.6"});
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
    TOptionedSimulator simulator({});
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
    TOptionedSimulator simulator({});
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
    TOptionedSimulator simulator({});
    TQuery query(simulator.Port());
    ASSERT_TRUE(query.ReadGreeting());
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += "version\n";
    query.Send(burst);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(query.ReadReply().back(), "error id=0 msg=ok") << i;
}

// ---- options ----

TEST(SimulatorOptions, BadOptionsEndWithExitCodeTwoBeforeListening)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {{"--bogus"},
                                                                                       {"--port", "65536"},
                                                                                       {"--port", "ten"},
                                                                                       {"--port"},
                                                                                       {"--flood", "0/3"},
                                                                                       {"--flood", "5"},
                                                                                       {"--flood-wording", "minutes"},
                                                                                       {"--ban-seconds", "-1"},
                                                                                       {"--idle-timeout", "soon"},
                                                                                       {"--ft-port", "-1"},
                                                                                       {"stray"}}) {
        TChildProcess process(TSQ_SIM_PATH, args, TChildProcess::TInput::Empty);
        EXPECT_EQ(process.Finish(10s), 2) << args.front();
        EXPECT_EQ(process.Output(), "") << args.front(); // never started listening
    }
    TChildProcess help(TSQ_SIM_PATH, {"--help"}, TChildProcess::TInput::Empty);
    EXPECT_EQ(help.Finish(10s), 0);
    for (const char* option : {"--port", "--flood-wording", "--idle-timeout", "--files", "--ft-port", "--ts6"})
        EXPECT_NE(help.Output().find(option), std::string::npos) << option;
}

} // namespace
