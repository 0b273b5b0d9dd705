// Destroying a threaded session with the default read tick (1000 ms): right after it was
// made, and while its reader is well inside a tick (300 ms after the last reply). The
// destruction of a base session (closing its socket) is the floor.
#include "OstrumTS3/OstrumTS3P.h"
#include "bench/support/BenchServer.h"
#include "bench/support/Common.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

namespace OstrumTS3::Bench {

namespace {

enum class TMoment {
    Fresh,   // destroyed right after construction
    MidTick, // destroyed 300 ms into the reader's wait, after a command
};

template <class TSession, TMoment moment> void Release(benchmark::State& state)
{
    try {
        TBenchServer server(ServerReplies());
        double worst = 0;
        for (auto _ : state) {
            auto session = Connect<TSession>(server.Port());
            if (moment == TMoment::MidTick) {
                TWhoAmIResponse who;
                session->WhoAmI(who);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            const auto start = TClock::now();
            session.reset();
            const double seconds = SecondsSince(start);
            state.SetIterationTime(seconds);
            worst = std::max(worst, seconds);
        }
        if (const std::string failure = server.Error(); !failure.empty())
            return state.SkipWithError(failure.c_str());
        state.counters["worst_ms"] = worst * 1e3;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

BENCHMARK(Release<TOstrumTS3, TMoment::Fresh>)
    ->Name("Release/Base/Floor")
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Release<TThreadedOstrumTS3, TMoment::Fresh>)
    ->Name("Release/Threaded/Fresh")
    ->UseManualTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Release<TThreadedOstrumTS3, TMoment::MidTick>)
    ->Name("Release/Threaded/MidTick")
    ->UseManualTime()
    ->Iterations(6)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace OstrumTS3::Bench
