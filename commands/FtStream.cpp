// Moving a file's bytes over the file-transfer port: the server grants a key on the query
// connection, the client dials the port the reply names on a plain TCP connection of its own,
// sends the 32-character key (no line end) and then the raw bytes, or reads them; there is no
// acknowledgement, and the server closes after the last byte.
#include "OstrumTS3/OstrumTS3.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <istream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OstrumTS3 {

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint64_t kProgressBytes = 64 * 1024;
constexpr std::chrono::milliseconds kProgressInterval {100};

std::string SystemText(int error) { return std::strerror(error); }

std::uint16_t ClientFtfId(const TFtTransferOptions& options)
{
    // Only needs to differ between the transfers of one query connection that run at once.
    static std::atomic<std::uint32_t> next {0};
    return options.clientftfid != 0 ? options.clientftfid : static_cast<std::uint16_t>(1 + next++ % 65535);
}

void CheckOptions(const TFtTransferOptions& options)
{
    if (options.bufferSize == 0)
        throw std::invalid_argument("FtUpload/FtDownload: bufferSize must not be 0");
}

// An open file descriptor, closed on every path.
class TFd
{
public:
    explicit TFd(int fd)
        : FFd(fd)
    {
    }
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const noexcept { return FFd; }
    // Closes now, so that an error of the last write-back is seen; errno on failure.
    bool Close() noexcept
    {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// The transfer connection of one transfer: the key, the bytes, the progress reports and the
// silence limit. Done() is the position in the file: the resumed part and what moved since.
class TTransferConnection
{
public:
    TTransferConnection(const std::string& file, const TFtTransferOptions& options, std::uint64_t offset, std::uint64_t total)
        : FFile(file)
        , FOptions(options)
        , FOffset(offset)
        , FTotal(total)
        , FReportedAt(offset)
    {
    }

    std::uint64_t Done() const noexcept { return FOffset + FMoved; }
    std::uint64_t Moved() const noexcept { return FMoved; }

    [[noreturn]] void Fail(const std::string& reason) const { throw TFtTransferError(FFile, Done(), FTotal, reason); }

    // Connects within the silence limit and sends the key.
    void Open(const std::string& host, std::uint16_t port, const std::string& key)
    {
        const auto limit = FOptions.silenceLimit.count();
        try {
            FConnection = std::make_unique<TTcpTransport>(
                host, port,
                TTcpOptions {.connectTimeoutMs = limit > 0 ? static_cast<int>(std::min<long long>(limit, 1 << 30)) : -1});
        } catch (const TConnectionError& e) {
            Fail(e.what());
        }
        FSocket = FConnection->NativeHandle();
        // Waits are cut into slices of 100 ms when someone watches the progress, so that a silent
        // connection still reports and can be cancelled; the limit is checked by the clock.
        std::chrono::milliseconds slice = FOptions.silenceLimit;
        if (FOptions.progress && (slice.count() <= 0 || slice > kProgressInterval))
            slice = kProgressInterval;
        timeval tv {};
        if (slice.count() > 0) {
            tv.tv_sec = static_cast<time_t>(slice.count() / 1000);
            tv.tv_usec = static_cast<suseconds_t>(slice.count() % 1000) * 1000;
        }
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        FLastActivity = TClock::now();
        SendAll(key.data(), key.size());
    }

    // Sends the bytes of the file and counts them.
    void Send(const char* data, std::size_t size)
    {
        SendAll(data, size);
        Advance(size);
    }

    // Up to capacity bytes of the file (not yet counted: Advance once they are stored); 0 when
    // the server closed.
    std::size_t Receive(char* buffer, std::size_t capacity)
    {
        for (;;) {
            const ssize_t got = ::recv(FSocket, buffer, capacity, 0);
            if (got >= 0) {
                if (got > 0)
                    FLastActivity = TClock::now();
                return static_cast<std::size_t>(got);
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Silent();
                continue;
            }
            if (errno == ECONNRESET)
                Fail("Der Server hat die Verbindung zurückgesetzt.");
            Fail("Lesen von der Übertragungsverbindung fehlgeschlagen: " + SystemText(errno));
        }
    }

    void Advance(std::size_t count)
    {
        FMoved += count;
        Report(Done() == FTotal);
    }

    // Reports the position when due (force: now); raises TFtCancelledError when the callback
    // says stop.
    void Report(bool force)
    {
        if (!FOptions.progress)
            return;
        // Due once the next buffer could carry the position more than 64 KiB past the last report.
        const std::uint64_t due = kProgressBytes > FOptions.bufferSize ? kProgressBytes - FOptions.bufferSize : 0;
        const auto now = TClock::now();
        if (!force && Done() - FReportedAt < due && now - FReportedTime < kProgressInterval)
            return;
        FReportedAt = Done();
        FReportedTime = now;
        if (!FOptions.progress(Done(), FTotal))
            throw TFtCancelledError(FFile, Done(), FTotal);
    }

    // After the last byte: the server closes. Bytes that still come mean that the size it
    // announced was wrong; a reset after an upload means that it did not take them all. A
    // server that keeps the connection open is waited for as long as the silence limit.
    void AwaitClose(bool upload, char* buffer, std::size_t capacity)
    {
        const auto end = TClock::now() + FOptions.silenceLimit;
        for (;;) {
            const ssize_t got = ::recv(FSocket, buffer, capacity, 0);
            if (got == 0)
                return;
            if (got > 0) {
                if (upload)
                    Fail("Der Server sandte unerwartet Daten.");
                Fail("Der Server sandte mehr als die angekündigten " + std::to_string(FTotal) + " Bytes.");
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (FOptions.silenceLimit.count() > 0 && TClock::now() >= end)
                    return;
                Report(false);
                continue;
            }
            if (!upload) // every byte is here: what the server does afterwards changes nothing
                return;
            if (errno == ECONNRESET)
                Fail("Der Server hat die Verbindung zurückgesetzt, ohne die Datei ganz anzunehmen.");
            Fail("Lesen von der Übertragungsverbindung fehlgeschlagen: " + SystemText(errno));
        }
    }

private:
    void SendAll(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(FSocket, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
                FLastActivity = TClock::now();
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                Silent();
                continue;
            }
            if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
                Fail("Der Server hat die Verbindung vorzeitig geschlossen.");
            Fail("Schreiben an die Übertragungsverbindung fehlgeschlagen: " + SystemText(sent < 0 ? errno : EIO));
        }
    }

    // A wait slice passed without a byte: fails past the silence limit, else reports.
    void Silent()
    {
        const auto limit = FOptions.silenceLimit;
        if (limit.count() > 0 && TClock::now() - FLastActivity >= limit)
            Fail("Seit " + std::to_string(limit.count()) + " ms wurden keine Daten übertragen.");
        Report(false);
    }

    std::string FFile;
    const TFtTransferOptions& FOptions;
    std::uint64_t FOffset;
    std::uint64_t FTotal;
    std::uint64_t FMoved = 0;
    std::unique_ptr<TTcpTransport> FConnection;
    int FSocket = -1;
    TClock::time_point FLastActivity = TClock::now();
    std::uint64_t FReportedAt;
    TClock::time_point FReportedTime = TClock::now();
};

// Where the bytes of an upload come from.
struct TUploadSource
{
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset)> skip;      // to the resume position
    std::function<std::size_t(char*, std::size_t)> read; // 0: the source ended
};

