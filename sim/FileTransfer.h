// The file store and the file-transfer port of the simulator.
//
// The query thread negotiates transfers (Offer) and runs the file commands on the store. Each
// dialled transfer connection gets a thread of its own that moves the bytes with blocking I/O
// and large buffers, so bulk data never passes through the query poll loop. The table of
// pending and running transfers is shared between those threads under FMutex.
#pragma once

#include "World.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tsqsim {

// Partial uploads wait beside their target under this prefix; listings hide them and no client
// name may use it.
inline constexpr std::string_view kPartialPrefix = ".tsq-part.";

// Where a client's name lands inside folder: '/'-separated, empty parts skipped, so "/" and ""
// are the folder itself. Empty when the name could leave the folder (a ".." or "." part), holds a
// NUL, or names a partial upload: the commands answer 2054 invalid path.
std::optional<std::filesystem::path> ResolveName(const std::filesystem::path& folder, std::string_view name);
std::filesystem::path PartialOf(const std::filesystem::path& file);

// Set up by the query thread before Offer publishes it; after that only the guarded fields and
// FDone change.
struct TTransfer
{
    int FServerFtId = 0, FClientFtId = 0, FServerId = 0, FClientId = 0, FDatabaseId = 0;
    std::string FKey;
    bool FUpload = false;
    std::filesystem::path FFile;    // the target of an upload, the source of a download
    std::string FPath, FName;       // as the client named them, for ftlist
    long long FSize = 0, FSeek = 0; // FSize: the whole file
    TClock::time_point FCreated = TClock::now();
    std::atomic<long long> FDone {0}; // bytes moved over the connection so far

    // Guarded by TFileTransfer's mutex.
    bool FRunning = false;
    bool FStopped = false, FDeleteOnStop = false; // by ftstop
    int FFd = -1;                                 // the connection while running
    TClock::time_point FStarted {};
};

// A transfer as ftlist shows it: the guarded fields copied under the lock.
struct TTransferState
{
    std::shared_ptr<const TTransfer> FTransfer;
    bool FRunning = false;
    TClock::time_point FStarted {};
};

class TFileTransfer
{
public:
    // keyLife: how long a negotiated key waits to be dialled.
    TFileTransfer(std::filesystem::path root, TClock::duration keyLife);
    ~TFileTransfer();
    TFileTransfer(const TFileTransfer&) = delete;
    TFileTransfer& operator=(const TFileTransfer&) = delete;

    // Listens and starts accepting; false after a message on stderr.
    bool Start(const std::string& bind, int port, bool allowRemote);
    // Stops accepting, cuts every transfer connection and waits for their threads.
    void Stop();
    const std::string& Address() const noexcept { return FAddress; }
    int Port() const noexcept { return FPort; }

    // The following are for the query thread.

    // The folder of a channel (channel 0: the server's own files), created when missing.
    std::filesystem::path Folder(int serverId, int channelId) const;
    // Registers a negotiated transfer under a fresh id and key, which it fills in.
    void Offer(const std::shared_ptr<TTransfer>& transfer);
    // Whether a pending or running transfer uses that file.
    bool Busy(const std::filesystem::path& file);
    std::vector<TTransferState> Transfers();
    // Ends a transfer of that server, pending or running; false when there is none.
    bool Cancel(int serverId, int serverFtId, bool deletePartial);
    // The next transfer connection to present a valid key closes after this many bytes.
    void CutNext(long long bytes);

private:
    void AcceptLoop();
    void Run(int fd);
    // The byte count moved; the transfer is complete when it reaches FSize - FSeek.
    long long Upload(int fd, TTransfer& transfer, long long limit);
    long long Download(int fd, TTransfer& transfer, long long limit);
    std::string NewKey();

    std::filesystem::path FRoot;
    TClock::duration FKeyLife;
    std::string FAddress;
    int FPort = 0;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    std::thread FAcceptor;
    std::atomic<bool> FStopping {false};

    std::mutex FMutex;                                    // everything below, and the guarded fields of every TTransfer
    std::map<int, std::shared_ptr<TTransfer>> FTransfers; // by serverftfid
    std::map<std::thread::id, std::thread> FWorkers;
    std::vector<std::thread::id> FFinished; // workers that are done and wait to be joined
    std::vector<int> FConnections;          // every open transfer connection, for Stop
    int FNextId = 1;
    long long FCut = -1;
    std::mt19937_64 FRandom {std::random_device {}()};
};

} // namespace tsqsim
