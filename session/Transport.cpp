#include "OstrumTS3/Transport.h"

#include "OstrumTS3/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OstrumTS3 {

namespace {

std::string SystemText(int error) { return std::strerror(error); }

// A list reply can be megabytes. On a fresh connection the kernel widens the receive window
// step by step, and a client that works between its reads then waits for the server: on
// loopback an 8 MB list arrived about 1 ms sooner with a large buffer from the start. Setting
// a buffer ends the kernel's own tuning for the socket, so it is set only where the system
// allows at least this much; a smaller fixed buffer would make large replies slower.
constexpr int kLargeReceiveBuffer = 4 << 20;

bool LargeReceiveBufferAllowed()
{
    // The system's limit holds for every socket: one probe tells it.
    static const bool allowed = [] {
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return false;
        int size = kLargeReceiveBuffer;
        socklen_t length = sizeof size;
        const bool granted = ::setsockopt(probe, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0
            && ::getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 && size >= kLargeReceiveBuffer;
        ::close(probe);
        return granted;
    }();
    return allowed;
}

// Connects one address within the time limit; returns the socket or -1 with errno set.
int ConnectOne(const addrinfo& address, int timeoutMs)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0)
        return -1;
    if (LargeReceiveBufferAllowed()) { // before connecting: the window scale is agreed then
        const int size = kLargeReceiveBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        pollfd p {fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 0)
            error = ETIMEDOUT;
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    // Back to blocking: reads wait in poll, writes must go out whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

std::string ITransport::Host() const
{
    const std::string peer = Describe();
    const std::size_t colon = peer.rfind(':');
    // "[::1]:10011" keeps its brackets; a text without a port is the host itself.
    if (colon == std::string::npos || (peer.front() == '[' && colon < peer.find(']')))
        return peer;
    return peer.substr(0, colon);
}

TTcpTransport::TTcpTransport(const std::string& host, std::uint16_t port, TTcpOptions options)
    : FHost(host)
    , FPort(port)
    , FOptions(options)
{
    std::string name = host;
    int family = AF_UNSPEC;
    if (!name.empty() && name.front() == '[') {
        family = AF_INET6;
        name = name.substr(1, name.find(']') == std::string::npos ? std::string::npos : name.find(']') - 1);
    }
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw TConnectionError("Der Host " + Describe() + " konnte nicht aufgelöst werden: " + ::gai_strerror(rc));
    int lastError = 0;
    for (const addrinfo* a = found; a != nullptr && FSocket < 0; a = a->ai_next) {
        FSocket = ConnectOne(*a, options.connectTimeoutMs);
        if (FSocket < 0)
            lastError = errno;
    }
    ::freeaddrinfo(found);
    if (FSocket < 0)
        throw TConnectionError("Verbindung zu " + Describe() + " fehlgeschlagen: " + SystemText(lastError));
}

TTcpTransport::~TTcpTransport()
{
    if (FSocket >= 0)
        ::close(FSocket);
}

std::string TTcpTransport::Describe() const { return FHost + ":" + std::to_string(FPort); }

std::unique_ptr<ITransport> TTcpTransport::Reopen() const { return std::make_unique<TTcpTransport>(FHost, FPort, FOptions); }

void TTcpTransport::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            FClosed = true;
            if (error == EPIPE || error == ECONNRESET)
                throw TConnectionClosedError("Die Verbindung zu " + Describe() + " ist geschlossen.");
            throw TConnectionError("Schreiben an " + Describe() + " fehlgeschlagen: " + SystemText(error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::size_t TTcpTransport::Read(char* buffer, std::size_t capacity, int timeoutMs)
{
    if (FClosed)
        throw TConnectionClosedError("Die Verbindung zu " + Describe() + " ist geschlossen.");
    // One blocking receive with the time limit set on the socket: half the system calls of
    // poll-then-receive, and the limit only changes when the caller changes it.
    const int wanted = timeoutMs < 0 ? -1 : timeoutMs;
    if (wanted != FReceiveTimeout) {
        timeval tv {};
        if (wanted > 0) {
            tv.tv_sec = wanted / 1000;
            tv.tv_usec = static_cast<suseconds_t>(wanted % 1000) * 1000;
        } else if (wanted == 0) {
            tv.tv_usec = 1; // zero would mean no limit
        }
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        FReceiveTimeout = wanted;
    }
    ssize_t got;
    do {
        got = ::recv(FSocket, buffer, capacity, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) {
        FClosed = true;
        throw TConnectionClosedError("Die Verbindung zu " + Describe() + " ist geschlossen.");
    }
    if (got < 0)
        throw TConnectionError("Lesen von " + Describe() + " fehlgeschlagen: " + SystemText(errno));
    return static_cast<std::size_t>(got);
}

bool TTcpTransport::Connected()
{
    // Known from the last read or write: a closed connection shows there at the latest.
    return !FClosed && FSocket >= 0;
}

void TTcpTransport::Shutdown() noexcept
{
    if (FSocket >= 0)
        ::shutdown(FSocket, SHUT_RDWR);
}

} // namespace OstrumTS3
