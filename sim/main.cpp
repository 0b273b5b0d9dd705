// tsq-sim: a small ServerQuery server for trying the console tool and for end-to-end tests.
#include "FileTransfer.h"
#include "Network.h"
#include "Simulator.h"
#include "SshServer.h"
#include "World.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

// The alphabet leaves out l, I, O, 0 and 1, which are easily confused when the password is copied
// by hand from the terminal.
std::string RandomPassword()
{
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    // Both bounds are inclusive. sizeof counts the closing zero byte, so the last usable index is
    // sizeof - 2, here 56 for 57 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string password;
    for (int i = 0; i < 8; ++i)
        password += kAlphabet[pick(device)];
    return password;
}

// Seconds as a decimal number ("0.5"), at most about three years so that the clock cannot overflow.
std::optional<tsqsim::TClock::duration> ToSeconds(std::string_view text)
{
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be consumed, so "5s" fails. The negated comparison also turns away NaN,
    // for which seconds < 0 would be false, and the upper bound catches infinity.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) || seconds > 1e8)
        return std::nullopt;
    return std::chrono::duration_cast<tsqsim::TClock::duration>(std::chrono::duration<double>(seconds));
}

// `N/S`: N commands (at least one) within S seconds (more than zero).
bool ReadFlood(std::string_view text, tsqsim::TLimits& limits)
{
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto count = tsqsim::ToInt(text.substr(0, slash));
    auto window = ToSeconds(text.substr(slash + 1));
    // The window is tested after its conversion to clock ticks, so a positive number too small for
    // one tick has become zero and is refused as well.
    if (!count || *count < 1 || *count > 1000000 || !window || *window <= tsqsim::TClock::duration::zero())
        return false;
    // Limits are written only once both parts have passed; a refused text leaves them untouched.
    // "10/3" gives 10 commands and a window of three seconds.
    limits.FFloodCommands = static_cast<int>(*count);
    limits.FFloodWindow = *window;
    return true;
}

// An existing account only gets a new password and keeps its ids, so a name appears once. A new
// one takes its database id from the list size: the first account of a file gets 50 and the second
// 51, unless it is the admin.
void SetAccount(tsqsim::TWorld& world, const std::string& name, const std::string& password)
{
    for (auto& account : world.FAccounts) {
        if (account.FName == name) {
            account.FPassword = password;
            return;
        }
    }
    tsqsim::TAccount account;
    account.FName = name;
    account.FPassword = password;
    // The built-in admin has database id 1 and its name as unique id, like on real servers.
    account.FDatabaseId = name == "serveradmin" ? 1 : 50 + static_cast<int>(world.FAccounts.size());
    account.FUniqueId = name == "serveradmin" ? name : tsqsim::MakeUid("account:" + name);
    world.FAccounts.push_back(account);
}

// Lines take effect as they are read, so a later line for the same name replaces the password, and
// accounts before a malformed line have already been added when false comes back.
bool ReadAccounts(tsqsim::TWorld& world, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "tsq-sim: cannot read accounts file " << path << "\n";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Drops the carriage return of a CRLF file before the empty-line test; otherwise it would
        // end up in the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first colon separates, so "bot:a:b" is the account bot with password "a:b". An
        // empty password is accepted, an empty name is not.
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            std::cerr << "tsq-sim: " << path << ":" << number << ": expected name:password\n";
            return false;
        }
        SetAccount(world, line.substr(0, colon), line.substr(colon + 1));
    }
    return true;
}

// A check of an option's text: valid when read() accepts it.
template <class TRead> CLI::Validator Reading(std::string description, TRead read)
{
    // CLI11 takes an empty string as acceptance and anything else as the error text. The reader
    // and description are captured by value because the validator runs later, during parse.
    return CLI::Validator(
        [read, description](std::string& text) {
            return read(text) ? std::string() : "expected " + description + ", got '" + text + "'";
        },
        description);
}

// The message of a parse error on one line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

