// The transport of a threaded session that can reconnect (internal, not installed): it passes
// every call on to the connection in place, which the reader replaces after a loss. Callers
// and the reader each work on their own reference to it, so that a replacement never pulls a
// connection from under a read, a write or a message that names the peer.
#pragma once

#include "OstrumTS3/Transport.h"

#include <memory>
#include <mutex>

namespace OstrumTS3 {

class TSwappableTransport final : public ITransport
{
public:
    explicit TSwappableTransport(std::unique_ptr<ITransport> first)
        : FCurrent(std::move(first))
    {
    }

    void Write(std::string_view bytes) override { Current()->Write(bytes); }
    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override
    {
        return Current()->Read(buffer, capacity, timeoutMs);
    }
    bool Connected() override { return Current()->Connected(); }
    void Shutdown() noexcept override
    {
        std::lock_guard lock(FMutex);
        FShut = true;
        FCurrent->Shutdown();
    }
    std::string Describe() const override { return Current()->Describe(); }
    std::string Host() const override { return Current()->Host(); }
    std::unique_ptr<ITransport> Reopen() const override { return Current()->Reopen(); }

    // Connects anew with the same settings and puts the new connection in place. False when
    // the transport cannot reconnect or was shut down; raises what connecting raises.
    bool Replace()
    {
        std::unique_ptr<ITransport> fresh = Current()->Reopen();
        if (!fresh)
            return false;
        std::lock_guard lock(FMutex);
        if (FShut)
            return false;
        FCurrent = std::move(fresh);
        return true;
    }

private:
    std::shared_ptr<ITransport> Current() const
    {
        std::lock_guard lock(FMutex);
        return FCurrent;
    }
    mutable std::mutex FMutex;
    std::shared_ptr<ITransport> FCurrent;
    bool FShut = false;
};

} // namespace OstrumTS3
