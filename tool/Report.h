// What a run tells its user: the progress text on the console, or with --json one object when
// the run ends; and the time-stamped lines of --watch.
#pragma once

#include "Plan.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane {

// An error as the tool reports it: the class name (the library's Name() for its own errors),
// the server's error id for a refused command, and the message.
struct TErrorReport
{
    std::string name;
    std::optional<std::int64_t> id;
    std::string message;
};

TErrorReport DescribeError(std::exception_ptr error);

// {"moved":[{"clid":1,"nickname":"Alice","from":1,"to":4}],"in_place":0,"unmapped":0,"error":null};
// text that is no valid UTF-8 is written with replacement characters.
std::string JsonReport(const std::vector<TMove>& moved, std::size_t inPlace, std::size_t unmapped,
                       const std::optional<TErrorReport>& error);

// "2026-12-18T11:41:29Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

class TReport
{
public:
    // json: nothing is written until Done or Failed, which write the object.
    TReport(bool json, std::ostream& out);

    bool Json() const noexcept { return FJson; }
    // Progress text, flushed at once so that an error report continues the unfinished line.
    void Write(std::string_view text);
    void WriteLine(std::string_view text);

    void Counted(const TPlan& plan);
    void Moved(const TMove& move);
    // A dry run's move: "Would move <nickname> (clid <n>) from channel <a> to <b>".
    void WouldMove(const TMove& move);
    // "Done", after a dry run "Done: <n> to move, <m> in place".
    void Done(bool dryRun);
    // The console's "<name>: <message>" continuing the current line, or the object with its error.
    void Failed(std::exception_ptr error);

private:
    bool FJson;
    std::ostream& FOut;
    std::vector<TMove> FMoved;
    std::size_t FInPlace = 0;
    std::size_t FUnmapped = 0;
};

} // namespace Korvane
