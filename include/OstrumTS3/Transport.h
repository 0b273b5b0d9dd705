// The byte stream under a session: raw TCP here, SSH in SshTransport.h; the session does not
// know which one it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace OstrumTS3 {

class ITransport
{
public:
    virtual ~ITransport() = default;
    // Writes every byte or raises TConnectionError / TConnectionClosedError.
    virtual void Write(std::string_view bytes) = 0;
    // Waits at most timeoutMs (negative: no limit) for data and reads what is there, up to
    // capacity. Returns 0 when the time passed without data; raises TConnectionClosedError
    // when the peer closed the connection and TConnectionError on a socket error.
    virtual std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) = 0;
    // False once the connection is known to be closed (by either side).
    virtual bool Connected() = 0;
    // Wakes a reader blocked in Read (it then sees a closed connection); safe from any thread.
    virtual void Shutdown() noexcept = 0;
    virtual std::string Describe() const = 0; // "host:port", for messages
    // The host this connection reached, as it was given ("[::1]" for IPv6): a file transfer
    // opens its own TCP connection there. By default Describe() without its ":port".
    virtual std::string Host() const;
    // A new connection with the same settings (an SSH host key is checked again), for a session
    // that reconnects; nullptr when this transport cannot make one. Raises what connecting raises.
    virtual std::unique_ptr<ITransport> Reopen() const { return nullptr; }
};

struct TTcpOptions
{
    int connectTimeoutMs = 10000;
};

class TTcpTransport final : public ITransport
{
public:
    // A host that begins with "[" is an IPv6 address in brackets. Raises TConnectionError
    // naming host and port when resolving or connecting fails.
    TTcpTransport(const std::string& host, std::uint16_t port, TTcpOptions options = {});
    ~TTcpTransport() override;
    TTcpTransport(const TTcpTransport&) = delete;
    TTcpTransport& operator=(const TTcpTransport&) = delete;

    void Write(std::string_view bytes) override;
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override;
    bool Connected() override;
    void Shutdown() noexcept override;
    std::string Describe() const override;
    std::string Host() const override { return FHost; }
    std::unique_ptr<ITransport> Reopen() const override;
    // The socket, for a caller that moves bulk data over it itself (a file transfer sets its
    // own time limits on it and then no longer calls Read). It stays owned by the transport.
    int NativeHandle() const noexcept { return FSocket; }

private:
    int FSocket = -1;
    std::atomic<bool> FClosed {false};
    int FReceiveTimeout = -2; // as last set on the socket; -1 means none
    std::string FHost;
    std::uint16_t FPort;
    TTcpOptions FOptions;
};

} // namespace OstrumTS3
