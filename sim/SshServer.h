// The SSH listener of the simulator. Each SSH connection runs on a thread of its own up to an
// open shell channel (password login against the accounts, no PTY); then the channel is joined
// to one end of a socket pair, and the other end goes to the poll loop as an ordinary
// connection that is already logged in. The protocol itself stays in the loop's thread.
#pragma once

#include "Network.h"
#include "World.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsqsim {

struct TSshConnection;

struct TSshListenOptions
{
    std::string FBind = "127.0.0.1";
    int FPort = 10022;
    bool FAllowRemote = false;
    // The host key: read from this file, or created there when it does not exist. Empty: a
    // fresh key for this run only.
    std::string FHostKey;
};

class TSshServer final : public IAdoptSource
{
public:
    TSshServer();
    ~TSshServer() override;
    TSshServer(const TSshServer&) = delete;
    TSshServer& operator=(const TSshServer&) = delete;

    // Loads or creates the host key, listens and starts accepting. The accounts are a copy:
    // the SSH threads never touch the simulator's world. False after a message on stderr.
    bool Start(const TSshListenOptions& options, std::vector<TAccount> accounts);
    // Stops accepting, ends every SSH connection and waits for their threads.
    void Stop();

    // "<addr>:<port>" as bound, and the host key's fingerprint ("SHA256:...").
    const std::string& Address() const noexcept { return FAddress; }
    const std::string& Fingerprint() const noexcept { return FFingerprint; }

    int Handle() const override { return FReady[0]; }
    std::vector<TAdopted> Take() override;

    // For the connection threads.
    bool CheckPassword(const std::string& user, const std::string& password) const;
    void Adopt(TAdopted adopted);

private:
    void AcceptLoop();

    std::vector<TAccount> FAccounts;
    std::string FAddress, FFingerprint;
    void* FBind = nullptr;    // ssh_bind
    int FStop[2] = {-1, -1};  // readable once Stop began
    int FReady[2] = {-1, -1}; // readable while adopted connections wait
    std::thread FAcceptor;
    std::atomic<bool> FStopping {false};

    std::mutex FMutex; // FConnections, FAdopted
    std::vector<std::unique_ptr<TSshConnection>> FConnections;
    std::vector<TAdopted> FAdopted;
};

} // namespace tsqsim
