/*
 * Serves file uploads and downloads over a TCP port of its own. Offer registers a transfer under a
 * fresh key; a client then connects and sends that key, and Run finds the transfer by it and moves
 * the bytes. One acceptor thread takes connections, drops expired offers and joins finished
 * workers, while each connection has its own worker thread. FMutex guards the tables these threads
 * share with the callers, and it is not held while file bytes move. An upload is written to a
 * partial file beside its target and takes the final name only when complete.
 */
#include "FileTransfer.h"

#include "Network.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace tsqsim {

namespace {

// NewKey makes keys of this length and Run reads exactly as many bytes, so the client sends the
// key with no terminator.
constexpr std::size_t kKeyLength = 32;
// Large enough that a transfer costs few system calls; one per connection, never the whole file.
constexpr std::size_t kBuffer = 1u << 20;
// A dialler that sends no key, or a transfer that stalls, is given up after this long.
constexpr int kKeySeconds = 10;
constexpr int kStallSeconds = 30;

// The limit holds for each blocking call, not for the whole transfer. A call that runs into it
// fails with EAGAIN, which the transfer loops treat as the end of the connection.
void SetTimeouts(int fd, int seconds)
{
    timeval limit {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// False also when the peer closes early: recv then returns 0 before size bytes have come.
bool ReadExactly(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

// Builds the path part by part, skipping empty parts: "/a//b" gives folder/a/b, and "" or "/"
// gives the folder itself. A "." or ".." part is refused, not resolved, and so is a part with the
// partial prefix, which keeps partial files out of reach by name.
std::optional<std::filesystem::path> ResolveName(const std::filesystem::path& folder, std::string_view name)
{
    // The file calls take C strings, which would end at the NUL and name another file.
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path result = folder;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos)
            slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;
        if (part == "." || part == ".." || part.starts_with(kPartialPrefix))
            return std::nullopt;
        result /= std::string(part); // a part holds no '/', so it can never replace the folder
    }
    return result;
}

// The partial stays in the folder of its target, so the closing rename does not have to cross file
// systems.
std::filesystem::path PartialOf(const std::filesystem::path& file)
{
    return file.parent_path() / (std::string(kPartialPrefix) + file.filename().string());
}

TFileTransfer::TFileTransfer(std::filesystem::path root, TClock::duration keyLife)
    : FRoot(std::move(root))
    , FKeyLife(keyLife)
{
}

TFileTransfer::~TFileTransfer() { Stop(); }

bool TFileTransfer::Start(const std::string& bind, int port, bool allowRemote)
{
    std::error_code error;
    std::filesystem::create_directories(FRoot, error);
    // The directory itself decides, not the error code, which only supplies the text of the
    // message.
    if (!std::filesystem::is_directory(FRoot)) {
        std::cerr << "tsq-sim: cannot use " << FRoot.string() << " for files: " << error.message() << "\n";
        return false;
    }
    FListener = ListenTcp(bind, port, allowRemote);
    if (FListener < 0)
        return false;
    if (pipe2(FWake, O_CLOEXEC) != 0) {
        close(FListener);
        FListener = -1;
        return false;
    }
    FAddress = BoundAddress(FListener);
    // Taken after the last ':', since an IPv6 address has colons of its own.
    FPort = std::stoi(FAddress.substr(FAddress.rfind(':') + 1));
    FAcceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

// The acceptor is joined first, so no connection or worker can be added after the tables are gone
// through. Without a running acceptor there is nothing to do, which makes a second call, or one
// after a failed Start, harmless.
void TFileTransfer::Stop()
{
    if (!FAcceptor.joinable())
        return;
    FStopping = true;
    char byte = 1;
    // The byte ends the poll in AcceptLoop at once; FStopping is set before it, so the loop sees
    // the flag when it wakes.
    [[maybe_unused]] auto written = write(FWake[1], &byte, 1);
    FAcceptor.join();
    std::map<std::thread::id, std::thread> workers;
    {
        std::lock_guard lock(FMutex);
        for (int fd : FConnections)
            shutdown(fd, SHUT_RDWR); // wakes the blocking reads and writes
        workers.swap(FWorkers);
    }
    // Joined without FMutex, because each worker needs it for its last steps in Run and would
    // otherwise block for ever.
    for (auto& [id, worker] : workers)
        worker.join();
    close(FListener);
    close(FWake[0]);
    close(FWake[1]);
}

// Channel 0 has the folder "internal"; server 1 with channel 5 gives virtualserver_1/channel_5
// under the root.
std::filesystem::path TFileTransfer::Folder(int serverId, int channelId) const
{
    std::filesystem::path folder = FRoot / ("virtualserver_" + std::to_string(serverId))
        / (channelId == 0 ? std::string("internal") : "channel_" + std::to_string(channelId));
    std::error_code ignored; // a folder that cannot be made shows up as a missing file later
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string TFileTransfer::NewKey()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string key;
    for (std::size_t i = 0; i < kKeyLength; ++i)
        key += kAlphabet[FRandom() % 64];
    return key;
}

// Id, key and time are set under the same lock as the insertion, so a worker comparing keys cannot
// meet a half-filled entry. The key's life counts from here.
void TFileTransfer::Offer(const std::shared_ptr<TTransfer>& transfer)
{
    std::lock_guard lock(FMutex);
    transfer->FServerFtId = FNextId++;
    transfer->FKey = NewKey();
    transfer->FCreated = TClock::now();
    FTransfers[transfer->FServerFtId] = transfer;
}

// Waiting and running transfers both count, in either direction.
bool TFileTransfer::Busy(const std::filesystem::path& file)
{
    std::lock_guard lock(FMutex);
    return std::any_of(FTransfers.begin(), FTransfers.end(), [&](const auto& entry) { return entry.second->FFile == file; });
}

std::vector<TTransferState> TFileTransfer::Transfers()
{
    std::lock_guard lock(FMutex);
    std::vector<TTransferState> all;
    for (const auto& [id, transfer] : FTransfers)
        all.push_back({transfer, transfer->FRunning, transfer->FStarted});
    return all;
}

// A waiting transfer is removed here; a running one is only told to stop, and its worker removes
// it. A wrong server id counts as not found.
bool TFileTransfer::Cancel(int serverId, int serverFtId, bool deletePartial)
{
    std::lock_guard lock(FMutex);
    auto it = FTransfers.find(serverFtId);
    if (it == FTransfers.end() || it->second->FServerId != serverId)
        return false;
    TTransfer& transfer = *it->second;
    if (transfer.FRunning) {
        // Its thread finds the flags when the connection fails, and cleans up.
        transfer.FStopped = true;
        transfer.FDeleteOnStop = deletePartial;
        // The descriptor is still open here: Run sets it together with FRunning, and takes the
        // transfer out of the table under FMutex before closing it.
        shutdown(transfer.FFd, SHUT_RDWR);
        return true;
    }
    if (deletePartial && transfer.FUpload) {
        std::error_code ignored;
        std::filesystem::remove(PartialOf(transfer.FFile), ignored);
    }
    FTransfers.erase(it);
    return true;
}

// Applies to the next connection that presents a valid key; a negative value means no cut.
void TFileTransfer::CutNext(long long bytes)
{
    std::lock_guard lock(FMutex);
    FCut = bytes;
}

void TFileTransfer::AcceptLoop()
{
    while (!FStopping) {
        // Sleeps until a connection comes or the next unused key expires.
        int timeout = 1000;
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(FMutex);
            const TClock::time_point now = TClock::now();
            for (auto it = FTransfers.begin(); it != FTransfers.end();) {
                const TClock::time_point expiry = it->second->FCreated + FKeyLife;
                if (it->second->FRunning || expiry > now) {
                    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and
                    // the loop would spin until the expiry.
                    if (!it->second->FRunning)
                        timeout = std::min<int>(
                            timeout, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(expiry - now).count()));
                    ++it;
                } else {
                    it = FTransfers.erase(it); // never dialled: gone, as on real servers
                }
            }
            // A worker enters its id as its last step, so the joins below hardly wait.
            for (std::thread::id id : FFinished) {
                finished.push_back(std::move(FWorkers[id]));
                FWorkers.erase(id);
            }
            FFinished.clear();
        }
        for (std::thread& worker : finished)
            worker.join();

        pollfd fds[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // After EINTR the revents are still the zeros set above, so the loop simply starts over.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Takes every waiting connection; the loop ends because the non-blocking listener fails
        // once its queue is empty.
        for (;;) {
            const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC); // blocking, unlike the listener
            if (fd < 0)
                break;
            // Held until the thread is in FWorkers. A worker needs FMutex to report itself
            // finished, so FFinished cannot name a thread that the table does not hold yet.
            std::lock_guard lock(FMutex);
            FConnections.push_back(fd);
            std::thread worker([this, fd] { Run(fd); });
            const std::thread::id id = worker.get_id();
            FWorkers.emplace(id, std::move(worker));
        }
    }
}

void TFileTransfer::Run(int fd)
{
    SetTimeouts(fd, kKeySeconds);
    std::shared_ptr<TTransfer> transfer;
    long long cut = -1;
    char key[kKeyLength];
    if (ReadExactly(fd, key, sizeof key)) {
        std::lock_guard lock(FMutex);
        const std::string_view presented(key, sizeof key);
        for (auto& [id, candidate] : FTransfers) {
            // A running transfer no longer matches, so a key admits one connection.
            if (candidate->FKey == presented && !candidate->FRunning) {
                transfer = candidate;
                transfer->FRunning = true;
                transfer->FFd = fd;
                transfer->FStarted = TClock::now();
                // Leaves -1 in FCut, so a cut is used up by one transfer. With 5000 bytes wanted
                // and a cut of 1000, the limit is 1000; an upload then ends short of wanted and
                // stays a partial file.
                std::swap(cut, FCut);
                break;
            }
        }
    }

    bool shutWrite = false;
    if (transfer) { // else a wrong key: closed at once
        SetTimeouts(fd, kStallSeconds);
        const long long wanted = transfer->FSize - transfer->FSeek;
        const long long limit = cut >= 0 ? std::min(wanted, cut) : wanted;
        const long long moved = transfer->FUpload ? Upload(fd, *transfer, limit) : Download(fd, *transfer, limit);
        bool stopped = false, deletePartial = false;
        {
            std::lock_guard lock(FMutex);
            stopped = transfer->FStopped;
            deletePartial = transfer->FDeleteOnStop;
            transfer->FFd = -1;
            // The local shared pointer keeps the transfer alive for the steps below.
            FTransfers.erase(transfer->FServerFtId);
        }
        if (transfer->FUpload) {
            // Renamed before the close, so a client that saw the close finds the file in place.
            std::error_code ignored;
            const std::filesystem::path partial = PartialOf(transfer->FFile);
            if (moved == wanted && !stopped)
                std::filesystem::rename(partial, transfer->FFile, ignored);
            else if (stopped && deletePartial)
                std::filesystem::remove(partial, ignored);
        } else {
            shutWrite = true;
        }
    }

    // Close and removal happen under one lock, so Stop cannot shut down a descriptor number that
    // is already closed and perhaps in use again.
    std::lock_guard lock(FMutex);
    if (shutWrite)
        shutdown(fd, SHUT_WR);
    close(fd);
    std::erase(FConnections, fd);
    FFinished.push_back(std::this_thread::get_id());
}

// Returns the bytes written in this connection, without those before FSeek, or -1 if the partial
// cannot be prepared. Run compares the result with the wanted count to decide on the rename.
long long TFileTransfer::Upload(int fd, TTransfer& transfer, long long limit)
{
    // No O_TRUNC, which would throw away the bytes that a resumed upload builds on.
    const int out = open(PartialOf(transfer.FFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    // A resumed upload continues at the offered position; a fresh one starts the partial anew.
    if (ftruncate(out, transfer.FSeek) != 0 || lseek(out, transfer.FSeek, SEEK_SET) < 0) {
        close(out);
        return -1;
    }
    long long done = 0;
    // The kernel moves the bytes from the socket to the file through a pipe, with no copy of ours.
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) == 0) {
        fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(kBuffer));
        bool failed = false;
        while (done < limit && !failed) {
            const auto want = static_cast<std::size_t>(std::min<long long>(limit - done, static_cast<long long>(kBuffer)));
            const ssize_t got = splice(fd, nullptr, pipe[1], nullptr, want, SPLICE_F_MOVE);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // The pipe is emptied before the next round, so the next splice from the socket has
            // its whole room.
            for (ssize_t left = got; left > 0;) {
                const ssize_t put = splice(pipe[0], nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    failed = true;
                    break;
                }
                left -= put;
            }
            if (!failed) {
                // Counted only once the whole chunk has reached the file.
                done += got;
                transfer.FDone = done;
            }
        }
        close(pipe[0]);
        close(pipe[1]);
        close(out);
        return done;
    }
    // Reached only when no pipe could be made.
    std::vector<char> buffer(kBuffer);
    while (done < limit) {
        const auto want = static_cast<std::size_t>(std::min<long long>(limit - done, static_cast<long long>(buffer.size())));
        const ssize_t got = recv(fd, buffer.data(), want, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !WriteAll(out, buffer.data(), static_cast<std::size_t>(got)))
            break;
        done += got;
        transfer.FDone = done;
    }
    close(out);
    return done;
}

long long TFileTransfer::Download(int fd, TTransfer& transfer, long long limit)
{
    const int in = open(transfer.FFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // The kernel copies from the page cache to the socket: no buffer of ours at all.
    off_t offset = transfer.FSeek;
    long long done = 0;
    while (done < limit) {
        // sendfile advances offset itself, so only done is counted here. It returns 0 at the end
        // of the file, which ends the loop if the file is shorter than the offered size.
        const ssize_t sent = sendfile(fd, in, &offset, static_cast<std::size_t>(std::min<long long>(limit - done, 1LL << 30)));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        done += sent;
        transfer.FDone = done;
    }
    close(in);
    return done;
}

} // namespace tsqsim
