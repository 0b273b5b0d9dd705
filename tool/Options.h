// The command line of the Korvane tool. Without arguments the tool runs as it always did.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace Korvane {

struct TOptions
{
    std::string FConfigDirectory; // "--config DIR", ending in "/"; empty: beside the executable
    bool FDryRun = false;         // print the plan, move nobody
    bool FBatch = false;          // one clientmove per target channel
    bool FJson = false;           // one JSON object on standard output instead of the progress text
    bool FWatch = false;          // keep running and place clients as they join
    bool FEnforce = false;        // with FWatch: move mapped clients back when they change channel
};

// The options, or the exit status when the command line is already handled: 0 after --help or
// --version (printed to out), 2 after an unknown option or a bad value (one line on err).
struct TParsedOptions
{
    std::optional<TOptions> options;
    int exitStatus = 0;
};

TParsedOptions ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace Korvane
