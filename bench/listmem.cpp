// Peak memory of one large list in a fresh process: one clientlist with every option on for
// 10,000 clients, its peak resident size (getrusage) set against the size of the reply.
//
// The fake server runs in a child process, so that the reply it holds in memory does not
// count: only the client's memory is measured.
//
// Usage: ostrumts3_listmem [base|threaded] [clients]
// Prints one line of key=value pairs (sizes in kB), and exits non-zero when the parse failed.
#include "OstrumTS3/OstrumTS3P.h"
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace OstrumTS3;
using namespace OstrumTS3::Bench;

namespace {

long PeakKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child: serves the list until the parent closes its end of the pipe.
[[noreturn]] void RunServer(std::size_t clients, int portOut, int stayIn)
{
    int code = 0;
    {
        const std::string reply = ReplyOf(MakeClientList(clients).line);
        TBenchServer server(ServerReplies(reply));
        const std::uint16_t port = server.Port();
        const std::uint64_t size = reply.size();
        if (::write(portOut, &port, sizeof port) != sizeof port || ::write(portOut, &size, sizeof size) != sizeof size)
            code = 1;
        char byte;
        while (::read(stayIn, &byte, 1) > 0) {
        }
        if (!server.Error().empty()) {
            std::fprintf(stderr, "listmem: server: %s\n", server.Error().c_str());
            code = 1;
        }
    }
    std::_Exit(code);
}

template <class TSession> int Measure(const char* kind, std::size_t clients, std::uint16_t port, std::uint64_t replyBytes)
{
    auto session = Connect<TSession>(port);
    const long before = PeakKb();
    TClientListResponse response;
    ClientListAll(*session, response);
    const long peak = PeakKb();
    // The expected values are built only now, so that they do not count in the peak.
    const std::string failure = CheckClientList(response, MakeClientList(clients));
    if (!failure.empty()) {
        std::fprintf(stderr, "listmem: %s\n", failure.c_str());
        return 1;
    }
    const double replyKb = static_cast<double>(replyBytes) / 1024.0;
    std::printf("session=%s clients=%zu reply_kb=%.0f before_kb=%ld peak_kb=%ld peak_per_reply=%.2f growth_per_reply=%.2f\n",
                kind, clients, replyKb, before, peak, static_cast<double>(peak) / replyKb,
                static_cast<double>(peak - before) / replyKb);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "base";
    const std::size_t clients = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    if ((kind != "base" && kind != "threaded") || clients == 0) {
        std::fprintf(stderr, "usage: %s [base|threaded] [clients]\n", argv[0]);
        return 2;
    }
    int portPipe[2];
    int stayPipe[2];
    if (::pipe(portPipe) != 0 || ::pipe(stayPipe) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::close(portPipe[0]);
        ::close(stayPipe[1]);
        RunServer(clients, portPipe[1], stayPipe[0]);
    }
    ::close(portPipe[1]);
    ::close(stayPipe[0]);
    std::uint16_t port = 0;
    std::uint64_t replyBytes = 0;
    int code = 1;
    if (::read(portPipe[0], &port, sizeof port) == sizeof port
        && ::read(portPipe[0], &replyBytes, sizeof replyBytes) == sizeof replyBytes) {
        try {
            code = kind == "base" ? Measure<TOstrumTS3>("base", clients, port, replyBytes)
                                  : Measure<TThreadedOstrumTS3>("threaded", clients, port, replyBytes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "listmem: %s\n", e.what());
        }
    }
    ::close(stayPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        code = 1;
    return code;
}
