/*
 * Keeps the simulated servers, channels, clients and accounts in memory, with the text helpers
 * that the lookups and ids rest on. MakeWorld fills a TWorld through small builders and passes
 * sample clients to AddClient, which gives them their ids. Lookups return pointers into the
 * containers, null when nothing matches, so a pointer lasts only as long as its entry, and a
 * server pointer only until FServers grows. Occupancy is not stored: CountIn derives it from each
 * client's FChannelId, and MoveClient and RemoveClient use it to stamp FEmptySince when the last
 * client leaves.
 */
#include "World.h"

#include <cstdint>

namespace tsqsim {

TChannel* TVirtualServer::FindChannel(int id)
{
    auto it = FChannels.find(id);
    return it == FChannels.end() ? nullptr : &it->second;
}

TClient* TVirtualServer::FindClient(int id)
{
    auto it = FClients.find(id);
    return it == FClients.end() ? nullptr : &it->second;
}

// Both sides go through FoldCase, so "jörg" finds "JÖRG". When several clients fold to the same
// name, the one with the lowest id wins, because the map is walked in id order.
TClient* TVirtualServer::FindNickname(std::string_view nickname)
{
    std::string folded = FoldCase(nickname);
    for (auto& [id, client] : FClients)
        if (FoldCase(client.FNickname) == folded)
            return &client;
    return nullptr;
}

// The first flagged channel by id wins. Without a flag the lowest id stands in, and 0 means that
// the server has no channels.
int TVirtualServer::DefaultChannel() const
{
    for (const auto& [id, channel] : FChannels)
        if (channel.FDefault)
            return id;
    return FChannels.empty() ? 0 : FChannels.begin()->first;
}

// With family set, the clients of all descendants are added by recursion. In the sample world
// CountIn(2, true) is 2: two clients in channel 2 and none in its child 3. The parent links must
// form a tree; the id test only stops a channel that names itself as its parent.
int TVirtualServer::CountIn(int channelId, bool family) const
{
    int count = 0;
    for (const auto& [id, client] : FClients)
        count += client.FChannelId == channelId;
    if (family)
        for (const auto& [id, channel] : FChannels)
            if (channel.FParent == channelId && id != channelId)
                count += CountIn(id, true);
    return count;
}

int TVirtualServer::CountType(int type) const
{
    int count = 0;
    for (const auto& [id, client] : FClients)
        count += client.FType == type;
    return count;
}

void TVirtualServer::MoveClient(TClient& client, int channelId)
{
    int from = client.FChannelId;
    // The new channel is written before counting, so the client no longer counts for the old one.
    // A move into the same channel therefore still counts one client and leaves FEmptySince alone.
    client.FChannelId = channelId;
    if (TChannel* left = FindChannel(from); left && CountIn(from, false) == 0)
        left->FEmptySince = TClock::now();
}

void TVirtualServer::RemoveClient(int id)
{
    auto it = FClients.find(id);
    if (it == FClients.end())
        return;
    // Copied out first, since erase destroys the client and every reference to it.
    int from = it->second.FChannelId;
    FClients.erase(it);
    if (TChannel* left = FindChannel(from); left && CountIn(from, false) == 0)
        left->FEmptySince = TClock::now();
}

TVirtualServer* TWorld::FindServer(int id)
{
    for (auto& server : FServers)
        if (server.FId == id)
            return &server;
    return nullptr;
}

TVirtualServer* TWorld::FindServerByPort(int port)
{
    for (auto& server : FServers)
        if (server.FPort == port)
            return &server;
    return nullptr;
}

const TAccount* TWorld::FindAccount(std::string_view name) const
{
    for (const auto& account : FAccounts)
        if (account.FName == name)
            return &account;
    return nullptr;
}

// The server output is written only on a match; otherwise the caller's pointer keeps its old
// value.
TClient* TWorld::FindClient(int id, TVirtualServer** server)
{
    for (auto& candidate : FServers) {
        if (TClient* client = candidate.FindClient(id)) {
            if (server)
                *server = &candidate;
            return client;
        }
    }
    return nullptr;
}

// A given database id or unique id is kept and only a missing one is filled in, while FId is
// always replaced. The returned reference points into the server's map and stays valid until that
// client is removed.
TClient& TWorld::AddClient(TVirtualServer& server, TClient client)
{
    client.FId = FNextClientId++;
    if (client.FDatabaseId == 0)
        client.FDatabaseId = FNextDatabaseId++;
    if (client.FUniqueId.empty())
        client.FUniqueId = MakeUid(client.FNickname + std::to_string(client.FId));
    // std::move is only a cast here: FId is read for the key before the assignment empties the
    // client.
    return server.FClients[client.FId] = std::move(client);
}

namespace {

TChannel Channel(int id, int parent, int order, std::string name, std::string topic = {})
{
    TChannel channel;
    channel.FId = id;
    channel.FParent = parent;
    channel.FOrder = order;
    channel.FName = std::move(name);
    channel.FTopic = std::move(topic);
    return channel;
}

TClient Voice(int channelId, int databaseId, std::string nickname, std::string country, std::string ip, std::string platform)
{
    TClient client;
    client.FChannelId = channelId;
    client.FDatabaseId = databaseId;
    client.FNickname = std::move(nickname);
    client.FCountry = std::move(country);
    client.FIp = std::move(ip);
    client.FPlatform = std::move(platform);
    client.FTalkPower = 75;
    return client;
}

TVirtualServer Server(int id, int port, std::string name, bool online)
{
    TVirtualServer server;
    server.FId = id;
    server.FPort = port;
    server.FName = std::move(name);
    server.FOnline = online;
    server.FUniqueId = MakeUid("server" + std::to_string(id));
    server.FWelcome = "Welcome to the simulated server";
    return server;
}

} // namespace

TWorld MakeWorld(bool sample)
{
    TWorld world;
    if (!sample) {
        TVirtualServer server = Server(1, 9987, "Simulated Server", true);
        server.FChannels[1] = Channel(1, 0, 0, "Default Channel");
        server.FChannels[1].FDefault = true;
        world.FServers.push_back(std::move(server));
        return world;
    }

    TVirtualServer server = Server(1, 9987, "Sample Server", true);
    server.FChannels[1] = Channel(1, 0, 0, "Lobby", "Welcome / read the rules");
    server.FChannels[1].FDefault = true;
    server.FChannels[1].FDescription = "Say hello.\nBe nice.";
    server.FChannels[2] = Channel(2, 0, 1, "Gaming", "games|fun");
    server.FChannels[3] = Channel(3, 2, 0, "Raid / Night");
    server.FChannels[3].FPassword = "raid";
    server.FChannels[3].FNeededTalkPower = 20;
    server.FChannels[4] = Channel(4, 0, 2, "Café Ü", "Kaffee & Kuchen");
    server.FChannels[4].FCodecQuality = 10;
    server.FChannels[5] = Channel(5, 0, 4, "AFK");
    server.FChannels[5].FMaxClients = 10;
    server.FChannels[5].FIconId = 301694691;
    server.FChannels[5].FSemiPermanent = true;
    server.FChannels[5].FPermanent = false;
    world.FServers.push_back(std::move(server));
    // This reference holds only until the next push_back on FServers, so all work on the sample
    // server comes before the archive is added.
    TVirtualServer& s = world.FServers.back();

    world.AddClient(s, Voice(1, 2, "Alice", "US", "198.51.100.7", "Windows"));
    TClient bob = Voice(2, 5, "bob", "GB", "203.0.113.20", "Linux");
    bob.FIsTalker = true;
    world.AddClient(s, bob);
    TClient jorg = Voice(2, 7, "JÖRG", "DE", "203.0.113.44", "Windows");
    jorg.FInputMuted = true;
    jorg.FServerGroups = "6,8";
    world.AddClient(s, jorg);
    TClient elodie = Voice(4, 9, "Élodie", "FR", "198.51.100.93", "macOS");
    elodie.FBadges = "Overwolf=1:badges=c2368518-3728-4260-bcd1-8b85e9f8984c";
    world.AddClient(s, elodie);
    TClient zoe = Voice(5, 12, "Zoë 🎧", "NL", "203.0.113.5", "Android");
    zoe.FAway = true;
    zoe.FAwayMessage = "brb / coffee";
    zoe.FOutputMuted = true;
    world.AddClient(s, zoe);
    // Staggered times make the rows tell apart: channel 3 gets a stamp three hours before the
    // start, and client 2 was last active 94 seconds before it.
    for (auto& [id, channel] : s.FChannels)
        channel.FEmptySince = s.FStarted - std::chrono::seconds(3600 * id);
    for (auto& [id, client] : s.FClients)
        client.FLastActive = s.FStarted - std::chrono::seconds(47 * id);

    TVirtualServer archive = Server(2, 9988, "Archive", false);
    archive.FChannels[1] = Channel(1, 0, 0, "Default Channel");
    archive.FChannels[1].FDefault = true;
    world.FServers.push_back(std::move(archive));
    return world;
}

std::string FoldCase(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE except U+00D7 are the upper-case Latin-1 letters.
            auto next = static_cast<unsigned char>(out[i + 1]);
            // Lower case lies 0x20 above upper case in the second byte: É is C3 89 and becomes C3
            // A9. The length never changes, and ß (C3 9F) stays as it is.
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return out;
}

bool ContainsFolded(std::string_view haystack, std::string_view needle)
{
    return FoldCase(haystack).find(FoldCase(needle)) != std::string::npos;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "Café Ü" has 8 bytes and
// gives 6. Malformed text is not rejected.
std::size_t CountCodepoints(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The same seed gives the same identifier in every run, as no clock or random source is involved.
// An empty seed works too and yields one fixed value.
std::string MakeUid(std::string_view seed)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint64_t state = 1469598103934665603ULL;
    for (char c : seed)
        state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    std::string uid;
    // 20 bytes of base64 are 27 characters and one '='.
    for (int i = 0; i < 27; ++i) {
        state += 0x9E3779B97F4A7C15ULL; // splitmix64 step
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The last character carries only 4 bits, as in real 20-byte identifiers.
        uid += kAlphabet[i < 26 ? (z & 63) : ((z & 15) << 2)];
    }
    return uid + "=";
}

} // namespace tsqsim
