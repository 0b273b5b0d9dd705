/*
 * Runs a fake query server on the loopback address in a thread of its own, and offers a bare
 * socket client and core pinning to measure against it. Run accepts one connection at a time and
 * hands it to Serve, which answers each line with the prepared reply for its first word. The reply
 * map is filled before the thread starts and then only read, so it needs no lock; FMutex guards
 * the error text and the handover of the open connection to the destructor. Choose the cores
 * before pinning a thread, as the choice reads the caller's own affinity mask.
 */
#include "bench/support/BenchServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace OstrumTS3::Bench {

namespace {

// A complete error reply, so a client sees a refused command and not a broken connection.
constexpr std::string_view kUnknownCommand = "error id=256 msg=command\\snot\\sfound\n\r";
constexpr std::size_t kReceiveChunk = 64 * 1024;

// The first LF or CR at or after start, else npos. Two vector scans: find_first_of with a set
// calls memchr once per byte, and on long command lines the server would become the bottleneck.
std::size_t FindLineBreak(std::string_view text, std::size_t start)
{
    // The CR is sought only in front of the LF, because a later one cannot be the first break. For
    // "whoami\n\r" the result is 6, and a search from 7 then finds the CR at 7.
    const char* const from = text.data() + start;
    const std::size_t size = text.size() - start;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size));
    const auto* cr
        = static_cast<const char*>(std::memchr(from, '\r', lf != nullptr ? static_cast<std::size_t>(lf - from) : size));
    const char* found = cr != nullptr ? cr : lf;
    // The offset counts from the beginning of text, not from start.
    return found != nullptr ? static_cast<std::size_t>(found - text.data()) : std::string_view::npos;
}

// False when the peer went away (the benchmark closed its side: not a failure).
bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the whole process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // send may take only part of a large reply, so the loop goes on with what is left.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Switches off Nagle's algorithm, which could hold back a small write until earlier data is
// acknowledged and so add waiting time to the round trips.
void NoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

// Picks the highest core the calling thread may use, or -1 when there are fewer than two, since
// server and client could not be kept apart. A thread already pinned to one core therefore gets
// -1.
int ServerCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return -1;
    int last = -1;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &allowed))
            last = core;
    }
    return last;
}

// Picks the lowest allowed core that is not the server's: with cores 0 to 7 allowed, the client
// gets 0 and the server 7. Gives -1 whenever ServerCore does.
int ClientCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int server = ServerCore();
    if (server < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (core != server && CPU_ISSET(core, &allowed))
            return core;
    }
    return -1;
}

// The core must not be negative; the callers test that first, as -1 means "do not pin".
bool PinThread(pthread_t thread, int core)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    return ::pthread_setaffinity_np(thread, sizeof one, &one) == 0;
}

// A negative core, or a mask that cannot be read, leaves the thread as it was without an error.
// FPinned is set last, so that the destructor restores only a mask that was saved and replaced.
TPinnedThread::TPinnedThread(int core)
{
    if (core < 0 || ::pthread_getaffinity_np(::pthread_self(), sizeof FBefore, &FBefore) != 0)
        return;
    if (!PinThread(::pthread_self(), core))
        throw std::runtime_error("bench client: cannot run on core " + std::to_string(core));
    FPinned = true;
}

// Acts on the calling thread, so the object must be destroyed on the thread that created it.
TPinnedThread::~TPinnedThread()
{
    if (FPinned)
        ::pthread_setaffinity_np(::pthread_self(), sizeof FBefore, &FBefore);
}

TBenchServer::TBenchServer(std::map<std::string, std::string, std::less<>> replies, int core)
    : FReplies(std::move(replies))
{
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListener < 0)
        throw std::runtime_error("bench server: socket failed");
    // The port stays 0, which lets the system choose a free one; getsockname reads it back below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the socket is closed by hand on
    // each failing path.
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 16) != 0) {
        ::close(FListener);
        throw std::runtime_error("bench server: bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    // Started last, once the socket is listening and FPort is known, so a client can connect as
    // soon as the constructor returns.
    FThread = std::thread([this] { Run(); });
    if (core >= 0 && !PinThread(FThread.native_handle(), core)) {
        // The thread must be joined before the throw, because destroying a joinable std::thread
        // ends the program. FStopping comes first so that Run takes the failed accept as the end.
        FStopping = true;
        ::shutdown(FListener, SHUT_RDWR);
        FThread.join();
        ::close(FListener);
        throw std::runtime_error("bench server: cannot run on core " + std::to_string(core));
    }
}

TBenchServer::~TBenchServer()
{
    // Set before the shutdowns, so that Run treats the woken accept as a normal stop. The listener
    // is closed only after the join, since Run uses it until then.
    FStopping = true;
    ::shutdown(FListener, SHUT_RDWR); // wakes the accept
    {
        std::lock_guard lock(FMutex);
        if (const int c = FConnection.load(); c >= 0)
            ::shutdown(c, SHUT_RDWR); // wakes the receive of a connection still open
    }
    FThread.join();
    ::close(FListener);
}

std::string TBenchServer::Error() const
{
    std::lock_guard lock(FMutex);
    return FError;
}

void TBenchServer::Fail(const std::string& text)
{
    std::lock_guard lock(FMutex);
    // Keeps the first failure, as later ones may only follow from it.
    if (FError.empty())
        FError = text;
}

void TBenchServer::Run()
{
    while (!FStopping) {
        const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // These two concern a single attempt and not the listener, so the loop tries again.
            // Other errors end the thread.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (!FStopping)
                Fail(std::string("accept failed: ") + std::strerror(errno));
            return;
        }
        {
            // Published before FStopping is tested below: either the destructor finds this
            // connection and shuts it down, or Run sees the flag and skips Serve. In the other
            // order, Serve could block in recv and the join would never return.
            std::lock_guard lock(FMutex);
            FConnection = connection;
        }
        ++FConnections;
        NoDelay(connection);
        if (!FStopping)
            Serve(connection);
        {
            // Clearing and closing happen under one lock, so the destructor cannot shut down a
            // descriptor number that has been closed and given out again.
            std::lock_guard lock(FMutex);
            FConnection = -1;
            ::close(connection);
        }
    }
}

