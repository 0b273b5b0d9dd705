// The benchmark's entry: runs the workloads, then prints one summary of the medians, each
// beside its floor from the same run and against its target, and runs the memory driver
// (ostrumts3_listmem, beside this program) in fresh processes.
//
// Extra flag: --no_listmem skips the memory driver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Keeps the median row of every benchmark while printing as usual.
class TSummaryReporter : public benchmark::ConsoleReporter
{
public:
    // OO_Tabular lines the counters up in columns. Leaving out OO_Color keeps colour codes out of
    // the output.
    TSummaryReporter()
        : benchmark::ConsoleReporter(OO_Tabular)
    {
    }

    // The library calls this with each finished group of runs while the benchmarks are still
    // going. The base call comes first, so the usual table still appears; after that the rows are
    // sorted into failures and medians, which PrintSummary reads once everything has run.
    void ReportRuns(const std::vector<Run>& reports) override
    {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // An errored run is tested for first, so it can only become a failure. Of the
            // aggregates (mean, median, stddev and so on) only the median is kept, so a benchmark
            // registered without repetitions never reaches the summary.
            if (run.error_occurred)
                FFailures.push_back(run.benchmark_name() + ": " + run.error_message);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                FMedians[run.run_name.function_name] = run;
        }
    }

    // Workloads that stopped with an error (a wrong result, a failed connection).
    const std::vector<std::string>& Failures() const noexcept { return FFailures; }

    // Takes the name as registered, for example "Release/Base/Floor", and returns null when no
    // median was stored: filtered out on the command line, or stopped by an error. The pointer
    // refers into FMedians, so it must not outlive the reporter.
    const Run* Find(const std::string& name) const
    {
        const auto it = FMedians.find(name);
        return it == FMedians.end() ? nullptr : &it->second;
    }

private:
    // Keyed by function_name, which leaves out the suffixes the library appends for iterations,
    // repetitions and manual time. The summary can therefore look rows up by the plain registered
    // name, and changing a repetition count does not break it.
    std::map<std::string, Run> FMedians;
    std::vector<std::string> FFailures;
};

// A missing counter reads as 0, which the summary table shows as "-" when it is a floor or a
// ratio. In a median row each counter is the median of that counter alone, so a "ratio" need not
// equal the quotient of the two rates printed beside it.
double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name)
{
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
}

// The adjusted time is per iteration, in the unit the benchmark was registered with. Dividing by
// that unit's multiplier gives seconds, so callers need not know the unit: 250 us / 1e6 * 1e3 =
// 0.25 ms.
double Milliseconds(const benchmark::BenchmarkReporter::Run& run)
{
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The figures of one run of the memory driver. The two per-reply values are multiples of the
// reply's size, the other two are in kB.
struct TMemory
{
    double peakPerReply = 0;
    double growthPerReply = 0;
    double peakKb = 0;
    double replyKb = 0;
};

// Reads the number after the first "key=" in the driver's output; atof stops at the first
// character that is not part of a number, so "peak_per_reply=3.2 peak_kb=900" gives 3.2 for
// peak_per_reply. A missing key gives -1, which RunListMem takes as a failed run.
double Field(const std::string& line, const char* key)
{
    const std::string pattern = std::string(key) + "=";
    const std::size_t at = line.find(pattern);
    return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + pattern.size());
}

