// Sequential round trips (whoami) through both session classes, with the raw log on, and with
// the long-running features (pacing, keep-alive, reconnecting) on.
//
// Blocks of library trips and blocks of trips of the comparison client take turns, so both see
// the same machine load, which on a shared two-core machine changes from second to second; both
// are timed the same way, a block at a time. The ratio is taken within one repetition.
//
// Both fake servers run on one core and the calling thread of each client on another: a real
// server is another process, on another core or machine. Between two threads of one core a trip
// is two to three times shorter than between two cores, shorter than any trip to a real server;
// the Unpinned workloads show the client where the scheduler puts it.
//
// Each workload also reports the calling thread's CPU time per trip beside the comparison's:
// the work of the client alone, with the kernel's part of its system calls.
#include "OstrumTS3/OstrumTS3P.h"
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace OstrumTS3::Bench {

namespace {

constexpr std::int64_t kTrips = 10000;
constexpr std::int64_t kBlock = 100; // trips timed together; one iteration is a block of each
constexpr std::int64_t kBlocks = kTrips / kBlock;

// Where the client runs; the servers always share ServerCore().
enum class TPlace {
    Apart,     // on ClientCore(): every trip crosses between the cores
    Scheduler, // where the scheduler puts it: some trips stay on the servers' core
};

enum class TCall {
    WhoAmI,      // the command operation: build, send, wait, check, fill the record
    SendCommand, // only the reply cycle: SendCommand and ReleaseReply
    LongCommand, // the reply cycle with a command line of 8 KB: what grows with the line sent
};

// The line sent; the fake server answers the command word, so every line here gets the whoami reply.
const std::string& CommandLine(TCall call)
{
    static const std::string whoami = "whoami";
    static const std::string longLine = "whoami client_description=" + std::string(8000, 'a');
    return call == TCall::LongCommand ? longLine : whoami;
}

void Trip(TOstrumTS3& session, TCall call, TWhoAmIResponse& who)
{
    if (call == TCall::WhoAmI) {
        session.WhoAmI(who);
    } else {
        session.SendCommand(CommandLine(call));
        session.ReleaseReply();
    }
}

std::string CheckTrip(TOstrumTS3& session, TCall call, const TWhoAmIResponse& who)
{
    if (call == TCall::WhoAmI) {
        if (who.client_id != 700 || who.client_nickname != "serveradmin from 127.0.0.1:49725" || who.virtualserver_port != 9987)
            return "whoami: the record was not filled as sent";
    } else if (session.ReplyLines().size() != 2 || session.ReplyLines().back() != "error id=0 msg=ok") {
        return "whoami: the reply was not collected as sent";
    }
    return {};
}

// Wall and CPU seconds of the calling thread, added up over blocks.
struct TTimes
{
    double seconds = 0;
    double cpuSeconds = 0;
};

// Seconds for kBlock calls of trip, added to times.
template <class F> double Block(F&& trip, TTimes& times)
{
    const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = TClock::now();
    for (std::int64_t k = 0; k < kBlock; ++k)
        trip();
    const double seconds = SecondsSince(start);
    times.seconds += seconds;
    times.cpuSeconds += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    return seconds;
}

// One iteration: a block of the comparison's trips, then a block of the measured ones; the
// iteration's time is the measured block's per trip.
template <class C, class F> void Blocks(benchmark::State& state, C&& comparison, F&& trip, TTimes& times, TTimes& comparisonTimes)
{
    for (auto _ : state) {
        Block(comparison, comparisonTimes);
        state.SetIterationTime(Block(trip, times) / kBlock);
    }
}

void Rates(benchmark::State& state, const TTimes& times, const TTimes& comparisonTimes, const char* comparison)
{
    const double trips = static_cast<double>(state.iterations() * kBlock);
    const double rate = trips / times.seconds;
    const double comparisonRate = trips / comparisonTimes.seconds;
    state.counters["per_s"] = rate;
    state.counters[comparison] = comparisonRate;
    state.counters["ratio"] = rate / comparisonRate;
    state.counters["cpu_us"] = times.cpuSeconds / trips * 1e6;
    state.counters["comparison_cpu_us"] = comparisonTimes.cpuSeconds / trips * 1e6;
}

template <class TSession, TCall call, TPlace place = TPlace::Apart> void RoundTrips(benchmark::State& state)
{
    try {
        const int core = ServerCore();
        const int clientCore = place == TPlace::Apart ? ClientCore() : -1;
        TBenchServer server(ServerReplies(), core);
        TBenchServer floorServer(ServerReplies(), core);
        TRawClient floor(floorServer.Port());
        floor.RoundTrip("whoami"); // the greeting comes with the first reply: keep it out of the figures
        auto session = Connect<TSession>(server.Port());
        const TPinnedThread pin(clientCore); // the threaded session's reader is left to the scheduler
        TWhoAmIResponse who;
        Trip(*session, call, who);
        TTimes library;
        TTimes floorTimes;
        const auto floorTrip = [&] { floor.RoundTrip(CommandLine(call)); };
        Blocks(
            state, floorTrip, [&] { Trip(*session, call, who); }, library, floorTimes);
        if (const std::string failure = CheckTrip(*session, call, who); !failure.empty())
            return state.SkipWithError(failure.c_str());
        session.reset();
        if (const std::string failure = server.Error() + floorServer.Error(); !failure.empty())
            return state.SkipWithError(failure.c_str());
        Rates(state, library, floorTimes, "floor_per_s");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Not the library: the comparison client once more, with some of the base session's habits
// added (clearing a 256 KiB read buffer before every read, as ReadReply's resize does; a poll
// before sending, as Connected() does, and before each read). Shows how much of the gap to
// the floor each explains.
template <bool zeroFill, bool polls> void FloorWithExtra(benchmark::State& state)
{
    try {
        const int core = ServerCore();
        const TPinnedThread pin(ClientCore());
        TBenchServer server(ServerReplies(), core);
        TBenchServer floorServer(ServerReplies(), core);
        TRawClient floor(floorServer.Port());
        TRawClient extra(server.Port(), TRawExtra {zeroFill, polls});
        floor.RoundTrip("whoami");
        extra.RoundTrip("whoami");
        TTimes extraTimes;
        TTimes floorTimes;
        const auto floorTrip = [&] { floor.RoundTrip("whoami"); };
        Blocks(
            state, floorTrip, [&] { extra.RoundTrip("whoami"); }, extraTimes, floorTimes);
        Rates(state, extraTimes, floorTimes, "floor_per_s");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The same trips with the raw log on (a file in /tmp) and off, interleaved in blocks.
void RawLog(benchmark::State& state)
{
    const std::string path = "/tmp/ostrumts3_bench_" + std::to_string(::getpid()) + ".log";
    try {
        const int core = ServerCore();
        const TPinnedThread pin(ClientCore());
        TBenchServer offServer(ServerReplies(), core);
        TBenchServer onServer(ServerReplies(), core);
        TOstrumTS3 off(std::make_unique<TTcpTransport>("127.0.0.1", offServer.Port()));
        TOstrumTS3 on(std::make_unique<TTcpTransport>("127.0.0.1", onServer.Port()), path);
        TWhoAmIResponse who;
        off.WhoAmI(who);
        on.WhoAmI(who);
        TTimes onTimes;
        TTimes offTimes;
        Blocks(
            state, [&] { off.WhoAmI(who); }, [&] { on.WhoAmI(who); }, onTimes, offTimes);
        if (const std::string failure = CheckTrip(on, TCall::WhoAmI, who); !failure.empty())
            return state.SkipWithError(failure.c_str());
        struct stat info
        {
        };
        // The log must really have been written: at least one whoami reply per trip.
        if (::stat(path.c_str(), &info) != 0 || info.st_size < static_cast<off_t>(state.iterations() * kBlock) * 300)
            return state.SkipWithError("raw log: the log file holds less than the traffic");
        Rates(state, onTimes, offTimes, "off_per_s");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    std::remove(path.c_str());
}

// Pacing that no run reaches: a million commands a second, over fifteen times the trips a
// second of the fastest runs here.
const TFloodPolicy kUnreachedPacing {.commands = 1000000, .window = std::chrono::seconds(1)};

// Wall and CPU seconds of one call, the calling thread's.
template <class F> TTimes Timed(F&& trip)
{
    const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = TClock::now();
    trip();
    const double seconds = SecondsSince(start);
    return {seconds, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart};
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Whether the second session of a LongRunning pair has the long-running features on.
enum class TSecond {
    On,      // what is measured
    Control, // off like the first: how far two equal sessions differ, the figure's resolution
};

// The same trips with the long-running features on and off: pacing (both sessions), and for the
// threaded session a keep-alive and reconnecting. On, none of them may act: the keep-alive's
// interval is an hour, the pacing is never reached and the connection is never lost, so what is
// timed is only what each command pays for them being on. Off means off: the threaded session's
// keep-alive, on by default, is turned off.
//
// The cost looked for is under a microsecond, in trips of 20 to 300 us whose length moves with
// the load: blocks of a hundred would drown it. So the two sessions take turns trip by trip, in
// pairs timed one trip at a time, the order swapped from pair to pair; what is reported is the
// difference within the pairs, its median and, moved by microseconds by a trip that lost its
// core, its mean.
template <class TSession, TSecond second> void LongRunning(benchmark::State& state)
{
    try {
        const int core = ServerCore();
        const int clientCore = ClientCore();
        TBenchServer offServer(ServerReplies(), core);
        TBenchServer onServer(ServerReplies(), core);
        auto off = Connect<TSession>(offServer.Port());
        auto on = Connect<TSession>(onServer.Port());
        std::size_t events = 0;
        if constexpr (std::is_same_v<TSession, TThreadedOstrumTS3>) {
            for (TThreadedOstrumTS3* session : {off.get(), on.get()}) {
                session->SetKeepAlive(std::chrono::seconds(0));
                session->SetOnConnection([&events](const TConnectionEvent&) { ++events; });
            }
            if (second == TSecond::On) {
                on->SetKeepAlive(std::chrono::seconds(3600));
                on->SetReconnect(TReconnectPolicy {.enabled = true});
            }
        }
        if (second == TSecond::On)
            on->SetFloodPolicy(kUnreachedPacing);
        const TPinnedThread pin(clientCore); // the threaded sessions' readers are left to the scheduler
        TWhoAmIResponse who;
        off->WhoAmI(who);
        on->WhoAmI(who);
        TTimes onTimes;
        TTimes offTimes;
        std::vector<double> differences; // on minus off, seconds, one a pair
        std::vector<double> cpuDifferences;
        differences.reserve(static_cast<std::size_t>(kTrips));
        cpuDifferences.reserve(static_cast<std::size_t>(kTrips));
        const auto offTrip = [&] { off->WhoAmI(who); };
        const auto onTrip = [&] { on->WhoAmI(who); };
        for (auto _ : state) {
            double blockSeconds = 0;
            for (std::int64_t k = 0; k < kBlock; ++k) {
                TTimes offPair;
                TTimes onPair;
                if (k % 2 == 0) {
                    offPair = Timed(offTrip);
                    onPair = Timed(onTrip);
                } else {
                    onPair = Timed(onTrip);
                    offPair = Timed(offTrip);
                }
                differences.push_back(onPair.seconds - offPair.seconds);
                cpuDifferences.push_back(onPair.cpuSeconds - offPair.cpuSeconds);
                blockSeconds += onPair.seconds;
                onTimes.seconds += onPair.seconds;
                onTimes.cpuSeconds += onPair.cpuSeconds;
                offTimes.seconds += offPair.seconds;
                offTimes.cpuSeconds += offPair.cpuSeconds;
            }
            state.SetIterationTime(blockSeconds / kBlock);
        }
        // The last trip of the last pair was the off session's: check the on session's record.
        on->WhoAmI(who);
        if (const std::string failure = CheckTrip(*on, TCall::WhoAmI, who); !failure.empty())
            return state.SkipWithError(failure.c_str());
        // Had a keep-alive gone out, or a session connected anew, the figures would time that.
        const auto trips = static_cast<std::size_t>(state.iterations() * kBlock);
        if (offServer.Answered() != trips + 1 || onServer.Answered() != trips + 2 || offServer.Connections() != 1
            || onServer.Connections() != 1)
            return state.SkipWithError("long-running: a server saw a keep-alive or a second connection");
        if constexpr (std::is_same_v<TSession, TThreadedOstrumTS3>) {
            on->DispatchNotifications();
            off->DispatchNotifications();
            if (events != 0 || !on->ReaderRunning() || !off->ReaderRunning())
                return state.SkipWithError("long-running: a connection was lost during the run");
        }
        on.reset();
        off.reset();
        if (const std::string failure = onServer.Error() + offServer.Error(); !failure.empty())
            return state.SkipWithError(failure.c_str());
        Rates(state, onTimes, offTimes, "off_per_s");
        const double count = static_cast<double>(trips);
        state.counters["extra_ns"] = (onTimes.seconds - offTimes.seconds) / count * 1e9;
        state.counters["extra_median_ns"] = Median(differences) * 1e9;
        state.counters["extra_cpu_median_ns"] = Median(cpuDifferences) * 1e9;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// What every workload here shares: manual time per trip, kBlocks blocks, five repetitions.
void Blocked(benchmark::internal::Benchmark* workload)
{
    workload->UseManualTime()->Iterations(kBlocks)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

// The same with a fifth of the blocks, for trips several times as long.
void BlockedLong(benchmark::internal::Benchmark* workload)
{
    Blocked(workload);
    workload->Iterations(kBlocks / 5);
}

} // namespace

BENCHMARK(RoundTrips<TOstrumTS3, TCall::WhoAmI>)->Name("RoundTrip/Base/WhoAmI")->Apply(Blocked);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::WhoAmI>)->Name("RoundTrip/Threaded/WhoAmI")->Apply(Blocked);
BENCHMARK(RoundTrips<TOstrumTS3, TCall::SendCommand>)->Name("RoundTrip/Base/SendCommand")->Apply(Blocked);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::SendCommand>)->Name("RoundTrip/Threaded/SendCommand")->Apply(Blocked);
BENCHMARK(RoundTrips<TOstrumTS3, TCall::LongCommand>)->Name("RoundTrip/Base/LongCommand")->Apply(BlockedLong);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::LongCommand>)->Name("RoundTrip/Threaded/LongCommand")->Apply(BlockedLong);
BENCHMARK(RoundTrips<TOstrumTS3, TCall::WhoAmI, TPlace::Scheduler>)->Name("RoundTrip/Base/WhoAmI/Unpinned")->Apply(Blocked);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::WhoAmI, TPlace::Scheduler>)
    ->Name("RoundTrip/Threaded/WhoAmI/Unpinned")
    ->Apply(Blocked);
BENCHMARK(LongRunning<TOstrumTS3, TSecond::On>)->Name("RoundTrip/Base/LongRunning")->Apply(Blocked);
BENCHMARK(LongRunning<TThreadedOstrumTS3, TSecond::On>)->Name("RoundTrip/Threaded/LongRunning")->Apply(Blocked);
BENCHMARK(LongRunning<TOstrumTS3, TSecond::Control>)->Name("RoundTrip/Base/LongRunning/Control")->Apply(Blocked);
BENCHMARK(LongRunning<TThreadedOstrumTS3, TSecond::Control>)->Name("RoundTrip/Threaded/LongRunning/Control")->Apply(Blocked);
BENCHMARK(FloorWithExtra<true, false>)->Name("RoundTrip/FloorWithZeroFill")->Apply(Blocked);
BENCHMARK(FloorWithExtra<false, true>)->Name("RoundTrip/FloorWithPolls")->Apply(Blocked);
BENCHMARK(FloorWithExtra<true, true>)->Name("RoundTrip/FloorWithZeroFillAndPolls")->Apply(Blocked);
BENCHMARK(RawLog)->Name("RawLog/Base/WhoAmI")->Apply(Blocked);

} // namespace OstrumTS3::Bench
