// The byte stream of a session inside SSH: servers of newer versions offer the query only
// there. The SSH login authenticates the query account, so no login command follows; the
// greeting comes after the shell opens. No PTY is requested (a PTY would cut long lines).
//
// Threads: Read and Write may run on different threads (the threaded session reads on its
// reader thread while callers write); every libssh call happens under one lock, and a Read
// waits for data outside it. Shutdown is safe from any thread.
#pragma once

#include "OstrumTS3/Transport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OstrumTS3 {

struct TSshOptions
{
    std::string host; // a host that begins with "[" is an IPv6 address in brackets
    std::uint16_t port = 10022;
    std::string user = "serveradmin";
    std::string password; // sent to the SSH server only, never logged or stored
    // The known-hosts file the server's key is checked against; empty: ~/.ssh/known_hosts.
    std::string knownHostsFile;
    // Trust on first use: a server whose key is not in the file yet is accepted and its key
    // appended. A key that differs from the one on file is refused all the same.
    bool acceptNewHostKey = false;
    int connectTimeoutMs = 10000;
};

class TSshTransport final : public ITransport
{
public:
    // Connects, checks the host key, logs in with the password and opens a shell channel.
    // Raises THostKeyError (unknown or changed key, with its SHA256 fingerprint),
    // TAuthenticationError (name or password refused) or TConnectionError.
    explicit TSshTransport(const TSshOptions& options);
    ~TSshTransport() override;
    TSshTransport(const TSshTransport&) = delete;
    TSshTransport& operator=(const TSshTransport&) = delete;

    void Write(std::string_view bytes) override;
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override;
    bool Connected() override;
    void Shutdown() noexcept override;
    std::string Describe() const override;
    std::string Host() const override { return FOptions.host; }
    std::unique_ptr<ITransport> Reopen() const override;

private:
    TSshOptions FOptions; // to reconnect; the password stays in memory only
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// A session of either class over SSH; logPath as with the transport constructors of the
// sessions (empty: no log). Raises what TSshTransport's constructor raises.
template <class TSession> std::unique_ptr<TSession> MakeSshSession(const TSshOptions& options, const std::string& logPath = {})
{
    return std::make_unique<TSession>(std::make_unique<TSshTransport>(options), logPath);
}

} // namespace OstrumTS3