// Runs the driver three times in fresh processes and keeps the run with the median peak; a run
// that fails is added to failures.
bool RunListMem(const std::string& kind, TMemory& median, std::vector<std::string>& failures)
{
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return false;
    std::string path(self, static_cast<std::size_t>(length));
    // Keeps everything up to and including the last slash, so the driver is found beside this
    // program whatever the working directory is.
    path = path.substr(0, path.rfind('/') + 1) + "ostrumts3_listmem";
    // A driver that was not built is reported but not added to failures, so it does not change the
    // exit code.
    if (::access(path.c_str(), X_OK) != 0) {
        std::printf("  (ostrumts3_listmem not built beside this program: build that target for the memory figures)\n");
        return false;
    }
    std::vector<TMemory> runs;
    // Peak resident size never falls within a process, so each measurement needs a process of its
    // own.
    for (int i = 0; i < 3; ++i) {
        FILE* pipe = ::popen((path + " " + kind).c_str(), "r");
        if (pipe == nullptr)
            return false;
        std::string line;
        char buffer[512];
        // Reads to the end of the output before pclose; a driver still writing to a closed pipe
        // would be ended by a signal and counted as failed. Longer output arrives in pieces and is
        // joined.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            line += buffer;
        // pclose waits for the driver and returns its status, nonzero for a failing exit or a
        // signal. One bad run gives up the whole kind: the runs already collected are dropped and
        // median stays untouched.
        if (::pclose(pipe) != 0 || Field(line, "peak_per_reply") < 0) {
            std::printf("  ostrumts3_listmem %s failed: %s\n", kind.c_str(), line.c_str());
            failures.push_back("ostrumts3_listmem " + kind + ": " + line);
            return false;
        }
        runs.push_back(
            {Field(line, "peak_per_reply"), Field(line, "growth_per_reply"), Field(line, "peak_kb"), Field(line, "reply_kb")});
    }
    // Index 1 is the middle only because the loop above collects exactly three runs; change both
    // together. The whole run is kept, so its four figures belong to each other: peaks of 2.9, 3.4
    // and 3.1 select the run with 3.1.
    std::sort(runs.begin(), runs.end(), [](const TMemory& a, const TMemory& b) { return a.peakPerReply < b.peakPerReply; });
    median = runs[1];
    return true;
}

