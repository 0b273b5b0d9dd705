// File transfer through loopback: FtUpload and FtDownload of 256 MB against the simulator's
// transfer port, beside a floor in the same repetition: a raw socket that writes (or reads) the
// same bytes with the same buffer size against a trivial receiver (or sender) thread. Both
// sides do the file work of a transfer and nothing else: the floor's client reads the source
// file (or writes the target file) as the library does, and its peer writes the received bytes
// into a file (or sends them from the source file) as the simulator does, so that the ratio is
// the client's and not the disk's.
//
// The simulator (tsq-sim) is started as a child process: from OSTRUMTS3_TSQ_SIM, or from the
// build tree beside this program (../sim/tsq-sim). Without it the workloads are not registered.
//
// Counters: MB_s and floor_MB_s (decimal megabytes a second), ratio (library against floor,
// the higher the better), rss_growth_kb (growth of the process's peak resident size during
// the library's transfers: it must not grow with the file).
#include "OstrumTS3/OstrumTS3.h"
#include "bench/support/Common.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace OstrumTS3::Bench {

namespace {

constexpr std::uint64_t kFileSize = 256ull * 1024 * 1024;
const std::size_t kBuffer = TFtTransferOptions {}.bufferSize; // the library's default, for both
constexpr const char* kName = "/bench.bin";

std::string SimulatorPath()
{
    if (const char* path = std::getenv("OSTRUMTS3_TSQ_SIM"); path != nullptr && *path != '\0')
        return path;
    try {
        return ExecutableDirectory() + "../sim/tsq-sim";
    } catch (const TOstrumError&) {
        return {};
    }
}

long PeakRssKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// tsq-sim with the sample data, serving files from a scratch directory, on free ports; the
// scratch directory also holds the benchmark's own files. Started once, on first use.
class TSimulator
{
public:
    TSimulator()
    {
        // In memory where the system has it: the disk's write-back, which comes at any moment
        // and is not the library's, moved single figures by a factor of three.
        std::string pattern
            = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/ostrumts3-ftbench-XXXXXX" : "/tmp/ostrumts3-ftbench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FDirectory = pattern;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string path = SimulatorPath();
        const std::string files = FDirectory + "/files";
        std::vector<std::string> args {path,      "--port", "0",         "--sample", "--password", "secret",
                                       "--files", files,    "--ft-port", "0",        "--control",  ""};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FOutput = out[0];
        if (rc != 0)
            throw std::runtime_error("tsq-sim could not be started: " + std::string(std::strerror(rc)));
        // "listening on 127.0.0.1:<port>" and "ft listening on ...", in either order.
        std::string text(1, '\n'); // so that the first line, too, follows a line end
        const std::string prefix = "\nlistening on 127.0.0.1:";
        const auto end = TClock::now() + std::chrono::seconds(10);
        while (text.find(prefix) == std::string::npos || text.find('\n', text.find(prefix) + 1) == std::string::npos
               || text.find("ft listening") == std::string::npos || text.back() != '\n') {
            pollfd p {FOutput, POLLIN, 0};
            char buffer[512];
            ssize_t got = 0;
            if (TClock::now() >= end || ::poll(&p, 1, 1000) < 0
                || (p.revents != 0 && (got = ::read(FOutput, buffer, sizeof buffer)) <= 0)) {
                std::string message = "tsq-sim did not start: ";
                message.append(text);
                throw std::runtime_error(message);
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        FPort = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find(prefix) + prefix.size()));
    }
    ~TSimulator()
    {
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        ::close(FOutput);
        std::error_code ignored;
        std::filesystem::remove_all(FDirectory, ignored);
    }
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    std::string File(const std::string& name) const { return FDirectory + "/" + name; }

private:
    std::string FDirectory;
    pid_t FPid = -1;
    int FOutput = -1;
    std::uint16_t FPort = 0;
};

TSimulator& Simulator()
{
    static TSimulator simulator;
    return simulator;
}

// The 256 MB source, written once a buffer at a time (never held whole).
const std::string& SourceFile()
{
    static const std::string path = [] {
        const std::string file = Simulator().File("source.bin");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> block(1 << 20);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t written = 0; written < kFileSize; written += block.size()) {
            for (auto& b : block) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                b = static_cast<char>(state >> 56);
            }
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("writing the source file failed");
        }
        ::close(fd);
        return file;
    }();
    return path;
}

