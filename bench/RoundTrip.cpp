// Sequential round trips (whoami) through both session classes, and with the raw log on.
//
// Every library trip is timed on its own (manual time); blocks of trips of the comparison
// client run in between, so both see the same machine load, which on a shared two-core
// machine changes from second to second. The ratio is taken within one repetition. Both fake
// servers run on the same core, so that both clients wake theirs across the same distance.
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"
#include "threaded/OstrumTS3P.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace OstrumTS3::Bench {

namespace {

constexpr std::int64_t kTrips = 10000;
constexpr std::int64_t kBlock = 100; // comparison trips between two library blocks

enum class TCall
{
    WhoAmI,      // the command operation: build, send, wait, check, fill the record
    SendCommand, // only the reply cycle: SendCommand and ReleaseReply
};

void Trip(TOstrumTS3& session, TCall call, TWhoAmIResponse& who)
{
    if (call == TCall::WhoAmI) {
        session.WhoAmI(who);
    } else {
        session.SendCommand("whoami");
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

double FloorBlock(TRawClient& floor)
{
    const auto start = TClock::now();
    for (std::int64_t k = 0; k < kBlock; ++k)
        floor.RoundTrip("whoami");
    return SecondsSince(start);
}

template <class TSession, TCall call>
void RoundTrips(benchmark::State& state)
{
    try {
        const int core = ServerCore();
        TBenchServer server(ServerReplies(), core);
        TBenchServer floorServer(ServerReplies(), core);
        TRawClient floor(floorServer.Port());
        floor.RoundTrip("whoami"); // the greeting comes with the first reply: keep it out of the figures
        auto session = Connect<TSession>(server.Port());
        TWhoAmIResponse who;
        Trip(*session, call, who);
        double librarySeconds = 0;
        double floorSeconds = 0;
        std::int64_t floorTrips = 0;
        std::int64_t i = 0;
        for (auto _ : state) {
            if (i++ % kBlock == 0) {
                floorSeconds += FloorBlock(floor);
                floorTrips += kBlock;
            }
            const auto start = TClock::now();
            Trip(*session, call, who);
            const double seconds = SecondsSince(start);
            state.SetIterationTime(seconds);
            librarySeconds += seconds;
        }
        if (const std::string failure = CheckTrip(*session, call, who); !failure.empty())
            return state.SkipWithError(failure.c_str());
        session.reset();
        if (const std::string failure = server.Error() + floorServer.Error(); !failure.empty())
            return state.SkipWithError(failure.c_str());
        const double rate = static_cast<double>(state.iterations()) / librarySeconds;
        const double floorRate = static_cast<double>(floorTrips) / floorSeconds;
        state.counters["per_s"] = rate;
        state.counters["floor_per_s"] = floorRate;
        state.counters["ratio"] = rate / floorRate;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Not the library: the comparison client once more, with some of the base session's habits
// added (clearing a 256 KiB read buffer before every read, as ReadReply's resize does; a poll
// before sending, as Connected() does, and before each read). Shows how much of the gap to
// the floor each explains.
template <bool zeroFill, bool polls>
void FloorWithExtra(benchmark::State& state)
{
    try {
        const int core = ServerCore();
        TBenchServer server(ServerReplies(), core);
        TBenchServer floorServer(ServerReplies(), core);
        TRawClient floor(floorServer.Port());
        TRawClient extra(server.Port(), TRawExtra{zeroFill, polls});
        floor.RoundTrip("whoami");
        extra.RoundTrip("whoami");
        double extraSeconds = 0;
        double floorSeconds = 0;
        std::int64_t floorTrips = 0;
        std::int64_t i = 0;
        for (auto _ : state) {
            if (i++ % kBlock == 0) {
                floorSeconds += FloorBlock(floor);
                floorTrips += kBlock;
            }
            const auto start = TClock::now();
            extra.RoundTrip("whoami");
            const double seconds = SecondsSince(start);
            state.SetIterationTime(seconds);
            extraSeconds += seconds;
        }
        const double rate = static_cast<double>(state.iterations()) / extraSeconds;
        const double floorRate = static_cast<double>(floorTrips) / floorSeconds;
        state.counters["per_s"] = rate;
        state.counters["floor_per_s"] = floorRate;
        state.counters["ratio"] = rate / floorRate;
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
        TBenchServer offServer(ServerReplies(), core);
        TBenchServer onServer(ServerReplies(), core);
        TOstrumTS3 off(std::make_unique<TTcpTransport>("127.0.0.1", offServer.Port()));
        TOstrumTS3 on(std::make_unique<TTcpTransport>("127.0.0.1", onServer.Port()), path);
        TWhoAmIResponse who;
        off.WhoAmI(who);
        on.WhoAmI(who);
        double onSeconds = 0;
        double offSeconds = 0;
        std::int64_t offTrips = 0;
        std::int64_t i = 0;
        for (auto _ : state) {
            if (i++ % kBlock == 0) {
                const auto start = TClock::now();
                for (std::int64_t k = 0; k < kBlock; ++k)
                    off.WhoAmI(who);
                offSeconds += SecondsSince(start);
                offTrips += kBlock;
            }
            const auto start = TClock::now();
            on.WhoAmI(who);
            const double seconds = SecondsSince(start);
            state.SetIterationTime(seconds);
            onSeconds += seconds;
        }
        if (const std::string failure = CheckTrip(on, TCall::WhoAmI, who); !failure.empty())
            return state.SkipWithError(failure.c_str());
        struct stat info{};
        // The log must really have been written: at least one whoami reply per trip.
        if (::stat(path.c_str(), &info) != 0 || info.st_size < static_cast<off_t>(state.iterations()) * 300)
            return state.SkipWithError("raw log: the log file holds less than the traffic");
        const double rate = static_cast<double>(state.iterations()) / onSeconds;
        const double offRate = static_cast<double>(offTrips) / offSeconds;
        state.counters["per_s"] = rate;
        state.counters["off_per_s"] = offRate;
        state.counters["ratio"] = rate / offRate;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    std::remove(path.c_str());
}

} // namespace

BENCHMARK(RoundTrips<TOstrumTS3, TCall::WhoAmI>)
    ->Name("RoundTrip/Base/WhoAmI")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::WhoAmI>)
    ->Name("RoundTrip/Threaded/WhoAmI")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrips<TOstrumTS3, TCall::SendCommand>)
    ->Name("RoundTrip/Base/SendCommand")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrips<TThreadedOstrumTS3, TCall::SendCommand>)
    ->Name("RoundTrip/Threaded/SendCommand")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FloorWithExtra<true, false>)
    ->Name("RoundTrip/FloorWithZeroFill")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FloorWithExtra<false, true>)
    ->Name("RoundTrip/FloorWithPolls")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FloorWithExtra<true, true>)
    ->Name("RoundTrip/FloorWithZeroFillAndPolls")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(RawLog)
    ->Name("RawLog/Base/WhoAmI")
    ->UseManualTime()
    ->Iterations(kTrips)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace OstrumTS3::Bench