// The exit status is 0 for help, 2 for bad arguments or an unusable accounts file, and 1 when the
// SSH or file-transfer listener does not start. Otherwise it is what Serve returns.
int main(int argc, char** argv)
{
    tsqsim::TNetOptions net;
    bool sample = false, ts6 = false;
    // Durations stay text until parsing has succeeded. The defaults here must be readable by
    // ToSeconds, since they are dereferenced below without a further test.
    std::string password, accounts, flood, floodWording = "ms", banSeconds = "600", idleTimeout = "0", files;
    std::string keyTimeout = "10";
    int ftPort = 30033;
    tsqsim::TSshListenOptions sshOptions;
    tsqsim::TLimits limits;
    const auto seconds
        = Reading("seconds (a decimal number)", [](const std::string& text) { return ToSeconds(text).has_value(); });

    CLI::App app("tsq-sim: a small ServerQuery server for trying clients and for end-to-end tests", "tsq-sim");
    app.add_option("--port", net.FPort, "port to listen on (0 = any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--bind", net.FBind, "numeric address or localhost to listen on")->capture_default_str()->type_name("ADDR");
    app.add_flag("--allow-remote", net.FAllowRemote, "allow a --bind address outside loopback");
    app.add_flag("--sample", sample, "start with the populated sample servers");
    // The option itself is kept so that its count can tell an absent --password from one given as
    // an empty string.
    CLI::Option* passwordOption = app.add_option("--password", password, "password of the serveradmin account")->type_name("PW");
    app.add_option("--accounts", accounts, "accounts file, one name:password a line")->type_name("FILE");
    app.add_option("--control", net.FControl, "read control lines from PATH (file or FIFO) instead of stdin; '' = none")
        ->type_name("PATH");
    // Port 0 is a valid choice, so the count of this option, not the port value, decides whether
    // SSH is served.
    CLI::Option* sshOption
        = app.add_option("--ssh-port", sshOptions.FPort, "also serve the query over SSH on this port (0 = any free port)")
              ->check(CLI::Range(0, 65535))
              ->type_name("N");
    app.add_option("--host-key", sshOptions.FHostKey, "SSH host key file, created when missing (default: a new key per run)")
        ->type_name("FILE");
    app.add_option("--flood", flood, "accept N commands per S seconds from one address (default: no limit)")
        ->check(Reading("N/S, e.g. 10/3",
                        [](const std::string& text) {
                            tsqsim::TLimits probe;
                            return ReadFlood(text, probe);
                        }))
        ->type_name("N/S");
    app.add_option("--flood-wording", floodWording, "wait of a flood error: ms (retry in <n>ms) or seconds")
        ->check(CLI::IsMember({"ms", "seconds"}))
        ->capture_default_str()
        ->type_name("W");
    app.add_option("--ban-seconds", banSeconds, "how long a flood ban lasts")
        ->check(seconds)
        ->capture_default_str()
        ->type_name("S");
    app.add_option("--idle-timeout", idleTimeout, "close a query connection after S seconds without a command (0 = never)")
        ->check(seconds)
        ->capture_default_str()
        ->type_name("S");
    app.add_option("--files", files, "serve file transfer from DIR (one folder per channel, created as needed)")
        ->type_name("DIR");
    app.add_option("--ft-port", ftPort, "file-transfer port, with --files (0 = any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--ft-key-timeout", keyTimeout, "seconds a negotiated transfer waits to be dialled")
        ->check(seconds)
        ->capture_default_str()
        ->type_name("S");
    app.add_flag("--ts6", ts6, "TeamSpeak 6 shapes: cfid in notifyclientmoved, file times in milliseconds");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "tsq-sim: " << OneLine(error.what()) << " (see --help)\n";
        return 2;
    }
    // The text already passed the same function in the option's check, so the result can be
    // ignored. Without --flood the limits keep their defaults.
    if (!flood.empty())
        ReadFlood(flood, limits);
    limits.FFloodWaitInSeconds = floodWording == "seconds";
    limits.FBan = *ToSeconds(banSeconds);
    limits.FIdle = *ToSeconds(idleTimeout);
    const bool ssh = sshOption->count() > 0;
    const bool havePassword = passwordOption->count() > 0;

    tsqsim::TWorld world = tsqsim::MakeWorld(sample);
    // The order sets the precedence: the accounts file comes first, --password then overrides its
    // serveradmin entry, and a password is generated only when neither supplied one.
    if (!accounts.empty() && !ReadAccounts(world, accounts))
        return 2;
    if (havePassword) {
        SetAccount(world, "serveradmin", password);
    } else if (!world.FindAccount("serveradmin")) {
        std::string generated = RandomPassword();
        SetAccount(world, "serveradmin", generated);
        // Printed on stderr, apart from the listening line on stdout, and flushed at once because
        // Serve keeps the process busy afterwards.
        std::cerr << "tsq-sim: serveradmin password: " << generated << std::endl;
    }

    tsqsim::TSshServer sshServer;
    if (ssh) {
        sshOptions.FBind = net.FBind;
        sshOptions.FAllowRemote = net.FAllowRemote;
        // Starts while world still owns the accounts; further down world is moved into the
        // simulator and its list can no longer be relied on.
        if (!sshServer.Start(sshOptions, world.FAccounts))
            return 1;
        std::cout << "ssh listening on " << sshServer.Address() << " host key " << sshServer.Fingerprint() << std::endl;
        net.FAdopt = &sshServer;
    }
    // Built even without --files, so that the Stop call below is valid on either path. Only the
    // start, the announcement and SetFiles depend on the folder.
    tsqsim::TFileTransfer fileTransfer(files, *ToSeconds(keyTimeout));
    if (!files.empty()) {
        if (!fileTransfer.Start(net.FBind, ftPort, net.FAllowRemote))
            return 1;
        net.FAnnounce.push_back("ft listening on " + fileTransfer.Address());
    }
    tsqsim::TSimulator simulator(std::move(world), limits);
    simulator.SetTs6(ts6);
    if (!files.empty())
        simulator.SetFiles(&fileTransfer);
    const int status = tsqsim::Serve(simulator, net);
    // Both helpers are stopped only after Serve has returned, since the simulator and the network
    // options hold pointers to them while it runs.
    fileTransfer.Stop();
    sshServer.Stop();
    return status;
}
