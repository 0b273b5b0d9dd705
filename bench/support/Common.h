// Small helpers shared by the benchmark files and the memory driver.
#pragma once

#include "OstrumTS3/OstrumTS3.h"
#include "bench/support/BenchData.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace OstrumTS3::Bench {

using TClock = std::chrono::steady_clock;

inline double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// CPU seconds so far by a CPU-time clock: CLOCK_PROCESS_CPUTIME_ID (every thread of the
// process) or CLOCK_THREAD_CPUTIME_ID (the calling thread).
inline double CpuSeconds(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Connects a session of the given class to the fake server on loopback.
template <class TSession> std::unique_ptr<TSession> Connect(std::uint16_t port)
{
    return std::make_unique<TSession>("127.0.0.1", port);
}

// Sends the list command with every option on, as the list benchmarks do.
inline void ClientListAll(TOstrumTS3& session, TClientListResponse& response)
{
    session.ClientList(true, true, true, true, true, true, true, true, true, true, response);
}

// "" when the record holds what the generated list says, else what differs: a benchmark
// that measured a failed or partial parse must not report a figure.
std::string CheckClientList(const TClientListResponse& response, const TClientList& expected);

} // namespace OstrumTS3::Bench
