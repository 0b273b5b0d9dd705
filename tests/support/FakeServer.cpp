/*
 * Plays a queued script of steps against a single TCP client on loopback. The test's thread
 * appends steps through Add, while a background thread in Run takes them from the front and works
 * the socket. FMutex guards the queue, flags, failures and FReceived, and FChanged signals both
 * ways: new steps to Run, progress to WaitDone. Received bytes go to FReceived as a log and to
 * FUnread, which the reading steps consume. Failures are only collected during the run, and the
 * destructor reports them after joining the thread.
 */
#include "tests/support/FakeServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace OstrumTS3::Testing {

namespace {
// Limit for a whole read, not for each packet: ReadExactly and ReadLine fix their deadline once,
// so a Respond step gets ten seconds per line.
constexpr auto kStepTimeout = std::chrono::seconds(10);
constexpr auto kDrainTimeout = std::chrono::milliseconds(2000);
} // namespace

std::string Visible(const std::string& bytes)
{
    std::string out;
    for (const char ch : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass the < 0x20 test. As it is they are copied unchanged, while a tab becomes "<09>".
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\n')
            out += "<LF>";
        else if (ch == '\r')
            out += "<CR>";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else
            out.push_back(ch);
    }
    return out;
}

TFakeServer::TFakeServer()
    : TFakeServer(TOptions {})
{
}

TFakeServer::TFakeServer(TOptions options)
    : FOptions(options)
{
    FListener = ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListener < 0)
        throw std::runtime_error("fake server: socket failed");
    const int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (options.ipv6) {
        // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
        // below reads it back. Servers can thus run side by side without agreeing on ports.
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("fake server: bind ::1 failed");
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin6_port);
    } else {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("fake server: bind 127.0.0.1 failed");
        socklen_t length = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ::listen(FListener, 4);
    // Started last, when the socket listens and FPort is final: Port() needs no lock, and a client
    // may connect before the thread reaches accept.
    FThread = std::thread([this] { Run(); });
}

TFakeServer::~TFakeServer()
{
    {
        // Set under the lock so that Run cannot test its wait condition, miss the flag and then
        // sleep through the notification. Steps still queued are run before Run ends.
        std::lock_guard lock(FMutex);
        FFinishing = true;
    }
    FChanged.notify_all();
    ::shutdown(FListener, SHUT_RDWR); // wakes the accept when nobody connected
    // The descriptors are closed only after the join because the thread uses them until it
    // returns. From here on FFailures can be read without the lock.
    FThread.join();
    if (FConnection >= 0)
        ::close(FConnection);
    ::close(FListener);
    for (const auto& failure : FFailures)
        ADD_FAILURE() << "fake server: " << failure;
}

TFakeServer& TFakeServer::Add(TStep step)
{
    {
        std::lock_guard lock(FMutex);
        FSteps.push_back(std::move(step));
        FDone = false;
    }
    FChanged.notify_all();
    return *this;
}

TFakeServer& TFakeServer::Expect(std::string bytes) { return Add({TStep::TKind::Expect, std::move(bytes), 0, {}}); }

TFakeServer& TFakeServer::Send(std::string bytes, std::size_t pieceSize)
{
    return Add({TStep::TKind::Send, std::move(bytes), pieceSize, {}});
}

TFakeServer& TFakeServer::Reply(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\n\r";
    return Send(bytes);
}

TFakeServer& TFakeServer::Answer(const std::string& line, const std::vector<std::string>& data)
{
    ExpectLine(line);
    // With data {"a=1"} the client gets "a=1\n\rerror id=0 msg=ok\n\r" in a single send.
    std::vector<std::string> lines = data;
    lines.emplace_back("error id=0 msg=ok");
    return Reply(lines);
}

TFakeServer& TFakeServer::Silence(std::chrono::milliseconds duration) { return Add({TStep::TKind::Silence, {}, 0, duration}); }

TFakeServer& TFakeServer::Close() { return Add({TStep::TKind::Close, {}, 0, {}}); }

TFakeServer& TFakeServer::Respond(std::function<std::string(const std::string& line)> answer, std::size_t count)
{
    TStep step {TStep::TKind::Respond, {}, 0, {}};
    step.answer = std::move(answer);
    step.count = count;
    return Add(std::move(step));
}

bool TFakeServer::WaitDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    // An empty queue alone is not enough: FDone is true only while Run is between steps, so the
    // last step has really finished. A failure ends the wait at once and also returns true.
    return FChanged.wait_for(lock, timeout, [this] { return FFailed || (FDone && FSteps.empty()); });
}

std::string TFakeServer::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

void TFakeServer::Fail(const std::string& text)
{
    // Takes the non-recursive mutex itself, so callers must not hold it; code in Run that already
    // does pushes to FFailures directly.
    std::lock_guard lock(FMutex);
    FFailures.push_back(text);
    FFailed = true;
}

