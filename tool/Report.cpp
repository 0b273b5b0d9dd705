/*
 * Reports a run either as progress text or as one JSON object at its end. Counted, Moved and
 * WouldMove collect the results, and Done or Failed prints the outcome, so a JSON failure report
 * still lists the moves made before the error. DescribeError reduces any exception to the name,
 * optional id and message that both forms use.
 */
#include "Report.h"

#include "OstrumTS3/Errors.h"

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <typeinfo>

namespace Korvane {

namespace {

// The class name of an exception that is not one of the library's.
std::string ClassName(const std::exception& error)
{
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied and then freed. On failure the
    // mangled name serves instead, and free accepts the null.
    char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : typeid(error).name();
    std::free(name);
    return text;
}

} // namespace

TErrorReport DescribeError(std::exception_ptr error)
{
    // Rethrowing gives access to the exception's type, so error must not be null. Handlers are
    // tried from top to bottom, which is why the one that supplies an id comes first.
    try {
        std::rethrow_exception(error);
    } catch (const OstrumTS3::TTS3Error& e) {
        return {e.Name(), e.Error.id, e.what()};
    } catch (const OstrumTS3::TOstrumError& e) {
        return {e.Name(), std::nullopt, e.what()};
    } catch (const std::exception& e) {
        return {ClassName(e), std::nullopt, e.what()};
    } catch (...) {
        return {"Exception", std::nullopt, "Unbekannter Fehler."};
    }
}

std::string JsonReport(const std::vector<TMove>& moved, std::size_t inPlace, std::size_t unmapped,
                       const std::optional<TErrorReport>& error)
{
    // Ordered, so that the keys come as documented rather than sorted.
    using TJson = nlohmann::ordered_json;
    // Made an array explicitly, so that a run without moves prints [] and not null.
    TJson moves = TJson::array();
    for (const auto& move : moved)
        moves.push_back(TJson {{"clid", move.clid}, {"nickname", move.nickname}, {"from", move.from}, {"to", move.to}});
    TJson report {{"moved", moves}, {"in_place", inPlace}, {"unmapped", unmapped}, {"error", nullptr}};
    if (error) {
        // Replaces the null that stands for success. The id key appears only when there is an id,
        // between name and message.
        TJson& object = report["error"] = TJson {{"name", error->name}};
        if (error->id)
            object["id"] = *error->id;
        object["message"] = error->message;
    }
    // -1 keeps the object on one line. A nickname may hold invalid UTF-8, on which dump would
    // throw by default; replace writes U+FFFD instead.
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    // A four-digit year takes 20 characters, well within the buffer. If the text did not fit,
    // strftime would return 0 and the result would be empty.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

TReport::TReport(bool json, std::ostream& out)
    : FJson(json)
    , FOut(out)
{
}

void TReport::Write(std::string_view text)
{
    // Flushed at once, because text such as "Connecting..." has no line break and could otherwise
    // stay unseen during the wait.
    if (!FJson)
        FOut << text << std::flush;
}

void TReport::WriteLine(std::string_view text)
{
    if (!FJson)
        FOut << text << '\n' << std::flush;
}

void TReport::Counted(const TPlan& plan)
{
    FInPlace = plan.inPlace;
    FUnmapped = plan.unmapped;
}

void TReport::Moved(const TMove& move) { FMoved.push_back(move); }

void TReport::WouldMove(const TMove& move)
{
    // Recorded in both modes: Done takes its count from this list, and in JSON the planned moves
    // appear under "moved".
    FMoved.push_back(move);
    WriteLine("Would move " + move.nickname + " (clid " + std::to_string(move.clid) + ") from channel "
              + std::to_string(move.from) + " to " + std::to_string(move.to));
}

void TReport::Done(bool dryRun)
{
    if (FJson)
        FOut << JsonReport(FMoved, FInPlace, FUnmapped, std::nullopt) << '\n' << std::flush;
    else if (dryRun)
        WriteLine("Done: " + std::to_string(FMoved.size()) + " to move, " + std::to_string(FInPlace) + " in place");
    else
        WriteLine("Done");
}

void TReport::Failed(std::exception_ptr error)
{
    const TErrorReport report = DescribeError(error);
    if (FJson)
        FOut << JsonReport(FMoved, FInPlace, FUnmapped, report) << '\n' << std::flush;
    else
        WriteLine(report.name + ": " + report.message);
}

} // namespace Korvane
