// Korvane over SSH: its SSH settings, and end-to-end runs against the simulator's SSH listener
// (a copy of the executable in the simulator's scratch directory, beside its korvane.ini).
#include "tests/tool/SampleMapping.h"
#include "tests/tool/SshSimulator.h"

#include "OstrumTS3/OstrumTS3P.h"
#include "OstrumTS3/SshTransport.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;
using namespace std::chrono_literals;

namespace {

TEST(KorvaneSshSettings, ProtocolIsRawOrSshAndOnlyAnExplicitOneAcceptsNewHostKeys)
{
    struct TCase
    {
        std::string ini;
        Korvane::TProtocol protocol;
        bool acceptNew;
        std::string knownHosts;
    };
    const std::vector<TCase> cases {
        {"[Settings]\nHost=h\n", Korvane::TProtocol::Raw, false, ""},
        {"[Settings]\nProtocol=raw\nAcceptNewHostKey=1\n", Korvane::TProtocol::Raw, true, ""},
        {"[settings]\nprotocol = ssh\nKnownHosts=/etc/hosts.known\n", Korvane::TProtocol::Ssh, false, "/etc/hosts.known"},
        {"[Settings]\nProtocol=ssh\nAcceptNewHostKey=yes\n", Korvane::TProtocol::Ssh, false, ""},
        {"[Settings]\nProtocol=ssh\nAcceptNewHostKey=2\n", Korvane::TProtocol::Ssh, false, ""},
        {"[Settings]\nProtocol=ssh\nAcceptNewHostKey=+1\n", Korvane::TProtocol::Ssh, true, ""},
    };
    for (const auto& c : cases) {
        const Korvane::TSettings settings = Korvane::ParseSettings(c.ini);
        EXPECT_EQ(settings.FProtocol, c.protocol) << c.ini;
        EXPECT_EQ(settings.FAcceptNewHostKey, c.acceptNew) << c.ini;
        EXPECT_EQ(settings.FKnownHosts, c.knownHosts) << c.ini;
        EXPECT_EQ(settings.FPort, 10011) << c.ini; // the default port does not follow the protocol
    }
    for (const std::string value : {"SSH", "tcp", "", "ssh2"}) {
        try {
            Korvane::ParseSettings("[Settings]\nProtocol=" + value + "\n");
            ADD_FAILURE() << "Protocol=" << value << " was taken";
        } catch (const TOstrumError& error) {
            EXPECT_EQ(error.Name(), "TSettingsError");
            EXPECT_NE(std::string(error.what()).find("\"" + value + "\""), std::string::npos) << error.what();
        }
    }
}

class KorvaneSsh : public ::testing::Test
{
protected:
    void SetUp() override { std::filesystem::copy_file(KORVANE_PATH, FSimulator.Directory() + "/Korvane"); }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(FSimulator.Directory() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }

    // SSH settings for the simulator; more lines go into the same section.
    void WriteSettings(const std::string& more, const std::string& protocol = "ssh")
    {
        WriteFile("korvane.ini",
                  "[Settings]\nProtocol=" + protocol + "\nHost=127.0.0.1\nPort=" + std::to_string(FSimulator.Port())
                      + "\nKnownHosts=known_hosts\n" + more);
    }

    // Runs from another working directory (the relative KnownHosts is found beside the
    // executable) with an empty standard input, so that the wait after a failure ends at once.
    std::pair<std::string, std::optional<int>> Run()
    {
        TChildProcess child(FSimulator.Directory() + "/Korvane", {}, TChildProcess::TInput::Empty, "/");
        const auto status = child.Finish(20s);
        return {child.Output(), status};
    }

    TSshSimulatorProcess FSimulator;
};

TEST_F(KorvaneSsh, MovesTheMappedClientsOverSshWithoutLoginCommand)
{
    WriteSettings("Pass=" + FSimulator.Password() + "\nNickname=Korvane\nAcceptNewHostKey=1\n");
    WriteFile("Korvane.csv", kSampleMapping);
    auto [output, status] = Run();
    EXPECT_EQ(output,
              "Connecting... OK\nChanging my name... OK\nMoving client... OK\nMoving client... OK\n"
              "Moving client... OK\nDone\n");
    EXPECT_EQ(status, 0);

    auto session = MakeSshSession<TThreadedOstrumTS3>(FSimulator.Options());
    session->Use(1, false);
    ExpectSampleMappingApplied(*session);

    // The key was remembered beside the executable: without trust on first use the next run
    // connects, and finds everyone in place.
    WriteSettings("Pass=" + FSimulator.Password() + "\n");
    std::tie(output, status) = Run();
    EXPECT_EQ(output, "Connecting... OK\nDone\n");
    EXPECT_EQ(status, 0);
}

TEST_F(KorvaneSsh, RefusedConnectionsPrintOneErrorAndFail)
{
    struct TCase
    {
        std::string what;
        std::string settings;
        std::string protocol;
        std::string start;    // how the output begins
        std::string contains; // and what it must hold
    };
    const std::vector<TCase> cases {
        {"unknown host key", "Pass=" + FSimulator.Password() + "\n", "ssh",
         "Connecting...THostKeyError: ", FSimulator.Fingerprint()},
        {"wrong password", "Pass=wrong\nAcceptNewHostKey=1\n", "ssh", "Connecting...TAuthenticationError: ", "serveradmin"},
        {"unknown protocol", "", "telnet", "TSettingsError: ", "\"telnet\""},
    };
    for (const auto& c : cases) {
        WriteSettings(c.settings, c.protocol);
        const auto [output, status] = Run();
        EXPECT_TRUE(output.starts_with(c.start)) << c.what << ": " << output;
        EXPECT_NE(output.find(c.contains), std::string::npos) << c.what << ": " << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << c.what << ": " << output;
        EXPECT_EQ(status, 1) << c.what;
    }
}

} // namespace
