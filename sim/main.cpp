// tsq-sim: a small ServerQuery server for trying the console tool and for end-to-end tests.
#include "Network.h"
#include "Simulator.h"
#include "SshServer.h"
#include "World.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

const char* const kUsage = "usage: tsq-sim [options]\n"
                           "  --port N          port to listen on (default 10011, 0 = any free port)\n"
                           "  --bind ADDR       address to listen on (default 127.0.0.1)\n"
                           "  --allow-remote    allow a non-loopback --bind address\n"
                           "  --sample          start with the populated sample servers\n"
                           "  --password PW     password of the serveradmin account\n"
                           "  --accounts FILE   accounts, one `name:password` a line\n"
                           "  --control PATH    read control lines from PATH (file or FIFO) instead of stdin; '' = none\n"
                           "  --ssh-port N      also serve the query over SSH on port N (0 = any free port)\n"
                           "  --host-key FILE   SSH host key; created there when missing (default: a new key per run)\n"
                           "  --flood N/S       accept N commands per S seconds from one address (default: no limit)\n"
                           "  --flood-wording W wait of a flood error as `ms` (retry in <n>ms, default) or `seconds`\n"
                           "  --ban-seconds S   how long a flood ban lasts (default 600)\n"
                           "  --idle-timeout S  close a query connection after S seconds without a command (default: never)\n";

std::string RandomPassword()
{
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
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
    if (!count || *count < 1 || *count > 1000000 || !window || *window <= tsqsim::TClock::duration::zero())
        return false;
    limits.FFloodCommands = static_cast<int>(*count);
    limits.FFloodWindow = *window;
    return true;
}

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

bool ReadAccounts(tsqsim::TWorld& world, const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "tsq-sim: cannot read accounts file " << path << "\n";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            std::cerr << "tsq-sim: " << path << ":" << number << ": expected name:password\n";
            return false;
        }
        SetAccount(world, line.substr(0, colon), line.substr(colon + 1));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tsqsim::TNetOptions net;
    bool sample = false;
    std::string password, accounts;
    bool havePassword = false;
    bool ssh = false;
    tsqsim::TSshListenOptions sshOptions;
    tsqsim::TLimits limits;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--sample") {
            sample = true;
        } else if (arg == "--allow-remote") {
            net.FAllowRemote = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if ((arg == "--port" || arg == "--bind" || arg == "--password" || arg == "--accounts" || arg == "--control"
                    || arg == "--ssh-port" || arg == "--host-key" || arg == "--flood" || arg == "--flood-wording"
                    || arg == "--ban-seconds" || arg == "--idle-timeout")
                   && (v = value())) {
            if (arg == "--flood") {
                if (!ReadFlood(v, limits)) {
                    std::cerr << "tsq-sim: bad --flood " << v << " (expected N/S, e.g. 10/3)\n";
                    return 2;
                }
            } else if (arg == "--flood-wording") {
                if (std::string_view(v) != "ms" && std::string_view(v) != "seconds") {
                    std::cerr << "tsq-sim: bad --flood-wording " << v << " (ms or seconds)\n";
                    return 2;
                }
                limits.FFloodWaitInSeconds = std::string_view(v) == "seconds";
            } else if (arg == "--ban-seconds" || arg == "--idle-timeout") {
                auto seconds = ToSeconds(v);
                if (!seconds) {
                    std::cerr << "tsq-sim: bad " << arg << " " << v << "\n";
                    return 2;
                }
                (arg == "--ban-seconds" ? limits.FBan : limits.FIdle) = *seconds;
            } else if (arg == "--port" || arg == "--ssh-port") {
                auto port = tsqsim::ToInt(v);
                if (!port || *port < 0 || *port > 65535) {
                    std::cerr << "tsq-sim: bad port " << v << "\n";
                    return 2;
                }
                (arg == "--port" ? net.FPort : sshOptions.FPort) = static_cast<int>(*port);
                ssh = ssh || arg == "--ssh-port";
            } else if (arg == "--host-key") {
                sshOptions.FHostKey = v;
            } else if (arg == "--bind") {
                net.FBind = v;
            } else if (arg == "--password") {
                password = v;
                havePassword = true;
            } else if (arg == "--accounts") {
                accounts = v;
            } else {
                net.FControl = v;
            }
        } else {
            std::cerr << "tsq-sim: bad argument " << arg << "\n" << kUsage;
            return 2;
        }
    }

    tsqsim::TWorld world = tsqsim::MakeWorld(sample);
    if (!accounts.empty() && !ReadAccounts(world, accounts))
        return 2;
    if (havePassword) {
        SetAccount(world, "serveradmin", password);
    } else if (!world.FindAccount("serveradmin")) {
        std::string generated = RandomPassword();
        SetAccount(world, "serveradmin", generated);
        std::cerr << "tsq-sim: serveradmin password: " << generated << std::endl;
    }

    tsqsim::TSshServer sshServer;
    if (ssh) {
        sshOptions.FBind = net.FBind;
        sshOptions.FAllowRemote = net.FAllowRemote;
        if (!sshServer.Start(sshOptions, world.FAccounts))
            return 1;
        std::cout << "ssh listening on " << sshServer.Address() << " host key " << sshServer.Fingerprint() << std::endl;
        net.FAdopt = &sshServer;
    }
    tsqsim::TSimulator simulator(std::move(world), limits);
    const int status = tsqsim::Serve(simulator, net);
    sshServer.Stop();
    return status;
}
