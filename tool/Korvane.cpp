// Korvane: puts known clients into their channels. It reads "korvane.ini" and "Korvane.csv"
// beside its executable (or in the directory of --config), logs in, selects a virtual server
// and moves every client whose nickname is mapped and who is not yet in the mapped channel.
// Commands the server refuses for flooding are sent again after the wait it names.
//
// Without arguments the console text, the commands and the exit status are those it always
// had: exit status 0 on success, 1 on failure, and after a failure it waits for a line on
// standard input (or its end). --dry-run, --batch and --json change the one run; --watch keeps
// it going (Watch.h). Exit status 2: the command line was refused.
#include "Mapping.h"
#include "Options.h"
#include "Plan.h"
#include "Report.h"
#include "Session.h"
#include "Settings.h"
#include "Watch.h"

#include "OstrumTS3/OstrumTS3P.h"
#include "OstrumTS3/TrafficLog.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace Korvane;

void MoveOneByOne(OstrumTS3::TThreadedOstrumTS3& session, const TPlan& plan, TReport& report)
{
    for (const auto& move : plan.moves) {
        report.Write("Moving client...");
        session.ClientMove(move.clid, move.to, "");
        report.Moved(move);
        report.WriteLine(" OK");
    }
}

void MoveInBatches(OstrumTS3::TThreadedOstrumTS3& session, const TPlan& plan, TReport& report)
{
    for (const auto& batch : GroupByChannel(plan.moves)) {
        report.Write("Moving client...");
        SendChecked(session, BatchMoveCommand(batch));
        for (const auto& move : batch.moves)
            report.Moved(move);
        report.WriteLine(" OK");
    }
}

int Run(const TOptions& options, TReport& report)
{
    const std::string directory = options.FConfigDirectory.empty() ? OstrumTS3::ExecutableDirectory() : options.FConfigDirectory;
    const std::string settingsPath = directory + "korvane.ini";
    const TSettings settings = ReadSettings(settingsPath);
    if (const std::string warning = ReadableByOthersWarning(settingsPath); !warning.empty())
        std::cerr << warning << '\n';

    report.Write("Connecting...");
    // Released when Run ends, after an error too; releasing sends no quit command.
    const auto session = Connect(settings, directory);
    session->SetKeepAlive(settings.FKeepAlive);
    OstrumTS3::TFloodPolicy flood; // a 524 is waited out and resent, paced or not
    flood.commands = settings.FFloodCommands;
    flood.window = settings.FFloodSeconds;
    session->SetFloodPolicy(flood);
    if (options.FWatch) // before the login, so that a reconnect finds it and all that follows
        session->SetReconnect(WatchReconnectPolicy());
    report.WriteLine(" OK");

    if (settings.FProtocol == TProtocol::Raw) { // over SSH, connecting logged in
        report.Write("Logging in...");
        session->Login(settings.FUser, settings.FPass);
        report.WriteLine(" OK");
    }

    const std::string mappingPath = directory + "Korvane.csv";
    TMapping mapping = TMapping::Load(mappingPath);
    session->Use(settings.FServer, false);

    // A dry run changes nothing on the server, its own name included.
    if (!settings.FNickname.empty() && !options.FDryRun) {
        // A name the server refuses (already in use, say) is no reason to stop the run.
        try {
            report.Write("Changing my name...");
            session->ClientUpdate("client_nickname", settings.FNickname);
            report.WriteLine(" OK");
        } catch (...) {
            report.WriteLine(" FAILED! (ignoring)");
        }
    }

    // Registered before the list, so that no client joining after the list is missed.
    std::unique_ptr<TWatch> watch;
    if (options.FWatch)
        watch = std::make_unique<TWatch>(*session, mapping, mappingPath, options.FEnforce, std::cout);

    OstrumTS3::TClientListResponse clients;
    session->ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    const TPlan plan = MakePlan(clients, mapping);
    report.Counted(plan);
    if (options.FDryRun) {
        for (const auto& move : plan.moves)
            report.WouldMove(move);
    } else if (options.FBatch) {
        MoveInBatches(*session, plan, report);
    } else {
        MoveOneByOne(*session, plan, report);
    }
    if (plan.failure)
        throw *plan.failure;
    report.Done(options.FDryRun);
    return watch ? watch->Run() : EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv)
{
    const TParsedOptions parsed = ParseOptions(argc, argv, std::cout, std::cerr);
    if (!parsed.options)
        return parsed.exitStatus;
    const TOptions& options = *parsed.options;
    if (options.FWatch) // before any thread starts, so that every thread inherits the mask
        BlockWatchSignals();
    TReport report(options.FJson, std::cout);
    try {
        return Run(options, report);
    } catch (...) {
        report.Failed(std::current_exception());
    }
    // Wait for Enter; the end of the input ends the wait too, so a run without a console ends.
    // Scripts and services get no wait.
    if (!options.FJson && !options.FWatch) {
        std::string line;
        std::getline(std::cin, line);
    }
    return EXIT_FAILURE;
}
