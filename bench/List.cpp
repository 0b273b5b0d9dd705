// A large list: clientlist with every option on for 10,000 clients (about 8 MB in one line),
// each iteration on a fresh connection, timed from sending to the filled record. The
// comparison client reads the same bytes on a fresh connection of its own in the same
// iteration, so that both meet a new connection's small windows and the same machine load.
#include "OstrumTS3/OstrumTS3P.h"
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"
#include "session/ColumnSet.h"
#include "session/ReplyItems.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <type_traits>
#include <vector>

namespace OstrumTS3::Bench {

namespace {

constexpr std::size_t kClients = 10000;
constexpr std::int64_t kIterations = 6;

struct TListData
{
    TClientList list = MakeClientList(kClients);
    std::string reply = ReplyOf(list.line);
};

const TListData& ListData()
{
    static const TListData data;
    return data;
}

// CPU time of the whole process (user and system): unlike the wall time, it hardly changes when
// other processes compete for the cores. It counts every thread that works on a list: the
// calling thread, the helper thread that reads part of a large list, and the fake server's
// sending, which the floor's figure holds too.
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Minor page faults of the whole process so far: first touches of fresh memory, which are slow
// on some virtual machines and make a list's time jump when its buffers are not reused.
long MinorFaults()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Reads the reply the way the comparison client does; returns the seconds it took. second: the
// list is the connection's second reply, after a whoami that is not timed.
double FloorRead(std::uint16_t port, std::size_t expectedBytes, bool second, double& cpuSeconds)
{
    TRawClient floor(port);
    if (second)
        floor.RoundTrip("whoami");
    const double cpuStart = ProcessCpuSeconds();
    const auto start = TClock::now();
    const std::size_t got = floor.RoundTrip(kClientListCommand);
    const double seconds = SecondsSince(start);
    cpuSeconds += ProcessCpuSeconds() - cpuStart;
    if (got != expectedBytes)
        throw std::runtime_error("clientlist: the comparison client read " + std::to_string(got) + " bytes, expected "
                                 + std::to_string(expectedBytes));
    return seconds;
}

// kSecond: the list is the connection's second reply, after a whoami, as it is after the login
// of a real session; as the first, it has the server's greeting in front of it.
template <class TSession, bool kSecond = false> void ClientListFresh(benchmark::State& state)
{
    const TListData& data = ListData();
    try {
        TBenchServer server(ServerReplies(data.reply));
        const std::size_t expectedBytes = (kSecond ? 0 : kGreeting.size()) + data.reply.size();
        double librarySeconds = 0;
        double floorSeconds = 0;
        double libraryCpu = 0;
        double floorCpu = 0;
        long faults = 0;
        for (auto _ : state) {
            floorSeconds += FloorRead(server.Port(), expectedBytes, kSecond, floorCpu);
            auto session = Connect<TSession>(server.Port());
            if constexpr (kSecond) {
                TWhoAmIResponse who;
                session->WhoAmI(who);
            }
            TClientListResponse response;
            const long faultsBefore = MinorFaults();
            const double cpuStart = ProcessCpuSeconds();
            const auto start = TClock::now();
            ClientListAll(*session, response);
            const double seconds = SecondsSince(start);
            libraryCpu += ProcessCpuSeconds() - cpuStart;
            faults += MinorFaults() - faultsBefore;
            state.SetIterationTime(seconds);
            librarySeconds += seconds;
            if (const std::string failure = CheckClientList(response, data.list); !failure.empty()) {
                state.SkipWithError(failure.c_str());
                break;
            }
        }
        if (const std::string failure = server.Error(); !failure.empty())
            return state.SkipWithError(failure.c_str());
        const auto n = static_cast<double>(state.iterations());
        state.counters["ms"] = librarySeconds / n * 1e3;
        state.counters["floor_ms"] = floorSeconds / n * 1e3;
        state.counters["ratio"] = librarySeconds / floorSeconds;
        state.counters["faults"] = static_cast<double>(faults) / n;
        state.counters["reply_MB"] = static_cast<double>(data.reply.size()) / 1e6;
        // The summary shows the base session's.
        if constexpr (std::is_same_v<TSession, TOstrumTS3> && !kSecond) {
            state.counters["cpu_ms"] = libraryCpu / n * 1e3;
            state.counters["floor_cpu_ms"] = floorCpu / n * 1e3;
            state.counters["cpu_ratio"] = libraryCpu / floorCpu;
        }
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.reply.size()));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Where the time of the list goes, on either session: collecting the reply (read, find its
// end, check its UTF-8, split it into lines; in the threaded session the reader thread does
// this and wakes the caller), and reading the list into the columns (estimated as the whole
// call less the collecting, measured on a second connection).
template <class TSession> void ClientListParts(benchmark::State& state)
{
    const TListData& data = ListData();
    try {
        TBenchServer server(ServerReplies(data.reply));
        double receiveSeconds = 0;
        double totalSeconds = 0;
        for (auto _ : state) {
            {
                auto session = Connect<TSession>(server.Port());
                const auto start = TClock::now();
                session->SendCommand(kClientListCommand);
                receiveSeconds += SecondsSince(start);
                const auto& lines = session->ReplyLines();
                if (lines.size() < 2 || lines[lines.size() - 2].size() != data.list.line.size()) {
                    state.SkipWithError("clientlist: the data line was not collected whole");
                    break;
                }
                session->ReleaseReply();
            }
            auto session = Connect<TSession>(server.Port());
            TClientListResponse response;
            const auto start = TClock::now();
            ClientListAll(*session, response);
            const double seconds = SecondsSince(start);
            state.SetIterationTime(seconds);
            totalSeconds += seconds;
            if (response.clid.size() != kClients) {
                state.SkipWithError("clientlist: wrong item count");
                break;
            }
        }
        const auto n = static_cast<double>(state.iterations());
        state.counters["receive_ms"] = receiveSeconds / n * 1e3;
        state.counters["columns_ms"] = (totalSeconds - receiveSeconds) / n * 1e3;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Diagnostic, not a target: how fast each core is, as the list's own work on it. The list is
// indexed (no connection, no other thread) by a thread pinned to each core the process may use,
// one after the other. On a shared virtual machine the cores need not be equally fast, and an
// unpinned run reads the list on whichever core its thread lands on.
void ClientListIndexByCore(benchmark::State& state)
{
    const TListData& data = ListData();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return state.SkipWithError("sched_getaffinity failed");
    constexpr int kRounds = 3;
    for (auto _ : state) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (!CPU_ISSET(core, &allowed))
                continue;
            std::vector<double> times;
            bool pinnedOk = true;
            std::size_t count = 0;
            std::thread pinned([&] {
                pinnedOk = PinThread(::pthread_self(), core);
                for (int i = 0; pinnedOk && i < kRounds; ++i) {
                    const auto start = TClock::now();
                    const TReplyItems items(data.list.line);
                    times.push_back(SecondsSince(start));
                    count = items.Count();
                }
            });
            pinned.join();
            if (!pinnedOk)
                return state.SkipWithError("pthread_setaffinity_np failed");
            if (count != kClients)
                return state.SkipWithError("clientlist: wrong item count");
            std::sort(times.begin(), times.end());
            state.counters["core" + std::to_string(core) + "_ms"] = times[times.size() / 2] * 1e3;
        }
    }
}

// The fresh-connection lists, first or second reply, are run alike.
void FreshListSettings(benchmark::internal::Benchmark* run)
{
    run->UseManualTime()->Iterations(kIterations)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(ClientListFresh<TOstrumTS3>)->Name("ClientList10k/Base")->Apply(FreshListSettings);
BENCHMARK(ClientListFresh<TThreadedOstrumTS3>)->Name("ClientList10k/Threaded")->Apply(FreshListSettings);
BENCHMARK(ClientListFresh<TOstrumTS3, true>)->Name("ClientList10k/Base/SecondReply")->Apply(FreshListSettings);
BENCHMARK(ClientListFresh<TThreadedOstrumTS3, true>)->Name("ClientList10k/Threaded/SecondReply")->Apply(FreshListSettings);
BENCHMARK(ClientListIndexByCore)
    ->Name("ClientList10k/IndexByCore")
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ClientListParts<TOstrumTS3>)
    ->Name("ClientList10k/BaseParts")
    ->UseManualTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ClientListParts<TThreadedOstrumTS3>)
    ->Name("ClientList10k/ThreadedParts")
    ->UseManualTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace OstrumTS3::Bench