std::uint64_t RunUpload(TOstrumTS3& session, const std::string& host, std::int64_t cid, const std::string& cpw,
                        const std::string& name, const TUploadSource& source, const TFtTransferOptions& options)
{
    TFtInitResponse init;
    session.FtInitUpload(ClientFtfId(options), name, cid, cpw, static_cast<std::int64_t>(source.size), options.overwrite,
                         options.resume, init);
    const std::uint64_t offset = options.resume && init.seekpos > 0 ? static_cast<std::uint64_t>(init.seekpos) : 0;
    TTransferConnection connection(name, options, offset, source.size);
    if (offset > source.size)
        connection.Fail("Der Server hat schon " + std::to_string(offset) + " Bytes, mehr als die Datei hat.");
    connection.Report(true);
    source.skip(offset);
    connection.Open(host, init.port, init.ftkey);
    std::vector<char> buffer(options.bufferSize);
    while (connection.Done() < source.size) {
        const std::size_t wanted
            = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), source.size - connection.Done()));
        const std::size_t got = source.read(buffer.data(), wanted);
        if (got == 0)
            throw TFileError("Die Quelle von \u201E" + name + "\u201C endete nach " + std::to_string(connection.Done()) + " von "
                             + std::to_string(source.size) + " Bytes.");
        connection.Send(buffer.data(), got);
    }
    connection.AwaitClose(true, buffer.data(), buffer.size());
    return connection.Moved();
}