void TBenchServer::Serve(int connection)
{
    if (!SendAll(connection, kGreeting))
        return;
    std::vector<char> buffer(kReceiveChunk);
    std::string pending; // a line that has not ended yet
    while (true) {
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // the client is done with this connection
        // A receive can hold part of a line or several lines. After "whoami\n\rcli" the first
        // command is answered, the CR is skipped and "cli" waits for the next receive.
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        while (true) {
            const std::size_t end = FindLineBreak(pending, start);
            if (end == std::string::npos)
                break;
            // A view into pending, valid because pending is not changed until the inner loop is
            // done.
            const std::string_view line(pending.data() + start, end - start);
            start = end + 1;
            if (line.empty())
                continue; // the CR of LF CR, or a keep-alive: no answer
            // Options are ignored: "clientlist -uid" looks up "clientlist". Without a blank, find
            // gives npos and substr takes the whole line.
            const std::string_view word = line.substr(0, line.find(' '));
            const auto reply = FReplies.find(word);
            const std::string_view bytes = reply == FReplies.end() ? kUnknownCommand : std::string_view(reply->second);
            FAnswered.fetch_add(1, std::memory_order_relaxed);
            if (!SendAll(connection, bytes))
                return;
            // The reply to quit has gone out by now; returning lets Run close the connection.
            if (word == "quit")
                return;
        }
        // Erased once per receive and not per line, so the remaining text is moved only once.
        pending.erase(0, start);
    }
}

// Connects but reads nothing, so the greeting is still waiting and its bytes count in the total of
// the first RoundTrip.
TRawClient::TRawClient(std::uint16_t port, TRawExtra extra)
    : FExtra(extra)
    , FBuffer(256 * 1024, '\0')
{
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
        throw std::runtime_error("raw client: socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(FSocket);
        throw std::runtime_error("raw client: connect failed");
    }
    NoDelay(FSocket);
}

TRawClient::~TRawClient() { ::close(FSocket); }

// Sends one command, given without its line end, and returns the number of bytes received up to
// the closing ok line. The reply is not kept, so the time is that of the socket calls and the
// chosen extras.
std::size_t TRawClient::RoundTrip(std::string_view line)
{
    FLine.assign(line);
    FLine.append("\n\r");
    // The result is ignored: the call is there for its cost, and the zero timeout keeps it from
    // waiting.
    if (FExtra.polls) {
        pollfd p {FSocket, POLLIN | POLLRDHUP, 0};
        ::poll(&p, 1, 0);
    }
    if (::send(FSocket, FLine.data(), FLine.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(FLine.size()))
        throw std::runtime_error("raw client: send failed");
    std::size_t total = 0;
    FTail.clear();
    while (true) {
        // Clears the whole 256 kB buffer before each receive, however few bytes arrive, to add
        // that cost to the measurement.
        if (FExtra.zeroFill)
            std::memset(FBuffer.data(), 0, FBuffer.size());
        if (FExtra.polls) {
            pollfd p {FSocket, POLLIN, 0};
            ::poll(&p, 1, 5000);
        }
        const ssize_t got = ::recv(FSocket, FBuffer.data(), FBuffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("raw client: the connection ended before the reply did");
        const auto n = static_cast<std::size_t>(got);
        total += n;
        // Keep only the last bytes: enough to recognise the error line that ends the reply.
        FTail.append(FBuffer.data() + (n > kOkLine.size() ? n - kOkLine.size() : 0), n > kOkLine.size() ? kOkLine.size() : n);
        // The ok line may be split over two receives, so the tail joins the ends of both and is
        // then cut to that length.
        if (FTail.size() > kOkLine.size())
            FTail.erase(0, FTail.size() - kOkLine.size());
        // Only the ok line ends the loop. A refused command ends with another error line and would
        // leave the client waiting, so send only commands the server knows.
        if (std::string_view(FTail).ends_with(kOkLine))
            return total;
    }
}

} // namespace OstrumTS3::Bench
