// tsq-sim serving SSH beside raw TCP, with its sample data, and a scratch directory for the
// known-hosts files of a test.
#pragma once

#include "tests/tool/Process.h"

#include "OstrumTS3/SshTransport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace OstrumTS3::Testing {

class TSshSimulatorProcess
{
public:
    explicit TSshSimulatorProcess(const std::string& password = "ssh-secret")
        : FPassword(password)
        , FProcess(TSQ_SIM_PATH, {"--port", "0", "--ssh-port", "0", "--sample", "--password", password},
                   TChildProcess::TInput::Pipe)
    {
        // "ssh listening on 127.0.0.1:<port> host key SHA256:...", then the raw listener's line.
        const auto line = FProcess.ReadLine(std::chrono::seconds(10));
        const std::string prefix = "ssh listening on 127.0.0.1:";
        const std::string keyWord = " host key ";
        const auto raw = line ? FProcess.ReadLine(std::chrono::seconds(10)) : std::nullopt;
        if (!line || !line->starts_with(prefix) || line->find(keyWord) == std::string::npos || !raw
            || !raw->starts_with("listening on "))
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
        FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
        FFingerprint = line->substr(line->find(keyWord) + keyWord.size());
        char pattern[] = "/tmp/ostrumts3-ssh-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FDirectory = pattern;
    }
    ~TSshSimulatorProcess()
    {
        FProcess.Terminate(std::chrono::seconds(10));
        std::error_code ignored;
        std::filesystem::remove_all(FDirectory, ignored);
    }
    TSshSimulatorProcess(const TSshSimulatorProcess&) = delete;
    TSshSimulatorProcess& operator=(const TSshSimulatorProcess&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    const std::string& Password() const noexcept { return FPassword; }
    const std::string& Fingerprint() const noexcept { return FFingerprint; }
    // A directory of this test's own, removed at the end.
    const std::string& Directory() const noexcept { return FDirectory; }

    // Options for serveradmin with a known-hosts file in Directory() (trust on first use, so
    // that tests not about host keys need no key set up).
    TSshOptions Options(const std::string& knownHosts = "known_hosts", bool acceptNew = true) const
    {
        TSshOptions options;
        options.host = "127.0.0.1";
        options.port = FPort;
        options.user = "serveradmin";
        options.password = FPassword;
        options.knownHostsFile = FDirectory + "/" + knownHosts;
        options.acceptNewHostKey = acceptNew;
        return options;
    }

    // Runs one control line and returns its report line ("ok ..." or "error ...").
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(std::chrono::seconds(10)).value_or("(no report)");
    }

private:
    std::string FPassword;
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
    std::string FFingerprint;
    std::string FDirectory;
};

} // namespace OstrumTS3::Testing
