// Korvane: puts known clients into their channels. It reads "korvane.ini" and "Korvane.csv"
// beside its executable, logs in, selects a virtual server and moves every client whose
// nickname is mapped and who is not yet in the mapped channel. Commands the server refuses
// for flooding are sent again after the wait it names. Exit status 0 on success,
// 1 on failure; after a failure it waits for a line on standard input (or its end).
#include "Mapping.h"
#include "Settings.h"

#include "OstrumTS3/OstrumTS3P.h"
#include "OstrumTS3/SshTransport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace {

using namespace Korvane;

// Progress texts are flushed at once, so that an error report continues the unfinished line.
void Write(std::string_view text) { std::cout << text << std::flush; }
void WriteLine(std::string_view text) { std::cout << text << '\n' << std::flush; }

std::unique_ptr<OstrumTS3::TThreadedOstrumTS3> Connect(const TSettings& settings, const std::string& directory)
{
    if (settings.FProtocol == TProtocol::Raw)
        return std::make_unique<OstrumTS3::TThreadedOstrumTS3>(settings.FHost, settings.FPort, false);
    OstrumTS3::TSshOptions options;
    options.host = settings.FHost;
    options.port = settings.FPort;
    options.user = settings.FUser;
    options.password = settings.FPass;
    // A relative path is found beside the executable, like the other files of the tool.
    options.knownHostsFile = settings.FKnownHosts.empty() || settings.FKnownHosts.front() == '/'
        ? settings.FKnownHosts
        : directory + settings.FKnownHosts;
    options.acceptNewHostKey = settings.FAcceptNewHostKey;
    return OstrumTS3::MakeSshSession<OstrumTS3::TThreadedOstrumTS3>(options);
}

void Run()
{
    const std::string directory = OstrumTS3::ExecutableDirectory();
    const std::string settingsPath = directory + "korvane.ini";
    const TSettings settings = ReadSettings(settingsPath);
    if (const std::string warning = ReadableByOthersWarning(settingsPath); !warning.empty())
        std::cerr << warning << '\n';

    Write("Connecting...");
    // Released when Run ends, after an error too; releasing sends no quit command.
    const auto session = Connect(settings, directory);
    session->SetKeepAlive(settings.FKeepAlive);
    OstrumTS3::TFloodPolicy flood; // a 524 is waited out and resent, paced or not
    flood.commands = settings.FFloodCommands;
    flood.window = settings.FFloodSeconds;
    session->SetFloodPolicy(flood);
    WriteLine(" OK");

    if (settings.FProtocol == TProtocol::Raw) { // over SSH, connecting logged in
        Write("Logging in...");
        session->Login(settings.FUser, settings.FPass);
        WriteLine(" OK");
    }

    const TMapping mapping = TMapping::Load(directory + "Korvane.csv");
    session->Use(settings.FServer, false);

    if (!settings.FNickname.empty()) {
        // A name the server refuses (already in use, say) is no reason to stop the run.
        try {
            Write("Changing my name...");
            session->ClientUpdate("client_nickname", settings.FNickname);
            WriteLine(" OK");
        } catch (...) {
            WriteLine(" FAILED! (ignoring)");
        }
    }

    OstrumTS3::TClientListResponse clients;
    session->ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    for (std::size_t j = 0; j < clients.clid.size(); ++j) {
        const auto line = mapping.Find(clients.client_nickname.at(j));
        if (!line)
            continue;
        const std::int64_t cid = ParseChannelId(mapping.ChannelIdText(*line));
        if (clients.cid.at(j) == cid)
            continue;
        Write("Moving client...");
        session->ClientMove(clients.clid.at(j), cid, "");
        WriteLine(" OK");
    }
    WriteLine("Done");
}

// The class name of an exception that is not one of the library's.
std::string ClassName(const std::exception& error)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : typeid(error).name();
    std::free(name);
    return text;
}

} // namespace

int main()
{
    try {
        Run();
        return EXIT_SUCCESS;
    } catch (const OstrumTS3::TOstrumError& error) {
        WriteLine(error.Name() + ": " + error.what());
    } catch (const std::exception& error) {
        WriteLine(ClassName(error) + ": " + error.what());
    } catch (...) {
        WriteLine("Exception: Unbekannter Fehler.");
    }
    // Wait for Enter; the end of the input ends the wait too, so a run without a console ends.
    std::string line;
    std::getline(std::cin, line);
    return EXIT_FAILURE;
}
