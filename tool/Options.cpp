/*
 * Turns the command line into options or an exit status. CLI11 writes through the references
 * registered before parse, and reports help, version and bad input as exceptions, which are
 * printed here. Only a successful parse reaches the end, where the directory is completed.
 */
#include "Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace Korvane {

TParsedOptions ParseOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CLI::App app {"Korvane puts known clients into their channels. Without options it moves them once, "
                  "reading korvane.ini and Korvane.csv beside the executable.",
                  "Korvane"};
    TOptions options;
    std::string directory;
    app.add_option("--config", directory, "read korvane.ini and Korvane.csv from DIR")
        ->check(CLI::ExistingDirectory)
        ->option_text("DIR");
    auto* dryRun = app.add_flag("--dry-run", options.FDryRun, "list the clients and print the moves, move nobody");
    app.add_flag("--batch", options.FBatch, "one clientmove per target channel with all its clients");
    auto* json = app.add_flag("--json", options.FJson, "print one JSON object when the run ends");
    auto* watch = app.add_flag("--watch", options.FWatch, "keep running and place mapped clients as they join");
    app.add_flag("--enforce", options.FEnforce, "with --watch: move mapped clients back when they change channel")->needs(watch);
    // A watch never ends with a report, and a dry run never keeps running.
    watch->excludes(dryRun)->excludes(json);
    app.set_version_flag("--version", std::string("Korvane ") + KORVANE_VERSION);

    // The help and version exceptions derive from ParseError, so their handlers must come first;
    // otherwise --help would end with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        std::string text = error.what();
        // Keeps the error on a single line even when CLI11's text has several.
        std::replace(text.begin(), text.end(), '\n', ' ');
        err << "Korvane: " << text << " (see Korvane --help)\n";
        return {std::nullopt, 2};
    }
    // Run appends file names directly, so "/etc/x" must become "/etc/x/". An empty value stays
    // empty and selects the executable's directory.
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    options.FConfigDirectory = directory;
    return {options, 0};
}

} // namespace Korvane
