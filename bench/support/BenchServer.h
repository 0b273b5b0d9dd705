// The benchmarks' fake server and the raw-socket floor client.
//
// The server answers from memory: it looks at the command word only and sends the reply
// stored for it in one go, so that what is measured is the client, never the server. It
// listens on 127.0.0.1 port 0, runs in a thread of its own and serves one connection at a
// time (a benchmark that needs a fresh connection per iteration simply connects again).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace OstrumTS3::Bench {

// Two greeting lines, as a real server sends them before anything else.
inline constexpr std::string_view kGreeting
    = "TS3\n\rWelcome to the ServerQuery interface, type \"help\" for a list of commands and "
      "\"help <command>\" for information on a specific command.\n\r";
inline constexpr std::string_view kOkLine = "error id=0 msg=ok\n\r";

class TBenchServer
{
public:
    // replies: command word -> the complete reply (data lines and error line, each ending
    // LF CR). An unknown word is answered with error 256; a blank line gets no answer.
    // core: the one core the server's thread runs on (see ServerCore), or -1 for any.
    explicit TBenchServer(std::map<std::string, std::string, std::less<>> replies, int core = -1);
    ~TBenchServer();
    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;

    std::uint16_t Port() const noexcept { return FPort; }
    // The first failure seen in the server thread, or "" (the benchmark reports it).
    std::string Error() const;
    std::size_t Connections() const noexcept { return FConnections; }
    // Command lines answered so far, over all connections: a workload that must send no command
    // of its own (a keep-alive) checks it. Counted before the reply is sent, so a client that
    // has its reply sees it counted.
    std::size_t Answered() const noexcept { return FAnswered; }

private:
    void Run();
    void Serve(int connection);
    void Fail(const std::string& text);

    std::map<std::string, std::string, std::less<>> FReplies;
    int FListener = -1;
    std::uint16_t FPort = 0;
    std::atomic<int> FConnection {-1};
    std::atomic<bool> FStopping {false};
    std::atomic<std::size_t> FConnections {0};
    std::atomic<std::size_t> FAnswered {0};
    mutable std::mutex FMutex; // guards FError and FConnection (closed by the thread, shut down by the destructor)
    std::string FError;
    std::thread FThread;
};

// The core that the servers of one comparison share: the last one the process may use, or -1
// when it may use only one. A round trip between threads on one core can take less than half
// as long as one between two cores; two servers left to the scheduler may sit one on the
// client's core and one on the other, and a comparison between them then measures where they sit.
int ServerCore();

// The core for the client of a round-trip comparison: the first one the process may use other
// than ServerCore(), or -1. Asked before the calling thread is pinned (ServerCore looks at it).
int ClientCore();

// Lets thread run on that one core only; false when the system refuses.
bool PinThread(pthread_t thread, int core);

// Runs the calling thread on one core until destroyed, then restores where it might run before;
// threads it starts meanwhile inherit the core. A core of -1 changes nothing.
class TPinnedThread
{
public:
    explicit TPinnedThread(int core);
    ~TPinnedThread();
    TPinnedThread(const TPinnedThread&) = delete;
    TPinnedThread& operator=(const TPinnedThread&) = delete;

private:
    bool FPinned = false;
    cpu_set_t FBefore {};
};

// Extra work for the comparison client, only for the benchmarks that show what a session's
// habits cost.
struct TRawExtra
{
    bool zeroFill = false; // clear the 256 KiB read buffer before every read (as resize does)
    bool polls = false;    // poll for a closed connection before sending, and for data before each read
};

// The floor: a client that does nothing but write the line and read up to the end of the
// error line. It knows the reply ends with kOkLine, so it tests only the tail of what it read.
class TRawClient
{
public:
    // Connects to 127.0.0.1:port with TCP_NODELAY, as the session does; raises std::runtime_error.
    explicit TRawClient(std::uint16_t port, TRawExtra extra = {});
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    // Writes the line (LF CR appended) and reads until the reply's error line has arrived.
    // Returns the bytes read, the greeting included on the first call.
    std::size_t RoundTrip(std::string_view line);

private:
    int FSocket = -1;
    TRawExtra FExtra;
    std::string FLine;
    std::string FBuffer;
    std::string FTail; // the last bytes read, to find the end across reads
};

} // namespace OstrumTS3::Bench