// The floor's peer: a listener on loopback, port 0, whose one connection a thread serves with
// the file work the simulator does too and nothing else. Upload: it writes what it reads into a
// new file; download: it sends the source file. Join waits for it.
class TTrivialPeer
{
public:
    explicit TTrivialPeer(bool upload)
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FListener, 1);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this, upload] {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(kBuffer);
            if (upload) {
                const std::string path = Simulator().File("floor-peer.bin");
                const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ssize_t got;
                while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                    FMoved += static_cast<std::uint64_t>(::write(file, buffer.data(), static_cast<std::size_t>(got)));
                ::close(file);
                ::unlink(path.c_str());
            } else {
                const int file = ::open(SourceFile().c_str(), O_RDONLY | O_CLOEXEC);
                ssize_t got;
                while ((got = ::read(file, buffer.data(), buffer.size())) > 0)
                    for (ssize_t sent = 0; sent < got;) {
                        const ssize_t n = ::send(fd, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                        if (n <= 0)
                            break;
                        sent += n;
                        FMoved += static_cast<std::uint64_t>(n);
                    }
                ::close(file);
            }
            ::close(fd);
        });
    }
    ~TTrivialPeer()
    {
        if (FThread.joinable())
            FThread.join();
        ::close(FListener);
    }
    TTrivialPeer(const TTrivialPeer&) = delete;
    TTrivialPeer& operator=(const TTrivialPeer&) = delete;
    std::uint16_t Port() const noexcept { return FPort; }
    // Waits for the connection's end; the bytes the peer moved.
    std::uint64_t Join()
    {
        FThread.join();
        return FMoved;
    }

private:
    int FListener = -1;
    std::uint16_t FPort = 0;
    std::uint64_t FMoved = 0;
    std::thread FThread;
};

int ConnectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("floor: connect failed");
    return fd;
}

// The floor of an upload: the source file read a buffer at a time and written to the socket.
double FloorUploadSeconds()
{
    TTrivialPeer peer(true);
    const auto start = TClock::now();
    const int fd = ConnectLoopback(peer.Port());
    const int file = ::open(SourceFile().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(kBuffer);
    ssize_t got;
    while ((got = ::read(file, buffer.data(), buffer.size())) > 0)
        for (ssize_t sent = 0; sent < got;)
            sent += ::send(fd, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
    ::close(file);
    ::close(fd);
    const std::uint64_t taken = peer.Join(); // the floor, too, ends when the peer has the file
    const double seconds = SecondsSince(start);
    if (taken != kFileSize)
        throw std::runtime_error("floor: the peer took " + std::to_string(taken) + " bytes");
    return seconds;
}

// The floor of a download: the socket read a buffer at a time into a new file.
double FloorDownloadSeconds()
{
    TTrivialPeer peer(false);
    const std::string target = Simulator().File("floor.bin");
    const auto start = TClock::now();
    const int fd = ConnectLoopback(peer.Port());
    const int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(kBuffer);
    std::uint64_t total = 0;
    ssize_t got;
    while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        total += static_cast<std::uint64_t>(::write(file, buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(file);
    ::close(fd);
    const double seconds = SecondsSince(start);
    peer.Join();
    ::unlink(target.c_str());
    if (total != kFileSize)
        throw std::runtime_error("floor: " + std::to_string(total) + " bytes received");
    return seconds;
}

void FileTransferWorkload(benchmark::State& state, bool upload)
{
    try {
        const std::string& source = SourceFile();
        TOstrumTS3 session("127.0.0.1", Simulator().Port());
        session.Login("serveradmin", "secret");
        session.Use(1, false);
        TFtTransferOptions options;
        options.overwrite = true;
        if (!upload) // the file to download: uploaded once, untimed
            session.FtUpload(1, "", kName, source, options);
        const std::string target = Simulator().File("download.bin");
        double library = 0;
        double floor = 0;
        long growth = 0;
        static int round = 0; // library and floor take turns going first, repetition by repetition
        for (auto _ : state) {
            const bool floorFirst = round++ % 2 == 1;
            const auto runFloor = [upload] { return upload ? FloorUploadSeconds() : FloorDownloadSeconds(); };
            if (floorFirst)
                floor += runFloor();
            const long before = PeakRssKb();
            const auto start = TClock::now();
            const std::uint64_t moved
                = upload ? session.FtUpload(1, "", kName, source, options) : session.FtDownload(1, "", kName, target, options);
            const double seconds = SecondsSince(start);
            growth = std::max(growth, PeakRssKb() - before);
            if (moved != kFileSize) {
                state.SkipWithError(("moved " + std::to_string(moved) + " bytes").c_str());
                return;
            }
            if (!upload && std::filesystem::file_size(target) != kFileSize) {
                state.SkipWithError("the downloaded file has another size");
                return;
            }
            ::unlink(target.c_str());
            library += seconds;
            if (!floorFirst)
                floor += runFloor();
            state.SetIterationTime(seconds);
        }
        const double iterations = static_cast<double>(state.iterations());
        const double megabytes = static_cast<double>(kFileSize) / 1e6 * iterations;
        state.counters["MB_s"] = megabytes / library;
        state.counters["floor_MB_s"] = megabytes / floor;
        state.counters["ratio"] = floor / library;
        state.counters["rss_growth_kb"] = static_cast<double>(growth);
        state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Registered only when the simulator is there to run them.
[[maybe_unused]] const bool kRegistered = [] {
    if (::access(SimulatorPath().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "FileTransfer: tsq-sim not found (build it, or set OSTRUMTS3_TSQ_SIM): not run\n");
        return false;
    }
    for (const bool upload : {true, false})
        benchmark::RegisterBenchmark(upload ? "FileTransfer/Upload256MB" : "FileTransfer/Download256MB",
                                     [upload](benchmark::State& state) { FileTransferWorkload(state, upload); })
            ->Iterations(1)
            ->Repetitions(9)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

} // namespace OstrumTS3::Bench
