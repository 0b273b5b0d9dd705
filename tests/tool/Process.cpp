/*
 * Spawns a child with its output on a pipe, collects that output in one growing buffer and turns
 * the child's end into an exit code. ReadUntil, ReadLine and ReadToEnd loop over ReadSome, which
 * alone fills the buffer, and each loop checks its own deadline. Finish drains the output before
 * it reaps, and Terminate sends SIGTERM first. A process id of -1 means that there is nothing left
 * to signal or reap. The simulator wrapper builds on this: it learns the port from the first
 * output line, then trades one control line for one report line.
 */
#include "tests/tool/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace OstrumTS3::Testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);

// Takes the error number as an argument because a cleanup call made before the throw may change
// errno, and posix_spawn returns its error instead of setting errno.
void ThrowSystem(const std::string& what, int error) { throw std::runtime_error(what + ": " + std::strerror(error)); }

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
int StatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

TChildProcess::TChildProcess(const std::string& path, const std::vector<std::string>& args, TInput input,
                             const std::string& workingDirectory)
{
    // A child that dies while the test writes to it must fail the test, not end it.
    std::signal(SIGPIPE, SIG_IGN);
    int output[2];
    // -1 marks "no input pipe"; with TInput::Empty it ends up in FInput, which the destructor and
    // CloseInput then skip.
    int inputPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the child except for the copies that dup2 makes,
    // which lose the flag. If the child inherited the write end of its own input, CloseInput could
    // not give it an end of file.
    if (::pipe2(output, O_CLOEXEC) != 0)
        ThrowSystem("pipe", errno);
    if (input == TInput::Pipe && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(output[0]);
        ::close(output[1]);
        ThrowSystem("pipe", error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == TInput::Pipe)
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

    std::vector<std::string> words {path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The extra slot is for the null pointer that ends argv. The entries point into words, so
    // words must stay unchanged until the spawn.
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent has to give up its write end of the output pipe, or read would not report the end
    // after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (inputPipe[0] >= 0)
        ::close(inputPipe[0]);
    FOutputPipe = output[0];
    FInput = inputPipe[1];
    if (rc != 0) {
        FPid = -1;
        ThrowSystem("cannot start " + path, rc);
    }
}

TChildProcess::~TChildProcess()
{
    Kill();
    if (FInput >= 0)
        ::close(FInput);
    if (FOutputPipe >= 0)
        ::close(FOutputPipe);
}

void TChildProcess::Kill()
{
    // This guard matters: kill with -1 would signal every process the user may signal, and 0 the
    // test's own process group.
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
}

bool TChildProcess::ReadSome(Clock::time_point deadline)
{
    if (FOutputEnded)
        return false;
    // Clamped to 0 below, since a negative timeout makes poll wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p {FOutputPipe, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // A timeout or an interrupted poll is not the end of the output, so the result is true and the
    // caller decides by its deadline whether to go on.
    if (ready <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(FOutputPipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
        return true;
    // 0 is the end of the pipe; a read error other than EINTR is treated as the end too.
    if (got <= 0) {
        FOutputEnded = true;
        return false;
    }
    FOutput.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool TChildProcess::ReadUntil(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Searches the whole buffer and leaves FLineStart alone, so ReadLine still hands out the lines
    // seen here.
    while (FOutput.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || !ReadSome(deadline))
            return FOutput.find(text) != std::string::npos;
    }
    return true;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // With a timeout of 0 only lines already buffered are returned. For "a\nb\n" the first call
    // gives "a" and moves FLineStart to 2. A last piece without LF gives no line but stays in
    // Output().
    while (FOutput.find('\n', FLineStart) == std::string::npos) {
        if (Clock::now() >= deadline || !ReadSome(deadline))
            return std::nullopt;
    }
    const std::size_t end = FOutput.find('\n', FLineStart);
    std::string line = FOutput.substr(FLineStart, end - FLineStart);
    FLineStart = end + 1;
    return line;
}

bool TChildProcess::ReadToEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!FOutputEnded) {
        if (Clock::now() >= deadline)
            return false;
        ReadSome(deadline);
    }
    return true;
}

std::optional<int> TChildProcess::Finish(std::chrono::milliseconds timeout)
{
    if (FPid <= 0)
        return std::nullopt;
    // Draining comes before waitpid because a child blocked on a full pipe would not exit.
    if (!ReadToEnd(timeout)) {
        Kill();
        return std::nullopt;
    }
    // Standard output is closed: the child is ending, so this wait is short.
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    // The id may be reused once reaped; clearing it keeps later signals from hitting another
    // process and makes a second Finish return empty.
    FPid = -1;
    return StatusOf(status);
}

std::optional<int> TChildProcess::Terminate(std::chrono::milliseconds timeout)
{
    if (FPid > 0)
        ::kill(FPid, SIGTERM);
    return Finish(timeout);
}

void TChildProcess::WriteInput(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::write(FInput, bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            ThrowSystem("writing to the child", errno);
        // write may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TChildProcess::CloseInput()
{
    if (FInput >= 0)
        ::close(FInput);
    FInput = -1;
}

// ---- For the tests of a long-running child (--watch) ----

void TChildProcess::Signal(int number)
{
    if (FPid > 0 && ::kill(FPid, number) != 0)
        ThrowSystem("signalling the child", errno);
}

TSimulatorProcess::TSimulatorProcess(const std::string& password)
    : FPassword(password)
    , FProcess(TSQ_SIM_PATH, {"--port", "0", "--sample", "--password", password}, TChildProcess::TInput::Pipe)
{
    // Port 0 lets the system choose a free port, so the number is known only from this line.
    // Reading it here also leaves the next ReadLine for the first control report.
    const auto line = FProcess.ReadLine(kStartTimeout);
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || !line->starts_with(prefix))
        throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
    FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
}

TSimulatorProcess::~TSimulatorProcess() { FProcess.Terminate(kStartTimeout); }

std::string TSimulatorProcess::Control(const std::string& line)
{
    FProcess.WriteInput(line + "\n");
    return FProcess.ReadLine(kStartTimeout).value_or("(no report)");
}

} // namespace OstrumTS3::Testing
