// The SSH transport against the simulator's SSH listener on loopback: login by SSH, commands
// over both session classes, host keys, refusals, notifications, closing and time limits.
// The simulator is built with the tool; without it these tests do not exist.
#ifdef TSQ_SIM_PATH

#include "tests/tool/SshSimulator.h"

#include "OstrumTS3/OstrumTS3.h"
#include "OstrumTS3/OstrumTS3P.h"
#include "OstrumTS3/SshTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class TSession> class SshSession : public ::testing::Test
{
protected:
    TSshSimulatorProcess FSimulator;
};

using TSessions = ::testing::Types<TOstrumTS3, TThreadedOstrumTS3>;
TYPED_TEST_SUITE(SshSession, TSessions);

TYPED_TEST(SshSession, LogsInBySshWithoutLoginCommandAndRunsCommandsWithEscapedText)
{
    const std::string log = this->FSimulator.Directory() + "/traffic.log";
    auto session = MakeSshSession<TypeParam>(this->FSimulator.Options(), log);

    // The SSH login already authenticated the account: use works at once.
    session->Use(1, false);
    TWhoAmIResponse me;
    session->WhoAmI(me);
    EXPECT_EQ(me.client_login_name, "serveradmin");
    EXPECT_EQ(me.virtualserver_id, 1);
    EXPECT_TRUE(me.client_nickname.starts_with("serveradmin from 127.0.0.1:")) << me.client_nickname;

    TClientListResponse clients;
    session->ClientList(false, true, false, false, false, false, false, false, false, false, clients);
    const auto zoe = std::find(clients.client_nickname.begin(), clients.client_nickname.end(), "Zoë 🎧");
    ASSERT_NE(zoe, clients.client_nickname.end());
    EXPECT_EQ(clients.client_away_message[static_cast<std::size_t>(zoe - clients.client_nickname.begin())], "brb / coffee");

    // Spaces, "/" and "|" go out escaped and come back as they were.
    const std::string nickname = "Night / Owl|Ä";
    session->ClientUpdate("client_nickname", nickname);
    session->WhoAmI(me);
    EXPECT_EQ(me.client_nickname, nickname);
    TChannelFindResponse found;
    session->ChannelFind("raid / night", found);
    ASSERT_EQ(found.channelname.size(), 1u);
    EXPECT_EQ(found.channelname[0], "Raid / Night");

    // The raw log holds the traffic, and the SSH password appears nowhere in it.
    session.reset();
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("clientupdate client_nickname=Night\\s\\/\\sOwl\\p"), std::string::npos) << text;
    EXPECT_NE(text.find("Welcome to the TeamSpeak 3 ServerQuery interface"), std::string::npos);
    EXPECT_EQ(text.find(this->FSimulator.Password()), std::string::npos);
}

TYPED_TEST(SshSession, SilentServerRunsIntoTheTimeLimitAndTheSessionGoesOn)
{
    auto session = MakeSshSession<TypeParam>(this->FSimulator.Options());
    session->SetTimeout(300);
    TVersionResponse version;
    // A paused server holds its reply back past the limit; the reply comes when the pause
    // ends, before the next command, and is dropped: the next command reads its own.
    ASSERT_EQ(this->FSimulator.Control("pause 60000"), "ok");
    auto start = TClock::now();
    TWhoAmIResponse me;
    EXPECT_THROW(session->WhoAmI(me), TTimeoutError);
    EXPECT_GE(TClock::now() - start, 300ms);
    ASSERT_EQ(this->FSimulator.Control("pause 0"), "ok");
    ASSERT_NO_THROW(session->Version(version)) << "after the late reply";
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_EQ(version.platform, "Linux");
    // A blank line gets no answer at all, now or later: nothing of it is owed to the next command.
    start = TClock::now();
    EXPECT_THROW(session->SendCommand(""), TTimeoutError);
    EXPECT_GE(TClock::now() - start, 300ms);
    TVersionResponse after;
    ASSERT_NO_THROW(session->Version(after)) << "after the blank line";
    EXPECT_EQ(after.version, "3.13.7");
}

TYPED_TEST(SshSession, ServerClosingTheChannelWakesTheWaitingCallerWithClosedConnection)
{
    auto session = MakeSshSession<TypeParam>(this->FSimulator.Options());
    session->SetTimeout(0); // no limit: only the closing can end the wait
    auto waiting = std::async(std::launch::async, [&] { session->SendCommand(""); });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    // The simulator stops and ends every SSH channel.
    this->FSimulator.Control("stop");
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), TConnectionClosedError);
    TVersionResponse version;
    EXPECT_THROW(session->Version(version), TConnectionClosedError);
}

