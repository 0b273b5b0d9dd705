// A scriptable ServerQuery server on loopback for the tests. It accepts one connection,
// sends the greeting, then runs its script step by step: expect exact bytes, send exact
// bytes (whole or in pieces), stay silent, close. At destruction it fails the running test
// when the script did not run to its end or when bytes arrived that the script did not expect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OstrumTS3::Testing {

inline constexpr const char* kGreeting
    = "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands and "
      "\"help <command>\" for information on a specific command.\n\r";

class TFakeServer
{
public:
    struct TOptions
    {
        bool ipv6 = false;
        bool greeting = true;
    };
    TFakeServer();
    explicit TFakeServer(TOptions options);
    ~TFakeServer();
    TFakeServer(const TFakeServer&) = delete;
    TFakeServer& operator=(const TFakeServer&) = delete;

    std::uint16_t Port() const { return FPort; }

    // Expects exactly these bytes next.
    TFakeServer& Expect(std::string bytes);
    // Expects the command line followed by LF CR.
    TFakeServer& ExpectLine(const std::string& line) { return Expect(line + "\n\r"); }
    // Sends bytes, in pieces of pieceSize bytes (0: in one write).
    TFakeServer& Send(std::string bytes, std::size_t pieceSize = 0);
    // Sends each line followed by LF CR.
    TFakeServer& Reply(const std::vector<std::string>& lines);
    TFakeServer& Ok() { return Send("error id=0 msg=ok\n\r"); }
    // Expects the line and answers with the given lines and "error id=0 msg=ok".
    TFakeServer& Answer(const std::string& line, const std::vector<std::string>& data = {});
    TFakeServer& Silence(std::chrono::milliseconds duration);
    TFakeServer& Close();
    // Reads the next count command lines (each up to its LF CR) and sends answer(line) for each,
    // the line given without its line end. The answer runs on the server's thread, one line at a
    // time, in the order the lines arrived; an exception from it fails the script.
    TFakeServer& Respond(std::function<std::string(const std::string& line)> answer, std::size_t count);
    // Waits until the script has run to its end (or failed); false after the timeout.
    bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Everything received so far.
    std::string Received() const;

private:
    struct TStep
    {
        enum class TKind { Expect, Send, Silence, Close, Respond } kind;
        std::string bytes;
        std::size_t pieceSize = 0;
        std::chrono::milliseconds duration {0};
        std::function<std::string(const std::string&)> answer = {};
        std::size_t count = 0;
    };
    TFakeServer& Add(TStep step);
    void Run();
    // Waits until the deadline for bytes and adds them to FUnread; false at the deadline or the end.
    bool ReceiveSome(std::chrono::steady_clock::time_point deadline);
    bool ReadExactly(std::size_t count, std::string& out);
    bool ReadLine(std::string& out);
    void Fail(const std::string& text);

    TOptions FOptions;
    int FListener = -1;
    int FConnection = -1;
    std::uint16_t FPort = 0;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TStep> FSteps;
    bool FFinishing = false;
    bool FDone = false;
    bool FFailed = false;
    std::string FReceived;
    std::string FUnread; // received but not yet matched by an Expect step
    std::vector<std::string> FFailures;
    std::thread FThread;
};

// Shows control bytes readably in failure messages.
std::string Visible(const std::string& bytes);

} // namespace OstrumTS3::Testing