bool TFakeServer::ReceiveSome(std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p {FConnection, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // when to give up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = ::recv(FConnection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        std::lock_guard lock(FMutex);
        FReceived.append(buffer, static_cast<std::size_t>(got));
        FUnread.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

bool TFakeServer::ReadExactly(std::size_t count, std::string& out)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    // Bytes beyond count stay in FUnread for the next step, so one packet may satisfy several
    // steps.
    while (FUnread.size() < count) {
        if (!ReceiveSome(deadline))
            return false;
    }
    out = FUnread.substr(0, count);
    FUnread.erase(0, count);
    return true;
}

bool TFakeServer::ReadLine(std::string& out)
{
    std::size_t end;
    std::size_t from = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while ((end = FUnread.find("\n\r", from)) == std::string::npos) {
        // Resumes at the last byte, since the LF may have arrived without its CR. With "ok\n"
        // held, from is 2, and once "\r" comes the pair is found at 2; resuming at 3 would miss
        // it.
        from = FUnread.empty() ? 0 : FUnread.size() - 1;
        if (!ReceiveSome(deadline))
            return false;
    }
    out = FUnread.substr(0, end);
    FUnread.erase(0, end + 2);
    return true;
}

void TFakeServer::Run()
{
    FConnection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (FConnection < 0) {
        std::lock_guard lock(FMutex);
        if (!FSteps.empty())
            FFailures.push_back("nobody connected, but the script had steps");
        return;
    }
    // Turns off Nagle's algorithm, which could hold back small writes and merge the pieces of a
    // Send step.
    const int one = 1;
    ::setsockopt(FConnection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (FOptions.greeting)
        ::send(FConnection, kGreeting, std::strlen(kGreeting), MSG_NOSIGNAL);
    bool closed = false;
    while (true) {
        TStep step;
        {
            std::unique_lock lock(FMutex);
            FDone = true;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return !FSteps.empty() || FFinishing; });
            if (FSteps.empty())
                break;
            // Copied rather than popped, so the queue stays non-empty while the step runs with the
            // lock released and the test can still call Add or Received.
            step = FSteps.front();
            FDone = false;
        }
        bool ok = true;
        switch (step.kind) {
        case TStep::TKind::Expect: {
            std::string got;
            if (!ReadExactly(step.bytes.size(), got)) {
                Fail("expected \"" + Visible(step.bytes) + "\" but received only \"" + Visible(FUnread) + "\"");
                ok = false;
            } else if (got != step.bytes) {
                Fail("expected \"" + Visible(step.bytes) + "\" but received \"" + Visible(got) + "\"");
                ok = false;
            }
            break;
        }
        case TStep::TKind::Send: {
            // Ten bytes with pieceSize 4 go out as 4, 4 and 2. Empty bytes give a piece of 0, but
            // then the loop body never runs.
            const std::size_t piece = step.pieceSize == 0 ? step.bytes.size() : step.pieceSize;
            for (std::size_t at = 0; at < step.bytes.size() && ok; at += piece) {
                const std::size_t n = std::min(piece, step.bytes.size() - at);
                // A short write counts as a failure. MSG_NOSIGNAL turns writing to a closed
                // connection into an error return instead of a SIGPIPE that would end the test
                // process.
                ok = ::send(FConnection, step.bytes.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
                if (step.pieceSize != 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200)); // let the pieces arrive apart
            }
            if (!ok)
                Fail("could not send \"" + Visible(step.bytes) + "\"");
            break;
        }
        case TStep::TKind::Silence:
            std::this_thread::sleep_for(step.duration);
            break;
        case TStep::TKind::Respond:
            for (std::size_t n = 0; n < step.count && ok; ++n) {
                std::string line;
                if (!ReadLine(line)) {
                    Fail("expected command line " + std::to_string(n + 1) + " of " + std::to_string(step.count)
                         + " but received only \"" + Visible(FUnread) + "\"");
                    ok = false;
                    break;
                }
                std::string answer;
                // An exception leaving the thread's function would terminate the whole process, so
                // it becomes a script failure here.
                try {
                    answer = step.answer(line);
                } catch (const std::exception& e) {
                    Fail("answer to \"" + Visible(line) + "\" failed: " + e.what());
                    ok = false;
                    break;
                }
                // An empty answer sends nothing and counts as success, which lets a callback leave
                // a command unanswered.
                ok = answer.empty()
                    || ::send(FConnection, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
                if (!ok)
                    Fail("could not send \"" + Visible(answer) + "\"");
            }
            break;
        case TStep::TKind::Close:
            ::shutdown(FConnection, SHUT_RDWR);
            // Only records that the drain at the end must be skipped; the loop goes on waiting for
            // steps, and the destructor closes the descriptor.
            closed = true;
            break;
        }
        {
            std::lock_guard lock(FMutex);
            FSteps.pop_front();
            if (!ok) {
                // Later steps depend on the failed one, so they are dropped instead of adding
                // misleading follow-up failures.
                FSteps.clear();
                FFailures.push_back("script stopped at the failed step");
            }
        }
        // Shutting down gives a client still waiting for a reply an end of stream instead of
        // leaving it blocked.
        if (!ok) {
            ::shutdown(FConnection, SHUT_RDWR);
            closed = true;
            break;
        }
    }
    {
        std::lock_guard lock(FMutex);
        FDone = true;
        if (!FSteps.empty())
            FFailures.push_back("the script did not run to its end");
    }
    FChanged.notify_all();
    if (closed)
        return;
    // Anything the client still sends before it closes was not expected.
    const auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
    // Ends early when the client closes, as recv then returns 0. A client that stays connected
    // holds up the destructor's join for about two seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {FConnection, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(FConnection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        std::lock_guard lock(FMutex);
        FReceived.append(buffer, static_cast<std::size_t>(got));
        FUnread.append(buffer, static_cast<std::size_t>(got));
    }
    // Also catches bytes that arrived during the script but that no step consumed.
    if (!FUnread.empty())
        Fail("unexpected bytes: \"" + Visible(FUnread) + "\"");
}

} // namespace OstrumTS3::Testing