std::uint64_t RunDownload(TOstrumTS3& session, const std::string& host, std::int64_t cid, const std::string& cpw,
                          const std::string& name, std::uint64_t offset,
                          const std::function<void(const char*, std::size_t)>& write, const TFtTransferOptions& options)
{
    TFtInitResponse init;
    session.FtInitDownload(ClientFtfId(options), name, cid, cpw, static_cast<std::int64_t>(offset), init);
    const std::uint64_t total = init.seekpos > 0 ? static_cast<std::uint64_t>(init.seekpos) : 0; // "size" of the reply
    TTransferConnection connection(name, options, offset, total);
    if (init.seekpos < 0)
        connection.Fail("Die Antwort des Servers nennt keine Dateigröße.");
    if (offset > total)
        connection.Fail("Hier liegen schon " + std::to_string(offset) + " Bytes, mehr als die Datei auf dem Server hat.");
    connection.Report(true);
    connection.Open(host, init.port, init.ftkey);
    std::vector<char> buffer(options.bufferSize);
    while (connection.Done() < total) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - connection.Done()));
        const std::size_t got = connection.Receive(buffer.data(), wanted);
        if (got == 0)
            connection.Fail("Der Server hat die Verbindung vorzeitig geschlossen.");
        write(buffer.data(), got);
        connection.Advance(got);
    }
    connection.AwaitClose(false, buffer.data(), buffer.size());
    return connection.Moved();
}

// A new file beside path, created exclusively: ".<name>.<random>.part" in the same directory,
// so that the rename at the end stays within one file system.
std::string CreateTemporaryBeside(const std::string& path, int& fd)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<std::uint64_t> counter {0};
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ counter++);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string candidate = directory + "." + base + "." + suffix + ".part";
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return candidate;
        if (errno != EEXIST)
            throw TFileError("Die Datei " + candidate + " konnte nicht angelegt werden: " + SystemText(errno));
    }
    throw TFileError("Neben " + path + " konnte keine temporäre Datei angelegt werden.");
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw TFileError("Schreiben in " + path + " fehlgeschlagen: " + SystemText(written < 0 ? errno : EIO));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

std::uint64_t TOstrumTS3::FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                   const std::string& localPath, const TFtTransferOptions& options)
{
    CheckOptions(options);
    TFd file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        throw TFileError("Die Datei " + localPath + " konnte nicht geöffnet werden: " + SystemText(errno));
    struct stat status
    {
    };
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw TFileError("Die Datei " + localPath + " ist keine reguläre Datei.");
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    TUploadSource source;
    source.size = static_cast<std::uint64_t>(status.st_size);
    source.skip = [&](std::uint64_t offset) {
        if (offset > 0 && ::lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw TFileError("Die Datei " + localPath + " lässt sich nicht positionieren: " + SystemText(errno));
    };
    source.read = [&](char* buffer, std::size_t capacity) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(file.Get(), buffer, capacity);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw TFileError("Lesen aus " + localPath + " fehlgeschlagen: " + SystemText(errno));
        }
    };
    return RunUpload(*this, options.host.empty() ? FClient->Host() : options.host, cid, cpw, name, source, options);
}