// Looks workloads up by name, so a renamed benchmark must be renamed here too or it shows as not
// run. Only the memory driver adds to failures here; a missed target is printed and nothing more.
void PrintSummary(const TSummaryReporter& reporter, bool listMem, std::vector<std::string>& failures)
{
    std::printf("\n==== Summary: medians of the repetitions, each ratio taken against the floor of the same run ====\n");
    std::printf("%-34s %14s %14s %9s  %-12s %s\n", "workload", "library", "floor", "ratio", "target", "");
    // Prints one table line. A floor or ratio of 0 means there is none and shows as "-". The
    // verdict is negative for a workload without a target, 0 for missed and anything else for met.
    const auto row
        = [&](const char* name, const char* unit, double value, double floor, double ratio, const char* target, int verdict) {
              char valueText[32];
              char floorText[32];
              char ratioText[16];
              std::snprintf(valueText, sizeof valueText, "%.1f %s", value, unit);
              std::snprintf(floorText, sizeof floorText, floor > 0 ? "%.1f %s" : "-", floor, unit);
              std::snprintf(ratioText, sizeof ratioText, ratio > 0 ? "%.3f" : "-", ratio);
              std::printf("%-34s %14s %14s %9s  %-12s %s\n", name, valueText, floorText, ratioText, target,
                          verdict < 0 ? "" : Verdict(verdict != 0));
          };
    const auto missing = [](const char* name) { std::printf("%-34s (not run or failed)\n", name); };

    // 1. Round trips.
    for (const auto& [name, target, limit] :
         {std::tuple {"RoundTrip/Base/WhoAmI", ">= 0.90", 0.90}, std::tuple {"RoundTrip/Threaded/WhoAmI", ">= 0.80", 0.80},
          std::tuple {"RoundTrip/Base/SendCommand", "", 0.0}, std::tuple {"RoundTrip/Threaded/SendCommand", "", 0.0},
          std::tuple {"RoundTrip/Base/LongCommand", "", 0.0}, std::tuple {"RoundTrip/Threaded/LongCommand", "", 0.0},
          std::tuple {"RoundTrip/Base/WhoAmI/Unpinned", "", 0.0}, std::tuple {"RoundTrip/Threaded/WhoAmI/Unpinned", "", 0.0},
          std::tuple {"RoundTrip/FloorWithZeroFill", "", 0.0}, std::tuple {"RoundTrip/FloorWithPolls", "", 0.0},
          std::tuple {"RoundTrip/FloorWithZeroFillAndPolls", "", 0.0}}) {
        if (const auto* run = reporter.Find(name)) {
            const double ratio = Counter(*run, "ratio");
            // The comparison becomes 1 or 0, and -1 stands for no target: with a limit of 0.90, a
            // ratio of 0.93 passes 1 and prints "met", while SendCommand with its limit of 0.0
            // prints no verdict.
            row(name, "/s", Counter(*run, "per_s"), Counter(*run, "floor_per_s"), ratio, target, limit > 0 ? ratio >= limit : -1);
        } else {
            missing(name);
        }
    }
    // These are costs, not rates, so a ratio below 1 is the better side here, unlike in the rows
    // above. It is worked out from the two medians.
    if (const auto* run = reporter.Find("RoundTrip/Base/WhoAmI"))
        std::printf("%-34s %11.2f us %11.2f us %9.3f  (CPU time of the calling thread per trip, with its system calls)\n",
                    "  RoundTrip/Base/WhoAmI, CPU time", Counter(*run, "cpu_us"), Counter(*run, "comparison_cpu_us"),
                    Counter(*run, "cpu_us") / Counter(*run, "comparison_cpu_us"));
    // The long-running features on (none of them acting) against off: the extra time a command,
    // judged by the median of the pairs' differences (a trip that lost its core moves the mean
    // by microseconds). The control pairs two sessions with them off: the figure's resolution.
    for (const char* name : {"RoundTrip/Base/LongRunning", "RoundTrip/Threaded/LongRunning"}) {
        if (const auto* run = reporter.Find(name)) {
            row(name, "/s", Counter(*run, "per_s"), Counter(*run, "off_per_s"), Counter(*run, "ratio"), "", -1);
            // Can be negative when noise outweighs the cost, hence the signed formats. The target
            // of 1 us is 1000 ns: +350 ns is met, +1200 ns is missed. The rate row above carries
            // no verdict because this figure is the one judged.
            const double extra = Counter(*run, "extra_median_ns");
            // Stays "not run" when the control workload was filtered out. An extra time no larger
            // than the control's cannot be told from noise.
            char control[64] = "not run";
            if (const auto* same = reporter.Find(std::string(name) + "/Control"))
                std::snprintf(control, sizeof control, "%+.0f ns", Counter(*same, "extra_median_ns"));
            std::printf("%-34s %+11.0f ns %14s %9s  %-12s %-6s   (on against off, median of the pairs; mean %+.0f ns; "
                        "calling thread's CPU %+.0f ns; off against off %s)\n",
                        "  extra time a command", extra, "-", "-", "< 1 us", Verdict(extra < 1000.0), Counter(*run, "extra_ns"),
                        Counter(*run, "extra_cpu_median_ns"), control);
        } else {
            missing(name);
        }
    }
    // 2. The large list.
    for (const char* name : {"ClientList10k/Base", "ClientList10k/Threaded"}) {
        if (const auto* run = reporter.Find(name)) {
            const double ratio = Counter(*run, "ratio");
            // Times instead of rates, so the limit is an upper one.
            row(name, "ms", Counter(*run, "ms"), Counter(*run, "floor_ms"), ratio, "<= 5x", ratio <= 5.0);
        } else {
            missing(name);
        }
    }
    if (const auto* run = reporter.Find("ClientList10k/Base"))
        std::printf(
            "%-34s %11.1f ms %11.1f ms %9.3f  (CPU time of the process: both threads reading the list, and the server sending)\n",
            "  ClientList10k/Base, CPU time", Counter(*run, "cpu_ms"), Counter(*run, "floor_cpu_ms"), Counter(*run, "cpu_ratio"));
    // Compares the two sessions, so it is printed only when both have a median; a missing one was
    // already reported by the loop above.
    if (const auto* base = reporter.Find("ClientList10k/Base"), *threaded = reporter.Find("ClientList10k/Threaded");
        base && threaded)
        std::printf(
            "%-34s base %.1f, threaded %.1f (first touches of fresh memory, process-wide; slow on some virtual machines)\n",
            "  page faults per list", Counter(*base, "faults"), Counter(*threaded, "faults"));
    if (const auto* base = reporter.Find("ClientList10k/Base/SecondReply"),
        *threaded = reporter.Find("ClientList10k/Threaded/SecondReply");
        base && threaded)
        std::printf(
            "%-34s base %.3f (%.1f ms), threaded %.3f (%.1f ms) (after a whoami, as after a login: no greeting in front)\n",
            "  as a connection's second reply", Counter(*base, "ratio"), Counter(*base, "ms"), Counter(*threaded, "ratio"),
            Counter(*threaded, "ms"));
    if (const auto* run = reporter.Find("ClientList10k/BaseParts"))
        std::printf("%-34s receive %.1f ms, reading the list into the columns %.1f ms\n", "  where the base list's time goes",
                    Counter(*run, "receive_ms"), Counter(*run, "columns_ms"));
    if (const auto* run = reporter.Find("ClientList10k/ThreadedParts"))
        std::printf("%-34s receive %.1f ms, reading the list into the columns %.1f ms\n", "  and the threaded list's",
                    Counter(*run, "receive_ms"), Counter(*run, "columns_ms"));
    if (const auto* run = reporter.Find("ClientList10k/IndexByCore")) {
        std::string cores;
        for (const auto& [name, counter] : run->counters) {
            // Takes the core's number out of the counter's name by dropping the 4 characters of
            // "core" and the 3 of "_ms": "core12_ms" has 9, so 2 are kept, "12". The counters are
            // sorted as text, so core 10 is listed before core 2.
            if (name.starts_with("core") && name.ends_with("_ms")) {
                char text[64];
                std::snprintf(text, sizeof text, "%score %s %.1f ms", cores.empty() ? "" : ", ",
                              name.substr(4, name.size() - 7).c_str(), counter.value);
                cores += text;
            }
        }
        std::printf("%-34s %s (each pinned; where these differ, the list's time depends on its core)\n",
                    "  indexing the list on each core", cores.c_str());
    }
    if (listMem) {
        for (const char* kind : {"base", "threaded"}) {
            TMemory memory;
            // On false nothing was measured and the row is left out; RunListMem has already
            // printed the reason or added the failure where it has one.
            if (RunListMem(kind, memory, failures)) {
                const std::string name = std::string("ListPeakMemory/") + kind;
                std::printf(
                    "%-34s %11.0f kB %11.0f kB %9.2f  %-12s %s   (peak RSS against the reply; growth in the call %.2fx)\n",
                    name.c_str(), memory.peakKb, memory.replyKb, memory.peakPerReply, "<= 5x reply",
                    Verdict(memory.peakPerReply <= 5.0), memory.growthPerReply);
            }
        }
    }
    // 3. Codec and lookups: the plain copy of the same bytes is the floor.
    const auto* copy = reporter.Find("Codec/CopyFloor");
    // 0 when the copy was not run, which turns the floor and the ratio below into "-" instead of
    // dividing by zero.
    const double copyMBs = copy ? Counter(*copy, "bytes_per_second") / 1e6 : 0.0;
    for (const auto& [name, target, limit] : {std::tuple {"Codec/DecodeUtf8", ">= 500 MB/s", 500.0},
                                              std::tuple {"Codec/Unescape", "", 0.0}, std::tuple {"Codec/Escape", "", 0.0}}) {
        if (const auto* run = reporter.Find(name)) {
            const double mbs = Counter(*run, "bytes_per_second") / 1e6;
            // The target is an absolute speed, so the verdict does not depend on the copy having
            // run: 620 MB/s against 500 is met whatever the ratio.
            row(name, "MB/s", mbs, copyMBs, copyMBs > 0 ? mbs / copyMBs : 0.0, target, limit > 0 ? mbs >= limit : -1);
        } else {
            missing(name);
        }
    }
    for (const char* name : {"Lookup/GetInt64/first", "Lookup/GetInt64/middle", "Lookup/GetInt64/last", "Lookup/GetString/early",
                             "Lookup/GetString/middle"}) {
        // Milliseconds times 1e6 gives nanoseconds. A lookup that did not run is left out without
        // a line.
        if (const auto* run = reporter.Find(name))
            row(name, "ns", Milliseconds(*run) * 1e6, 0, 0, "", -1);
    }
    for (const char* name : {"ReplyItems1000/Index", "ReplyItems1000/IndexAndRead8Columns"}) {
        if (const auto* run = reporter.Find(name))
            std::printf("%-34s %11.1f us   %.1f M items/s, %.0f MB/s\n", name, Milliseconds(*run) * 1e3,
                        Counter(*run, "items_per_s") / 1e6, Counter(*run, "bytes_per_second") / 1e6);
    }
    // 4. Release of a threaded session; the base session's release is the floor.
    const auto* releaseFloor = reporter.Find("Release/Base/Floor");
    for (const char* name : {"Release/Threaded/Fresh", "Release/Threaded/MidTick"}) {
        if (const auto* run = reporter.Find(name)) {
            const double floor = releaseFloor ? Milliseconds(*releaseFloor) * 1e3 : 0.0;
            // Both the average destruction and the worst one must stay under 10 ms, so an average
            // of 0.4 ms with a worst of 12 ms is missed. The ratio is passed as 0 and shows as
            // "-", since the target is a fixed time.
            row(name, "us", Milliseconds(*run) * 1e3, floor, 0, "< 10 ms",
                Milliseconds(*run) < 10.0 && Counter(*run, "worst_ms") < 10.0);
            std::printf("%-34s worst single destruction (median over the repetitions) %.3f ms\n", "", Counter(*run, "worst_ms"));
        } else {
            missing(name);
        }
    }
    // 5. The raw log: logging on against off.
    if (const auto* run = reporter.Find("RawLog/Base/WhoAmI")) {
        // The rate with the log on over the rate with it off: 0.80 lets logging cost a fifth of
        // the trips per second.
        const double ratio = Counter(*run, "ratio");
        row("RawLog/Base/WhoAmI (on vs off)", "/s", Counter(*run, "per_s"), Counter(*run, "off_per_s"), ratio, ">= 0.80",
            ratio >= 0.80);
    } else {
        missing("RawLog/Base/WhoAmI");
    }
    // 6. File transfer through the simulator's transfer port, against a raw socket moving the
    // same file; memory must not grow with the file.
    for (const char* name : {"FileTransfer/Upload256MB", "FileTransfer/Download256MB"}) {
        if (const auto* run = reporter.Find(name)) {
            const double ratio = Counter(*run, "ratio");
            row(name, "MB/s", Counter(*run, "MB_s"), Counter(*run, "floor_MB_s"), ratio, ">= 0.80", ratio >= 0.80);
            // Printed without a verdict: the growth has to be judged by the reader, against the
            // 256 MB moved.
            std::printf("%-34s %+11.0f KB (growth of the peak resident size during the transfers)\n", "  memory",
                        Counter(*run, "rss_growth_kb"));
        } else {
            missing(name);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool listMem = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out before the library sees the arguments, because ReportUnrecognizedArguments
        // would refuse it and end the program.
        if (std::strcmp(argv[i], "--no_listmem") == 0)
            listMem = false;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it knows from args and lowers count to match, so whatever is
    // left after the program's name is unknown.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A copy, because PrintSummary appends the memory driver's failures and the reporter hands out
    // its own list as const.
    std::vector<std::string> failures = reporter.Failures();
    PrintSummary(reporter, listMem, failures);
    benchmark::Shutdown();
    // Times are only reported; a wrong result or a failed run fails the program.
    for (const std::string& failure : failures)
        std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}
