/*
 * Runs the simulator behind one poll loop: it accepts query connections, feeds received bytes and
 * control lines to the TSimulator and sends what has been queued in reply. The two sides meet in
 * the session's FOut buffer and its FClosing and FDropped flags, which the loop examines after
 * handling input. A map from descriptor to session id links them, so a connection that ends must
 * be disconnected from the simulator and removed from the map together. Signals reach the loop
 * through a flag and a pipe.
 */
#include "Network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <map>
#include <vector>

namespace tsqsim {

namespace {

// A reader that stops reading is dropped before its backlog eats the memory.
constexpr std::size_t kMaxBacklog = 64u << 20;

// A signal handler gets no context of its own, so the pipe's write end and the flag are globals.
// At -1 there is no pipe yet and the handler sets just the flag.
int gWakeWrite = -1;
volatile std::sig_atomic_t gSignalled = 0;

// The flag alone is not enough: a signal that lands after the loop tested it but before poll would
// leave poll asleep. The byte in the pipe makes poll return. write is allowed in a signal handler,
// where streams and locks are not.
extern "C" void OnSignal(int)
{
    gSignalled = 1;
    if (gWakeWrite >= 0) {
        char byte = 1;
        // The pipe is non-blocking, so the handler cannot hang. If the pipe is full the write
        // fails, but then a byte is already waiting.
        [[maybe_unused]] auto written = write(gWakeWrite, &byte, 1);
    }
}

// Reads the current flags first so that the others survive.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct TAddress
{
    sockaddr_storage FStorage {};
    socklen_t FLength = 0;
    bool FLoopback = false;
};

// Accepts numeric addresses and the word localhost, with no name lookup; anything else returns
// false. The port must already be within 0 to 65535, as the cast would turn 65536 into 0.
bool ParseAddress(const std::string& text, int port, TAddress& address)
{
    std::string host = text == "localhost" ? "127.0.0.1" : text;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.FStorage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.FStorage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        address.FLength = sizeof(sockaddr_in);
        address.FLoopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        address.FLength = sizeof(sockaddr_in6);
        address.FLoopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        return true;
    }
    return false;
}

// Peer address as text plus port; IPv6 addresses in brackets for `host:port` display.
std::pair<std::string, int> Describe(const sockaddr_storage& storage, bool brackets)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // Without brackets the port could not be told from the address: ::1 with port 10011 is
        // shown as [::1]:10011.
        return {brackets ? std::string(1, '[').append(text).append("]") : std::string(text), ntohs(v6.sin6_port)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

} // namespace

// Returns a non-blocking listening socket that the caller must close, or -1 after a message on
// stderr. Port 0 is allowed and lets the system choose; BoundAddress then tells which port it
// became.
int ListenTcp(const std::string& host, int port, bool allowRemote)
{
    TAddress address;
    if (port < 0 || port > 65535 || !ParseAddress(host, port, address)) {
        std::cerr << "tsq-sim: bad address " << host << " port " << port << "\n";
        return -1;
    }
    if (!address.FLoopback && !allowRemote) {
        std::cerr << "tsq-sim: refusing to listen on non-loopback address " << host << " without --allow-remote\n";
        return -1;
    }
    int fd = socket(address.FStorage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets a restarted server bind while connections of the previous run linger in
    // TIME_WAIT. The chain stops at the first failing call, so errno is read for that one, before
    // close can change it.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || bind(fd, reinterpret_cast<sockaddr*>(&address.FStorage), address.FLength) != 0 || listen(fd, 128) != 0) {
        std::cerr << "tsq-sim: cannot listen on " << host << ":" << port << ": " << std::strerror(errno) << "\n";
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Serve accepts until accept fails, which on a blocking socket would hang the loop.
    SetNonBlocking(fd);
    return fd;
}

std::string BoundAddress(int fd)
{
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    auto [host, port] = Describe(bound, true);
    return host + ":" + std::to_string(port);
}

namespace {

// Returns -1 both when no control input is wanted and when opening fails; Serve tells the two
// apart by the empty path.
int OpenControl(const std::string& path)
{
    if (path.empty())
        return -1;
    if (path == "-")
        return STDIN_FILENO;
    struct stat info
    {
    };
    bool fifo = stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    // A FIFO opened for writing too never reports end of file, so writers may come and go.
    int fd = open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        std::cerr << "tsq-sim: cannot open control " << path << ": " << std::strerror(errno) << "\n";
    return fd;
}

// Sends what the socket takes now; false when the connection is gone.
bool Flush(int fd, std::string& out)
{
    while (!out.empty()) {
        ssize_t sent = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // The socket may take just part of the data; the rest moves to the front and is tried
            // again.
            out.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            // A full socket buffer is no failure: what is left stays in out until poll reports
            // room.
            return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

// Closes without a reset: unread input at close() would make the kernel send RST, and the peer
// could lose the answer to its `quit`.
void Drop(int fd)
{
    // Sends the end of the stream first, then discards unread input. The descriptor must be
    // non-blocking, or the loop would wait for the peer to close instead of ending once nothing is
    // left to read.
    shutdown(fd, SHUT_WR);
    char scratch[4096];
    while (recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
    close(fd);
}

} // namespace

int Serve(TSimulator& simulator, const TNetOptions& options)
{
    int listener = ListenTcp(options.FBind, options.FPort, options.FAllowRemote);
    if (listener < 0)
        return 1;
    int wake[2];
    if (pipe(wake) != 0) {
        std::cerr << "tsq-sim: pipe: " << std::strerror(errno) << "\n";
        return 1;
    }
    SetNonBlocking(wake[0]);
    SetNonBlocking(wake[1]);
    // Set before the handlers are installed, so a signal they catch finds the pipe ready.
    gWakeWrite = wake[1];
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int control = OpenControl(options.FControl);
    if (control < 0 && !options.FControl.empty())
        return 1;
    std::string controlIn;

    // Printed once the listener, the handlers and the control input are ready, and flushed below,
    // so a program that waits for this line may connect at once.
    std::cout << "listening on " << BoundAddress(listener) << "\n";
    for (const std::string& line : options.FAnnounce)
        std::cout << line << "\n";
    std::cout << std::flush;

    std::map<int, int> sessions; // fd -> session id
    std::vector<pollfd> fds;
    std::vector<char> buffer(64 * 1024);
    while (!gSignalled && !simulator.StopRequested()) {
        const TClock::time_point now = TClock::now();
        const bool paused = simulator.Paused(now);
        fds.clear();
        // The first four slots are fixed and keep their place even when unused, since the code
        // below reads them by index; sessions start at slot 4.
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        fds.push_back({control, POLLIN, 0}); // poll ignores negative descriptors
        fds.push_back({options.FAdopt ? options.FAdopt->Handle() : -1, POLLIN, 0});
        for (auto [fd, id] : sessions) {
            const TSession* session = simulator.Session(id);
            // POLLOUT is requested only with output waiting and no pause. A socket with free
            // buffer space is writable at once, so asking without need would make the loop spin.
            fds.push_back({fd, static_cast<short>(POLLIN | (session->FOut.empty() || paused ? 0 : POLLOUT)), 0});
        }
        // The timers (idle time-outs, the end of a pause) live in the poll time-out.
        int timeout = -1;
        if (auto deadline = simulator.NextDeadline(now)) {
            // Rounds up, because 0.4 ms cut to 0 would make poll return again and again until the
            // deadline. A deadline already past becomes 0, and with none poll waits without limit.
            auto millis = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            timeout = static_cast<int>(std::clamp<long long>(millis, 0, std::numeric_limits<int>::max()));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "tsq-sim: poll: " << std::strerror(errno) << "\n";
            break;
        }

        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_storage peer {};
                socklen_t length = sizeof peer;
                int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
                if (fd < 0)
                    break;
                SetNonBlocking(fd);
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                auto [peerHost, peerPort] = Describe(peer, false);
                // New connections are not in fds yet, so they are first read in the next round,
                // but the send loop below already covers them.
                sessions[fd] = simulator.Connect(peerHost, peerPort);
            }
        }

        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(control, buffer.data(), buffer.size());
            if (got > 0) {
                controlIn.append(buffer.data(), static_cast<std::size_t>(got));
                // One read may bring several lines or half of one. From "a\r\nb" the line "a" is
                // run and "b" stays in controlIn until its line feed arrives.
                for (std::size_t lf; (lf = controlIn.find('\n')) != std::string::npos;) {
                    std::string line = controlIn.substr(0, lf);
                    controlIn.erase(0, lf + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    if (line.find_first_not_of(' ') != std::string::npos && line[0] != '#')
                        std::cout << simulator.Control(line) << std::endl;
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of the control input: keep serving, just stop listening to it.
                if (control != STDIN_FILENO)
                    close(control);
                // The negative descriptor makes poll skip this slot from now on.
                control = -1;
            }
        }

        if (fds[3].revents & POLLIN) {
            for (TAdopted& adopted : options.FAdopt->Take()) {
                SetNonBlocking(adopted.FFd);
                const int id = simulator.Connect(adopted.FPeerIp, adopted.FPeerPort);
                // From here on the adopted socket belongs to this loop, which closes it like an
                // accepted one.
                sessions[adopted.FFd] = id;
                // Authenticated by the other listener: no login command needed.
                simulator.Session(id)->FLoggedIn = true;
                simulator.Session(id)->FLoginName = adopted.FLoginName;
            }
        }

        for (std::size_t i = 4; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int fd = fds[i].fd;
            // One read per round and connection, so a busy client cannot hold up the others; poll
            // reports whatever is left next time.
            ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                simulator.Receive(sessions[fd], std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Must come before the erase, after which sessions[fd] would insert a new entry
                // with id 0.
                simulator.Disconnect(sessions[fd]);
                sessions.erase(fd);
                close(fd);
            }
        }

        simulator.Tick(TClock::now());
        // Dropped at once: what was not sent yet is lost, as when the network goes.
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (!simulator.Session(it->second)->FDropped) {
                ++it;
                continue;
            }
            simulator.Disconnect(it->second);
            Drop(it->first);
            it = sessions.erase(it);
        }
        // A paused server sends nothing and closes nothing; output waits in the buffers.
        if (simulator.Paused(TClock::now()))
            continue;

        // Any command or control line may have queued output for any connection.
        for (auto it = sessions.begin(); it != sessions.end();) {
            TSession* session = simulator.Session(it->second);
            // The limit applies to what is left after sending, so a large answer the socket takes
            // at once does not count against the client.
            bool alive = Flush(it->first, session->FOut) && session->FOut.size() <= kMaxBacklog;
            // A closing session stays until its buffer is empty, so its last answer still goes
            // out.
            if (alive && !(session->FClosing && session->FOut.empty())) {
                ++it;
                continue;
            }
            simulator.Disconnect(it->second);
            Drop(it->first);
            it = sessions.erase(it);
        }
    }

    // On shutdown the connections close without a further attempt to send queued output.
    for (auto [fd, id] : sessions)
        close(fd);
    close(listener);
    return 0;
}

} // namespace tsqsim
