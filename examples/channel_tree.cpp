// Prints the channel tree of a virtual server in the server's channel order, each subchannel two
// spaces deeper than its parent, and under each channel its voice clients ("- nickname", in the
// order of the server's client list; " (away)" after an away one; query clients left out).
//
//   channel_tree 127.0.0.1 10011 serveradmin secret [--sid 1]
//
// Siblings are ordered by channel_order, the id of the sibling above (0: the first). A broken
// order (an unknown sibling id, a cycle) or parent (unknown, a cycle) still prints every channel
// exactly once: what the order does not reach follows it, what no parent reaches ends the tree.
#include <OstrumTS3/OstrumTS3.h>
#include <OstrumTS3/Rows.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace OstrumTS3;

namespace {

using TChannels = TChannelListResponse;
using TClients = TClientListResponse;
using TChannel = TRow<TChannels>;

class TTreePrinter
{
public:
    TTreePrinter(const TChannels& channels, const TClients& clients)
        : FChannels(Rows(channels, &TChannels::cid))
        , FClients(Rows(clients, &TClients::clid))
    {
    }

    void Print()
    {
        for (const TChannel& channel : Children(0))
            Print(channel, 0);
        // What no parent reaches: the channels below an unknown parent, then those of a parent cycle.
        for (const TChannel channel : FChannels) {
            if (!Known(channel[&TChannels::pid]))
                Print(channel, 0);
        }
        for (const TChannel channel : FChannels)
            Print(channel, 0);
    }

private:
    bool Known(std::int64_t cid) const
    {
        return std::any_of(FChannels.begin(), FChannels.end(), [&](const TChannel& c) { return c[&TChannels::cid] == cid; });
    }

    // The channels below parent in the server's order.
    std::vector<TChannel> Children(std::int64_t parent) const
    {
        std::vector<TChannel> siblings;
        for (const TChannel channel : FChannels)
            if (channel[&TChannels::pid] == parent)
                siblings.push_back(channel);
        // Follow the chain from the first. Where it breaks, go on with a sibling whose sibling above
        // is not left (the head of a broken-off chain), or in a cycle with the first one left.
        const auto left = [&](std::int64_t cid) {
            return std::any_of(siblings.begin(), siblings.end(), [&](const TChannel& c) { return c[&TChannels::cid] == cid; });
        };
        std::vector<TChannel> ordered;
        std::int64_t above = 0;
        while (!siblings.empty()) {
            auto next = std::find_if(siblings.begin(), siblings.end(),
                                     [&](const TChannel& c) { return c[&TChannels::channel_order] == above; });
            if (next == siblings.end())
                next = std::find_if(siblings.begin(), siblings.end(),
                                    [&](const TChannel& c) { return !left(c[&TChannels::channel_order]); });
            if (next == siblings.end())
                next = siblings.begin();
            above = (*next)[&TChannels::cid];
            ordered.push_back(*next);
            siblings.erase(next);
        }
        return ordered;
    }

    void Print(const TChannel& channel, std::size_t depth)
    {
        const std::int64_t cid = channel[&TChannels::cid];
        if (!FPrinted.insert(cid).second)
            return;
        const std::string indent(2 * depth, ' ');
        std::cout << indent << channel[&TChannels::channel_name] << '\n';
        for (const auto client : FClients) {
            if (client[&TClients::cid] == cid && !client[&TClients::client_type])
                std::cout << indent << "  - " << client[&TClients::client_nickname]
                          << (client[&TClients::client_away] ? " (away)" : "") << '\n';
        }
        for (const TChannel& child : Children(cid))
            Print(child, depth + 1);
    }

    TRows<TChannels> FChannels;
    TRows<TClients> FClients;
    std::set<std::int64_t> FPrinted;
};

} // namespace

int main(int argc, char** argv)
{
    std::string host, user, password;
    std::uint16_t port = 10011;
    std::int64_t sid = 1;
    CLI::App app("Prints the channel tree with the clients in each channel.");
    app.add_option("host", host, "query host")->required();
    app.add_option("port", port, "query port (raw TCP)")->required();
    app.add_option("user", user, "query account")->required();
    app.add_option("password", password, "its password")->required();
    app.add_option("--sid", sid, "virtual server id")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        TOstrumTS3 session(host, port);
        session.Login(user, password);
        session.Use(sid, false);
        TChannelListResponse channels;
        session.ChannelList(TChannelListOptions {}, channels);
        TClientListResponse clients;
        session.ClientList(TClientListOptions {.away = true}, clients);
        session.Quit();
        TTreePrinter(channels, clients).Print();
        return 0;
    } catch (const TOstrumError& e) {
        std::cerr << e.Name() << ": " << e.what() << std::endl;
        return 1;
    }
}
