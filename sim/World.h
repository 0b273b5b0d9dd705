// The simulated state: virtual servers with their channels and clients, and the query accounts.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tsqsim {

using TClock = std::chrono::steady_clock;

struct TChannel
{
    int FId = 0;
    int FParent = 0;
    int FOrder = 0; // id of the sibling above, 0 = first
    std::string FName, FTopic, FDescription, FPassword;
    bool FDefault = false, FPermanent = true, FSemiPermanent = false;
    int FCodec = 4, FCodecQuality = 6, FNeededTalkPower = 0, FMaxClients = -1, FMaxFamilyClients = -1;
    long long FIconId = 0;
    TClock::time_point FEmptySince = TClock::now();
};

struct TClient
{
    int FId = 0;
    int FChannelId = 0;
    int FDatabaseId = 0;
    int FType = 0;      // 0 voice, 1 query
    int FSessionId = 0; // owning query connection, 0 for voice clients
    std::string FNickname, FUniqueId, FCountry, FIp, FLoginName;
    std::string FVersion = "3.6.2 [Build: 1695203293]", FPlatform = "Windows";
    std::string FAwayMessage, FBadges, FServerGroups = "8", FDescription;
    bool FAway = false, FInputMuted = false, FOutputMuted = false, FIsTalker = false, FRecording = false;
    int FTalkPower = 0, FChannelGroup = 8;
    long long FIconId = 0, FCreated = 1700000000, FLastConnected = 1718000000;
    TClock::time_point FLastActive = TClock::now();
};

struct TVirtualServer
{
    int FId = 0, FPort = 0, FMaxClients = 32;
    std::string FName, FUniqueId, FWelcome;
    bool FOnline = true;
    std::map<int, TChannel> FChannels; // ordered by id, references stay valid
    std::map<int, TClient> FClients;
    TClock::time_point FStarted = TClock::now();

    TChannel* FindChannel(int id);
    TClient* FindClient(int id);
    TClient* FindNickname(std::string_view nickname); // case-insensitive
    int DefaultChannel() const;
    int CountIn(int channelId, bool family) const;
    int CountType(int type) const;
    void MoveClient(TClient& client, int channelId);
    void RemoveClient(int id);
};

struct TAccount
{
    std::string FName, FPassword, FUniqueId;
    int FDatabaseId = 0;
};

struct TWorld
{
    std::vector<TVirtualServer> FServers;
    std::vector<TAccount> FAccounts;
    int FNextClientId = 1; // client ids are unique over all servers, so control lines need no server id
    int FNextDatabaseId = 100;

    TVirtualServer* FindServer(int id);
    TVirtualServer* FindServerByPort(int port);
    const TAccount* FindAccount(std::string_view name) const;
    // Finds a client on any server.
    TClient* FindClient(int id, TVirtualServer** server = nullptr);
    TClient& AddClient(TVirtualServer& server, TClient client);
};

// One online server with a default channel, or with --sample a populated one plus an offline one.
TWorld MakeWorld(bool sample);

// ASCII and Latin-1 letters folded to lower case, other UTF-8 passed through.
std::string FoldCase(std::string_view text);
bool ContainsFolded(std::string_view haystack, std::string_view needle);
std::size_t CountCodepoints(std::string_view text);
// A stable 28-character base64 identifier derived from a seed.
std::string MakeUid(std::string_view seed);

} // namespace tsqsim
