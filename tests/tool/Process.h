// Child processes for the end-to-end tests: the Korvane executable and the tsq-sim simulator,
// started with their standard output on a pipe (standard error is inherited).
#pragma once

#include "tests/support/Files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace OstrumTS3::Testing {

class TChildProcess
{
public:
    enum class TInput {
        Empty, // /dev/null: the first read ends the input
        Pipe,  // written by WriteInput, ended by CloseInput
    };

    // Starts path with args in workingDirectory (empty: the test's own). Raises std::runtime_error.
    TChildProcess(const std::string& path, const std::vector<std::string>& args, TInput input,
                  const std::string& workingDirectory = {});
    // Kills a child still running and reaps it.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Reads standard output until it holds text; false at its end or after the timeout.
    bool ReadUntil(std::string_view text, std::chrono::milliseconds timeout);
    // The next whole line of standard output, without its LF.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Reads standard output to its end; false after the timeout.
    bool ReadToEnd(std::chrono::milliseconds timeout);
    // Reads to the end and reaps the child: its exit status, or 128 + the signal that ended it.
    // After the timeout the child is killed and the result is empty.
    std::optional<int> Finish(std::chrono::milliseconds timeout);
    // Asks the child to stop (SIGTERM) and reaps it as Finish does.
    std::optional<int> Terminate(std::chrono::milliseconds timeout);

    void WriteInput(std::string_view bytes);
    void CloseInput();
    // Everything read from standard output so far.
    const std::string& Output() const noexcept { return FOutput; }

    // ---- For the tests of a long-running child (--watch) ----
    // Sends the signal to the child while it runs.
    void Signal(int number);

private:
    // Reads what is there within the timeout; false at the end of the output.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);
    void Kill();

    pid_t FPid = -1;
    int FInput = -1;
    int FOutputPipe = -1;
    bool FOutputEnded = false;
    std::string FOutput;
    std::size_t FLineStart = 0; // Output() before this was handed out by ReadLine
};

// tsq-sim with its sample data on a free loopback port, its control lines on a pipe.
class TSimulatorProcess
{
public:
    explicit TSimulatorProcess(const std::string& password = "sim-secret");
    ~TSimulatorProcess();
    TSimulatorProcess(const TSimulatorProcess&) = delete;
    TSimulatorProcess& operator=(const TSimulatorProcess&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    const std::string& Password() const noexcept { return FPassword; }
    // Runs one control line and returns its report line ("ok ..." or "error ...").
    std::string Control(const std::string& line);

private:
    std::string FPassword;
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};

} // namespace OstrumTS3::Testing
