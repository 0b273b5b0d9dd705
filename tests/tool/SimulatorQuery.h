// Plain-socket access to tsq-sim for the simulator's own tests: the process with options of the
// test's choosing, and raw query connections that see the bytes exactly as a client gets them.
#pragma once

#include "tests/tool/Process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace OstrumTS3::Testing {

inline constexpr const char* kPassword = "limits-secret";
inline constexpr auto kWait = std::chrono::seconds(5); // for anything that should come at once

// The value of key in a reply line, with `\s` turned back into spaces (enough for these tests).
inline std::string Field(const std::string& line, const std::string& key)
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

inline int ErrorId(const std::vector<std::string>& reply)
{
    const std::string id = reply.empty() || !reply.back().starts_with("error ") ? "" : Field(reply.back(), "id");
    return id.empty() ? -1 : std::stoi(id);
}

// tsq-sim with its sample data and the given options on a free loopback port, its control
// lines on a pipe. With --files it also reads the file-transfer port.
class TOptionedSimulator
{
public:
    explicit TOptionedSimulator(const std::vector<std::string>& options)
        : FProcess(TSQ_SIM_PATH, Arguments(options), TChildProcess::TInput::Pipe)
    {
        const auto line = FProcess.ReadLine(std::chrono::seconds(10));
        const std::string prefix = "listening on 127.0.0.1:";
        if (!line || !line->starts_with(prefix))
            throw std::runtime_error("tsq-sim did not start: \"" + FProcess.Output() + "\"");
        FPort = static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
        if (std::find(options.begin(), options.end(), "--files") != options.end()) {
            const auto ft = FProcess.ReadLine(std::chrono::seconds(10));
            const std::string ftPrefix = "ft listening on 127.0.0.1:";
            if (!ft || !ft->starts_with(ftPrefix))
                throw std::runtime_error("tsq-sim did not announce its transfer port: \"" + FProcess.Output() + "\"");
            FFtPort = static_cast<std::uint16_t>(std::stoi(ft->substr(ftPrefix.size())));
        }
    }
    ~TOptionedSimulator() { FProcess.Terminate(std::chrono::seconds(10)); }

    std::uint16_t Port() const noexcept { return FPort; }
    std::uint16_t FtPort() const noexcept { return FFtPort; }
    std::string Control(const std::string& line)
    {
        FProcess.WriteInput(line + "\n");
        return FProcess.ReadLine(std::chrono::seconds(10)).value_or("(no report)");
    }

private:
    static std::vector<std::string> Arguments(const std::vector<std::string>& options)
    {
        std::vector<std::string> args {"--port", "0", "--sample", "--password", kPassword};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    TChildProcess FProcess;
    std::uint16_t FPort = 0, FFtPort = 0;
};

// A connected socket to port on 127.0.0.1, owned by the caller; what names the port in the
// message raised when it cannot connect.
inline int ConnectLoopback(std::uint16_t port, const std::string& what)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to " + what);
    }
    return fd;
}

// Sends bytes on fd: how many the peer took before it closed (a peer that closes makes send fail).
inline std::size_t SendAll(int fd, std::string_view bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        sent += static_cast<std::size_t>(put);
    }
    return sent;
}

// One raw query connection. Lines come back without their LF CR.
class TQuery
{
public:
    explicit TQuery(std::uint16_t port)
        : FFd(ConnectLoopback(port, "the simulator"))
    {
    }
    ~TQuery() { ::close(FFd); }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    // False once the server has closed.
    bool Send(std::string_view bytes) { return SendAll(FFd, bytes) == bytes.size(); }

    // Empty at the end of the connection or after the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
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

    // Greeting, login as serveradmin and `use 1`.
    bool LogIn()
    {
        return ReadGreeting() && ErrorId(Command(std::string("login serveradmin ") + kPassword)) == 0
            && ErrorId(Command("use 1")) == 0;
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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) {
        }
        return FClosed;
    }
    // Received bytes not handed out as lines, without the CR that ends the last line.
    std::string Unread() const { return FIn.starts_with('\r') ? FIn.substr(1) : FIn; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        if (FClosed)
            return false;
        // A deadline already past still takes what has arrived.
        const auto left = std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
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

} // namespace OstrumTS3::Testing