std::uint64_t TOstrumTS3::FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name, std::istream& stream,
                                   const TFtTransferOptions& options)
{
    CheckOptions(options);
    const std::istream::pos_type start = stream.tellg();
    if (start != std::istream::pos_type(-1))
        stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    if (start == std::istream::pos_type(-1) || end == std::istream::pos_type(-1) || end < start)
        throw TFileError("Die Größe des Datenstroms für \u201E" + name
                         + "\u201C ist unbekannt: er lässt sich nicht positionieren.");
    stream.seekg(start);
    TUploadSource source;
    source.size = static_cast<std::uint64_t>(end - start);
    source.skip = [&](std::uint64_t offset) {
        if (offset > 0 && !stream.seekg(start + static_cast<std::streamoff>(offset)))
            throw TFileError("Der Datenstrom für \u201E" + name + "\u201C lässt sich nicht positionieren.");
    };
    source.read = [&](char* buffer, std::size_t capacity) -> std::size_t {
        stream.read(buffer, static_cast<std::streamsize>(capacity));
        if (stream.bad())
            throw TFileError("Lesen aus dem Datenstrom für \u201E" + name + "\u201C fehlgeschlagen.");
        return static_cast<std::size_t>(stream.gcount());
    };
    return RunUpload(*this, options.host.empty() ? FClient->Host() : options.host, cid, cpw, name, source, options);
}

std::uint64_t TOstrumTS3::FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                     const std::string& localPath, const TFtTransferOptions& options)
{
    CheckOptions(options);
    // Resuming continues a stable partial file, which a failure keeps; otherwise the bytes go
    // to a fresh file of a unique name, which a failure removes. Either is renamed to the
    // target only once it holds every announced byte.
    std::string partPath;
    int fd = -1;
    if (options.resume) {
        partPath = localPath + ".part";
        fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0)
            throw TFileError("Die Datei " + partPath + " konnte nicht geöffnet werden: " + SystemText(errno));
    } else {
        partPath = CreateTemporaryBeside(localPath, fd);
    }
    TFd part(fd);
    std::uint64_t offset = 0;
    std::uint64_t moved = 0;
    try {
        if (options.resume) {
            struct stat status
            {
            };
            if (::fstat(part.Get(), &status) != 0)
                throw TFileError("Die Datei " + partPath + " ist nicht lesbar: " + SystemText(errno));
            offset = static_cast<std::uint64_t>(status.st_size);
        }
        moved = RunDownload(
            *this, options.host.empty() ? FClient->Host() : options.host, cid, cpw, name, offset,
            [&](const char* data, std::size_t size) { WriteAll(part.Get(), data, size, partPath); }, options);
        if (!part.Close())
            throw TFileError("Schreiben in " + partPath + " fehlgeschlagen: " + SystemText(errno));
        if (::rename(partPath.c_str(), localPath.c_str()) != 0)
            throw TFileError("Die Datei " + partPath + " konnte nicht in " + localPath
                             + " umbenannt werden: " + SystemText(errno));
    } catch (...) {
        // A partial file worth resuming stays; an empty one or a fresh temporary one goes.
        struct stat status
        {
        };
        if (!options.resume || (::stat(partPath.c_str(), &status) == 0 && status.st_size == 0))
            ::unlink(partPath.c_str());
        throw;
    }
    return moved;
}

std::uint64_t TOstrumTS3::FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name, std::ostream& stream,
                                     const TFtTransferOptions& options)
{
    CheckOptions(options);
    std::uint64_t offset = 0;
    if (options.resume) {
        const std::ostream::pos_type at = stream.tellp();
        offset = at == std::ostream::pos_type(-1) ? 0 : static_cast<std::uint64_t>(static_cast<std::streamoff>(at));
    }
    return RunDownload(
        *this, options.host.empty() ? FClient->Host() : options.host, cid, cpw, name, offset,
        [&](const char* data, std::size_t size) {
            if (!stream.write(data, static_cast<std::streamsize>(size)))
                throw TFileError("Schreiben in den Datenstrom für \u201E" + name + "\u201C fehlgeschlagen.");
        },
        options);
}

} // namespace OstrumTS3
