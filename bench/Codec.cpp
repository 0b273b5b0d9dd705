// The text codec and the lookups, without a socket. The text is the first megabyte of the
// generated client list: protocol text as it arrives, mostly ASCII with escaped blanks and
// slashes, accented, CJK and emoji nicknames. A plain copy of the same bytes is the floor.
#include "OstrumTS3/Codec.h"
#include "bench/support/BenchData.h"
#include "session/ReplyItems.h"

#include <benchmark/benchmark.h>

namespace OstrumTS3::Bench {

namespace {

// Each benchmark follows one pattern: it fetches its input from a fixture shared by all, repeats
// one call in the timed loop, then checks the last result outside the loop, where the check costs
// no measured time. A wrong result marks the run as an error through SkipWithError instead of
// leaving a plausible figure. The text and index benchmarks also report throughput, while the
// lookups report time alone. The registrations at the end supply the lookups' keys with the values
// they must find.
constexpr std::size_t kTextBytes = 1 << 20;

struct TCodecData
{
    std::string escaped;   // as received
    std::string unescaped; // what Escape gets to send
    std::string clientInfo = ClientInfoLine();
    std::string list1000 = MakeClientList(1000).line;

    TCodecData()
    {
        // The list must be longer than kTextBytes for the cut to matter: without a separator past
        // that offset, find gives npos and substr keeps the whole line.
        const TClientList list = MakeClientList(2000);
        // Whole items only, so no multi-byte character is cut.
        escaped = list.line.substr(0, list.line.find('|', kTextBytes));
        // Must come after escaped is filled, as it is derived from it.
        unescaped = Unescape(escaped);
    }
};

const TCodecData& Data()
{
    // Built on the first call and shared from then on. Callers take their reference before the
    // loop, so generating the lists is never timed.
    static const TCodecData data;
    return data;
}

void SetBytes(benchmark::State& state, const std::string& text)
{
    // Call it after the loop, when iterations() is final: 1,000 iterations over 1,050,000 bytes
    // report 1,050,000,000.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void CopyFloor(benchmark::State& state)
{
    const std::string& text = Data().escaped;
    for (auto _ : state) {
        // Constructed inside the loop, so the floor includes allocating and freeing the copy as
        // well as moving the bytes.
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
        // Together with the escaped pointer above, this makes the compiler treat the copied bytes
        // as read; otherwise it could drop the copy.
        benchmark::ClobberMemory();
    }
    SetBytes(state, text);
}

void DecodeUtf8Text(benchmark::State& state)
{
    const std::string& text = Data().escaped;
    // Declared outside the loop so that the last result is still there for the check.
    std::string out;
    for (auto _ : state) {
        out = DecodeUtf8(text);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text)
        state.SkipWithError("DecodeUtf8 changed well-formed text");
    SetBytes(state, text);
}

void UnescapeText(benchmark::State& state)
{
    const TCodecData& data = Data();
    std::string out;
    for (auto _ : state) {
        out = Unescape(data.escaped);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != data.unescaped)
        state.SkipWithError("Unescape gave a different text");
    SetBytes(state, data.escaped);
}

void EscapeText(benchmark::State& state)
{
    const TCodecData& data = Data();
    std::string out;
    for (auto _ : state) {
        out = Escape(data.unescaped);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after decoding again, so Escape need not reproduce the received bytes exactly, only
    // text that means the same.
    if (Unescape(out) != data.unescaped)
        state.SkipWithError("Escape does not round-trip");
    // The rate counts input bytes, here the unescaped text, whereas UnescapeText counts the
    // escaped one.
    SetBytes(state, data.unescaped);
}

// One lookup on a clientinfo line of about seventy keys; the argument picks the key's place.
void LookupInt64(benchmark::State& state, const char* key, std::int64_t expected)
{
    const std::string& line = Data().clientInfo;
    std::int64_t value = 0;
    for (auto _ : state) {
        value = GetInt64(key, line);
        benchmark::DoNotOptimize(value);
    }
    if (value != expected)
        state.SkipWithError("GetInt64 read a different value");
}

void LookupString(benchmark::State& state, const char* key, const char* expected)
{
    const std::string& line = Data().clientInfo;
    std::string value;
    for (auto _ : state) {
        value = GetString(key, line);
        benchmark::DoNotOptimize(value.data());
    }
    if (value != expected)
        state.SkipWithError("GetString read a different value");
}

// The one-pass index over a 1,000-item list with every option group.
void ReplyItemsIndex(benchmark::State& state)
{
    const std::string& line = Data().list1000;
    std::size_t count = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so both making and destroying the index are timed.
        const TReplyItems items(line);
        count = items.Count();
        benchmark::DoNotOptimize(count);
    }
    // Must agree with the count passed to MakeClientList for list1000.
    if (count != 1000)
        state.SkipWithError("TReplyItems counted a different number of items");
    SetBytes(state, line);
    // kIsRate divides the total by the measured time: 500 iterations in half a second give
    // 1,000,000 items per second.
    state.counters["items_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}

// The index and then eight columns of the kinds a list operation reads (numbers, flags, text, id lists).
void ReplyItemsIndexAndRead(benchmark::State& state)
{
    const std::string& line = Data().list1000;
    std::vector<std::int64_t> clid, cid, dbid, created;
    std::vector<bool> type;
    std::vector<std::string> nickname, uid, groups;
    for (auto _ : state) {
        const TReplyItems items(line);
        items.Get("clid", clid);
        items.Get("cid", cid);
        items.Get("client_database_id", dbid);
        items.Get("client_created", created);
        items.Get("client_type", type);
        items.Get("client_nickname", nickname);
        items.Get("client_unique_identifier", uid);
        items.Get("client_servergroups", groups);
        benchmark::DoNotOptimize(groups.data());
    }
    // The size is tested first, so clid.back() is never called on an empty column. The last clid
    // must be 1000, which also catches values read from the wrong item.
    if (clid.size() != 1000 || clid.back() != 1000 || nickname.back().empty())
        state.SkipWithError("TReplyItems read different columns");
    SetBytes(state, line);
    state.counters["items_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(CopyFloor)
    ->Name("Codec/CopyFloor")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeUtf8Text)
    ->Name("Codec/DecodeUtf8")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(UnescapeText)
    ->Name("Codec/Unescape")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(EscapeText)
    ->Name("Codec/Escape")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
// The word after the function is only a label; the key and expected value follow it. The expected
// value must change with ClientInfoLine.
BENCHMARK_CAPTURE(LookupInt64, first, "cid", 12)
    ->Name("Lookup/GetInt64/first")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(LookupInt64, middle, "client_talk_power", 75)
    ->Name("Lookup/GetInt64/middle")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(LookupInt64, last, "connection_connected_time", 5423114)
    ->Name("Lookup/GetInt64/last")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// The expected text is the decoded form, with plain blanks and slash; the hex bytes are UTF-8 for
// U+0141 and U+1F3A7.
BENCHMARK_CAPTURE(LookupString, early, "client_nickname", "\xC5\x81ukasz / Support \xF0\x9F\x8E\xA7")
    ->Name("Lookup/GetString/early")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(LookupString, middle, "client_description", "Admin | Mod - contact via forum")
    ->Name("Lookup/GetString/middle")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ReplyItemsIndex)
    ->Name("ReplyItems1000/Index")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
// Subtracting the Index time from this one estimates the cost of reading the eight columns.
BENCHMARK(ReplyItemsIndexAndRead)
    ->Name("ReplyItems1000/IndexAndRead8Columns")
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace OstrumTS3::Bench
