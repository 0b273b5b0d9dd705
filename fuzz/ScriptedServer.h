// What the two reply-collector targets share: an in-memory ITransport that plays a server
// whose answers come from the fuzz input, and the commands run against it.
//
// Input: bytes 0 and 1 hold flags (TScript); the rest is split at NUL into blocks and each
// block at 0x01 into fragments (the reads the session gets). Block 0, the greeting, is there
// from the start; block k becomes readable with the k-th write. Once every released byte has
// been read, the transport either reports a closed connection (flag bit 0) or stays silent.
#pragma once

#include "OstrumTS3/OstrumTS3.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace OstrumTS3::Fuzzing {

struct TScript
{
    // bit 0: close after the last byte; bit 1: FIgnoreEmptyResult; bit 2: do not resolve
    // permission names; bits 3 to 12: the clientlist options; bits 13 to 15: channellist options.
    std::uint16_t flags = 0;
    std::vector<std::vector<std::string>> blocks;

    static TScript Parse(const std::uint8_t* data, std::size_t size)
    {
        TScript script;
        std::string_view input(reinterpret_cast<const char*>(data), size);
        for (int b = 0; b < 2 && !input.empty(); ++b) {
            script.flags |= static_cast<std::uint16_t>(static_cast<unsigned char>(input.front()) << (8 * b));
            input.remove_prefix(1);
        }
        script.blocks.emplace_back(1);
        for (const char c : input) {
            if (c == '\0')
                script.blocks.emplace_back(1);
            else if (c == '\x01')
                script.blocks.back().emplace_back();
            else
                script.blocks.back().back().push_back(c);
        }
        return script;
    }
    bool Flag(int bit) const { return (flags >> bit) & 1u; }
};

class TScriptedTransport final : public ITransport
{
public:
    // waitForData: Read waits up to its time limit for a write to release more (the reader
    // thread of the threaded session); otherwise an empty read returns at once, as if the
    // time limit had passed (the base session reads on the writing thread itself).
    TScriptedTransport(TScript script, bool waitForData)
        : FBlocks(std::move(script.blocks))
        , FCloseAtEnd(script.Flag(0))
        , FWaitForData(waitForData)
    {
        Release();
    }

    void Write(std::string_view bytes) override
    {
        // Every write is one whole command line.
        if (bytes.size() < 2 || !bytes.ends_with("\n\r") || bytes.find_first_of("\n\r") != bytes.size() - 2)
            std::abort();
        std::lock_guard lock(FMutex);
        if (FClosed || FShutdown)
            throw TConnectionClosedError("closed");
        ++FWrites;
        Release();
        FChanged.notify_all();
    }

    std::size_t Read(char* buffer, std::size_t capacity, int timeoutMs) override
    {
        std::unique_lock lock(FMutex);
        // A write ends the wait even when it released nothing: silence is then certain.
        const std::size_t writes = FWrites;
        const auto ready = [&] { return FShutdown || !FPending.empty() || AtEnd() || FWrites != writes; };
        if (FWaitForData && !ready()) {
            if (timeoutMs < 0)
                FChanged.wait(lock, ready);
            else
                FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        if (FShutdown)
            throw TConnectionClosedError("shut down");
        if (FPending.empty()) {
            if (!AtEnd())
                return 0;
            FClosed = true;
            throw TConnectionClosedError("closed by the peer");
        }
        std::string& fragment = FPending.front();
        const std::size_t n = fragment.size() < capacity ? fragment.size() : capacity;
        std::memcpy(buffer, fragment.data(), n);
        fragment.erase(0, n);
        if (fragment.empty())
            FPending.pop_front();
        return n;
    }

    bool Connected() override
    {
        std::lock_guard lock(FMutex);
        return !FClosed && !FShutdown;
    }

    void Shutdown() noexcept override
    {
        std::lock_guard lock(FMutex);
        FShutdown = true;
        FChanged.notify_all();
    }

    std::string Describe() const override { return "memory:0"; }

private:
    void Release()
    {
        if (FNext < FBlocks.size()) {
            for (std::string& fragment : FBlocks[FNext]) {
                if (!fragment.empty())
                    FPending.push_back(std::move(fragment));
            }
            ++FNext;
        }
    }
    bool AtEnd() const { return FCloseAtEnd && FNext >= FBlocks.size() && FPending.empty(); }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::vector<std::string>> FBlocks;
    std::size_t FNext = 0;
    std::size_t FWrites = 0;
    std::deque<std::string> FPending;
    bool FCloseAtEnd;
    bool FWaitForData;
    bool FClosed = false;
    bool FShutdown = false;
};

// Runs a fixed series of commands that read records, lists, id lists and file-transfer
// replies; after each one, between() runs (the threaded target dispatches notifications).
// Only the library's own exceptions are expected: anything else escapes and is a finding.
template <class TBetween> void RunCommands(TOstrumTS3& session, const TScript& script, TBetween between)
{
    session.FIgnoreEmptyResult = script.Flag(1);
    session.FResolvePermissionNames = !script.Flag(2);
    // A 524 is refused at once unless it asks for no wait, and never slows the later commands
    // to the servers' rate: waiting tests nothing here and cut the runs a second to 1.
    TFloodPolicy flood;
    flood.commands = 1000; // the window is filled one entry a command after a 524: keep it small
    flood.window = std::chrono::milliseconds(1);
    flood.longestWait = std::chrono::milliseconds(0);
    session.SetFloodPolicy(flood);
    const auto run = [&](auto&& command) {
        try {
            command();
        } catch (const TOstrumError&) {
            // refusals, time-outs, closed connections and malformed id lists are all answers here
        }
        between();
    };
    run([&] {
        TVersionResponse r;
        session.Version(r);
    });
    run([&] {
        TWhoAmIResponse r;
        session.WhoAmI(r);
    });
    run([&] {
        TClientListResponse r;
        session.ClientList(script.Flag(3), script.Flag(4), script.Flag(5), script.Flag(6), script.Flag(7), script.Flag(8),
                           script.Flag(9), script.Flag(10), script.Flag(11), script.Flag(12), r);
    });
    run([&] {
        TServerInfoResponse r;
        session.ServerInfo(r);
    });
    run([&] {
        TChannelListResponse r;
        session.ChannelList(script.Flag(13), script.Flag(14), script.Flag(15), true, false, true, r);
    });
    run([&] {
        TClientInfoResponse r;
        session.ClientInfo(5, r);
    });
    run([&] {
        TClientDBListResponse r;
        session.ClientDbList(0, 25, true, r);
    });
    run([&] {
        TLogView301Response r;
        session.LogView(100, true, false, 0, r);
    });
    run([&] {
        TFtInitResponse r;
        session.FtInitDownload(1, "/icon_1", 0, 0, r);
    });
    run([&] {
        TPermOverviewResponse r;
        session.PermOverview(1, 2, r);
    });
    session.Quit();
}

} // namespace OstrumTS3::Fuzzing
