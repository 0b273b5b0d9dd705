// What the end-to-end runs of Korvane against the scripted fake server share: the lines every
// run starts with, the fake server's script up to the client list, and what a run leaves.
#pragma once

#include "tests/support/FakeServer.h"
#include "tests/tool/Process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace OstrumTS3::Testing {

inline constexpr const char* kConnected = "Connecting... OK\nLogging in... OK\n";
inline constexpr const char* kLogin = "login client_login_name=serveradmin client_login_password=secret";

// The console text of a run and its exit status (empty when it did not end in time).
struct TRun
{
    std::string output;
    std::optional<int> status;
};

// One client of a clientlist reply; the nickname as it goes over the wire (escaped).
struct TListed
{
    std::int64_t clid;
    std::int64_t cid;
    std::string nickname;
    int type = 0;
};

inline std::string ClientListItems(const std::vector<TListed>& clients)
{
    std::string line;
    for (const auto& c : clients) {
        if (!line.empty())
            line += "|";
        line += "clid=" + std::to_string(c.clid) + " cid=" + std::to_string(c.cid) + " client_database_id="
            + std::to_string(c.clid + 10) + " client_nickname=" + c.nickname + " client_type=" + std::to_string(c.type);
    }
    return line;
}

// The script of a run up to the client list: login, use, clientlist.
inline void ScriptUpToList(TFakeServer& server, const std::vector<TListed>& clients)
{
    server.Answer(kLogin).Answer("use sid=1").Answer("clientlist", {ClientListItems(clients)});
}

// The progress lines of count successful moves.
inline std::string MovedLines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "Moving client... OK\n";
    return text;
}

// A copy of Korvane in a temporary directory of its own, beside its korvane.ini and Korvane.csv.
class TKorvaneCopy
{
public:
    TKorvaneCopy() { std::filesystem::copy_file(KORVANE_PATH, FFiles / "Korvane"); }

    void WriteFile(const std::string& name, const std::string& bytes) const { FFiles.WriteFile(name, bytes); }
    // Settings for the fake server; more lines go into the same section.
    void WriteSettings(std::uint16_t port, const std::string& more = "Pass=secret\n") const
    {
        WriteFile("korvane.ini", "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n" + more);
    }
    std::string PathOf(const std::string& name) const { return FFiles / name; }

    // Runs the copy from another working directory with an empty standard input, so that the
    // wait after a failure ends at once.
    TRun Run(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        TChildProcess child(PathOf("Korvane"), {}, TChildProcess::TInput::Empty, "/");
        TRun run;
        run.status = child.Finish(timeout);
        run.output = child.Output();
        return run;
    }

private:
    TTemporaryDirectory FFiles {"korvane-copy"};
};

} // namespace OstrumTS3::Testing