TEST(SshTransport, ShutdownWakesABlockedReaderAndSilenceHonoursTheTimeLimit)
{
    TSshSimulatorProcess simulator;
    TSshTransport transport(simulator.Options());
    EXPECT_EQ(transport.Describe(), "127.0.0.1:" + std::to_string(simulator.Port()));
    std::string greeting;
    char buffer[4096];
    while (greeting.find("command.\n\r") == std::string::npos) {
        const std::size_t got = transport.Read(buffer, sizeof buffer, 5000);
        ASSERT_GT(got, 0u) << greeting;
        greeting.append(buffer, got);
    }
    EXPECT_TRUE(greeting.starts_with("TS3\n\r"));

    const auto start = TClock::now();
    EXPECT_EQ(transport.Read(buffer, sizeof buffer, 250), 0u);
    EXPECT_GE(TClock::now() - start, 250ms);
    EXPECT_EQ(transport.Read(buffer, sizeof buffer, 0), 0u);

    // A write from another thread while the reader waits without limit is not held up by it.
    auto reader = std::async(std::launch::async, [&] { return transport.Read(buffer, sizeof buffer, -1); });
    transport.Write("version\n");
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_GT(reader.get(), 0u);

    while (transport.Read(buffer, sizeof buffer, 200) > 0) {
    }
    auto blocked = std::async(std::launch::async, [&] { return transport.Read(buffer, sizeof buffer, -1); });
    ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    transport.Shutdown();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(blocked.get(), TConnectionClosedError);
    EXPECT_FALSE(transport.Connected());
}

TEST(SshTransport, WrongPasswordIsRefusedWithAClearErrorThatHoldsNoPassword)
{
    TSshSimulatorProcess simulator;
    TSshOptions options = simulator.Options();
    options.password = "not-the-password";
    try {
        TSshTransport transport(options);
        FAIL() << "a wrong password was accepted";
    } catch (const TAuthenticationError& error) {
        EXPECT_EQ(error.Name(), "TAuthenticationError");
        const std::string message = error.what();
        EXPECT_NE(message.find("serveradmin"), std::string::npos) << message;
        EXPECT_NE(message.find("127.0.0.1:" + std::to_string(simulator.Port())), std::string::npos) << message;
        EXPECT_EQ(message.find(options.password), std::string::npos) << message;
    }
}

TEST(SshTransport, UnknownHostKeyIsRefusedWithItsFingerprintUnlessTrustOnFirstUseIsChosen)
{
    TSshSimulatorProcess simulator;
    const std::string knownHosts = simulator.Directory() + "/known_hosts";
    try {
        TSshTransport transport(simulator.Options("known_hosts", false));
        FAIL() << "an unknown host key was accepted";
    } catch (const THostKeyError& error) {
        EXPECT_FALSE(error.Changed);
        EXPECT_EQ(error.Fingerprint, simulator.Fingerprint());
        EXPECT_NE(std::string(error.what()).find(simulator.Fingerprint()), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadFile(knownHosts), ""); // nothing remembered

    // Chosen explicitly: accepted and remembered, so the next connection needs no choice.
    {
        TSshTransport first(simulator.Options("known_hosts", true));
    }
    EXPECT_NE(ReadFile(knownHosts).find("[127.0.0.1]:" + std::to_string(simulator.Port())), std::string::npos);
    TSshTransport again(simulator.Options("known_hosts", false));
    EXPECT_TRUE(again.Connected());
}

TEST(SshTransport, ChangedHostKeyIsRefusedEvenWithTrustOnFirstUse)
{
    TSshSimulatorProcess simulator;
    const std::string knownHosts = simulator.Directory() + "/known_hosts";
    const std::string entry = "[127.0.0.1]:" + std::to_string(simulator.Port())
        + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIP5GlfHZ3Ty2C9QKEJ4aJOWkEVDHErn9q9+PrdtiNyaV\n";
    std::ofstream(knownHosts) << entry;
    for (const bool acceptNew : {false, true}) {
        try {
            TSshTransport transport(simulator.Options("known_hosts", acceptNew));
            ADD_FAILURE() << "a changed host key was accepted (acceptNew " << acceptNew << ")";
        } catch (const THostKeyError& error) {
            EXPECT_TRUE(error.Changed);
            EXPECT_EQ(error.Fingerprint, simulator.Fingerprint());
            EXPECT_NE(std::string(error.what()).find(simulator.Fingerprint()), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(ReadFile(knownHosts), entry);
}

TEST(SshThreaded, NotificationsArriveOverSshWhileCommandsRun)
{
    TSshSimulatorProcess simulator;
    auto session = MakeSshSession<TThreadedOstrumTS3>(simulator.Options());
    std::vector<std::pair<std::string, std::string>> seen;
    session->SetOnNotify([&](const std::string& event, const std::string& params) { seen.emplace_back(event, params); });
    session->Use(1, false);
    session->SendSimpleCommand("servernotifyregister", "event", "server");

    // A move made elsewhere arrives while no command runs; one of ours inside its reply.
    ASSERT_EQ(simulator.Control("move 2 5").rfind("ok", 0), 0u);
    ASSERT_EQ(session->DispatchNotifications(5s), 1u);
    session->ClientMove(2, 4, "");
    ASSERT_EQ(session->DispatchNotifications(5s), 1u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "notifyclientmoved");
    EXPECT_EQ(session->GetInt64("ctid", seen[0].second), 5);
    EXPECT_EQ(session->GetInt64("clid", seen[1].second), 2);
    EXPECT_EQ(session->GetInt64("ctid", seen[1].second), 4);
    TWhoAmIResponse me;
    session->WhoAmI(me);
    EXPECT_EQ(me.virtualserver_id, 1);
}

} // namespace

#endif
