// The protocol side of the simulator: query sessions, the command table and notifications.
// It sees bytes in and queues bytes out per session; the network loop moves them.
#pragma once

#include "Codec.h"
#include "World.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tsqsim {

class TFileTransfer;

struct TEvents
{
    bool FServer = false, FTextServer = false, FTextChannel = false, FTextPrivate = false, FTokenUsed = false;
    std::set<int> FChannels; // 0 = every channel

    bool Watches(int channelId) const { return FChannels.contains(0) || FChannels.contains(channelId); }
};

struct TSession
{
    int FId = 0;
    std::string FPeerIp;
    int FPeerPort = 0;
    std::string FIn, FOut;
    bool FClosing = false; // close once FOut is written
    bool FLoggedIn = false;
    std::string FLoginName;
    int FServerId = 0;
    int FClientId = 0; // this connection's query client on FServerId
    TEvents FEvents;
    TClock::time_point FLastCommand = TClock::now(); // the idle time-out counts from here
    bool FDropped = false;                           // close now, unsent output or not
};

// The limits a real server puts on query connections; all off unless given.
struct TLimits
{
    int FFloodCommands = 0; // commands allowed per address within FFloodWindow; 0 = no limit
    TClock::duration FFloodWindow {};
    bool FFloodWaitInSeconds = false; // `please wait <n> seconds` instead of `retry in <ms>ms`
    TClock::duration FBan = std::chrono::seconds(600);
    TClock::duration FIdle {}; // zero = no idle time-out
};

struct TAnswer
{
    int FError = 0;
    std::vector<std::string> FLines;
    std::string FExtra; // extra_msg of the error line, left out when empty
};

TAnswer Fail(int error);
std::string_view ErrorMessage(int error);
// Reads an integer parameter into value: 0, or 1538 when missing, 1540 when not a number.
int ReadInt(const TRequest& request, std::string_view key, long long& value, std::size_t item = 0);

class TSimulator
{
public:
    explicit TSimulator(TWorld world, TLimits limits = {})
        : FWorld(std::move(world))
        , FLimits(limits)
    {
    }

    // Opens a session and queues the greeting (or, for a banned address, error 3329 and the
    // close); returns the session id.
    int Connect(std::string peerIp, int peerPort);
    void Disconnect(int sessionId);
    // Takes any slice of the byte stream; complete lines are answered into the session's FOut.
    void Receive(int sessionId, std::string_view bytes);
    TSession* Session(int sessionId);
    std::map<int, TSession>& Sessions() { return FSessions; }

    // Runs one operator line (`add`, `move`, `remove`, `say`, ...) and returns the report for it.
    std::string Control(std::string_view line);
    bool StopRequested() const { return FStop; }

    // Serves the file commands from this store (nullptr: they are unknown commands).
    void SetFiles(TFileTransfer* files) { FFiles = files; }
    // TeamSpeak 6 shapes: `cfid` in notifyclientmoved, file times in milliseconds.
    void SetTs6(bool ts6) { FTs6 = ts6; }

    // While paused (`pause MS`) commands still run, but nothing may be sent or closed.
    bool Paused(TClock::time_point now) const { return now < FPausedUntil; }
    // Marks connections idle for too long as closing.
    void Tick(TClock::time_point now);
    // When Tick or the end of a pause next has work: the poll loop's time-out.
    std::optional<TClock::time_point> NextDeadline(TClock::time_point now) const;

    static constexpr std::size_t kMaxLine = 1 << 20;

private:
    using THandler = TAnswer (TSimulator::*)(TSession&, const TRequest&);

    void Execute(TSession& session, std::string_view line);
    // Counts the command against its address's flood window; false when it was refused.
    bool Admit(TSession& session);
    void Reply(TSession& session, const TAnswer& answer);
    TVirtualServer* ServerOf(const TSession& session);
    TClient* QueryClientOf(TSession& session);
    void LeaveServer(TSession& session);

    void NotifyChannelEvent(int serverId, int fromChannel, int toChannel, const std::string& line);
    // invoker: the client that made the move happen, nullptr when the client moved itself.
    void NotifyMoved(TVirtualServer& server, TClient& client, int channelId, const TClient* invoker);
    void NotifyText(TVirtualServer& server, int mode, const TClient& invoker, std::string_view message, int target);
    std::string EnterViewLine(const TClient& client) const;

    TAnswer Login(TSession&, const TRequest&);
    TAnswer Logout(TSession&, const TRequest&);
    TAnswer Use(TSession&, const TRequest&);
    TAnswer Whoami(TSession&, const TRequest&);
    TAnswer Version(TSession&, const TRequest&);
    TAnswer Quit(TSession&, const TRequest&);
    TAnswer ServerList(TSession&, const TRequest&);
    TAnswer ServerInfo(TSession&, const TRequest&);
    TAnswer ClientList(TSession&, const TRequest&);
    TAnswer ClientInfo(TSession&, const TRequest&);
    TAnswer ClientFind(TSession&, const TRequest&);
    TAnswer ClientUpdate(TSession&, const TRequest&);
    TAnswer ClientMove(TSession&, const TRequest&);
    TAnswer ChannelList(TSession&, const TRequest&);
    TAnswer ChannelInfo(TSession&, const TRequest&);
    TAnswer ChannelFind(TSession&, const TRequest&);
    TAnswer NotifyRegister(TSession&, const TRequest&);
    TAnswer NotifyUnregister(TSession&, const TRequest&);
    TAnswer SendTextMessage(TSession&, const TRequest&);

    // The file commands (Files.cpp).
    // The folder of item's channel (cid/cpw, or tcid/tcpw for a rename's target): 0 or the error.
    int ChannelFolder(TSession& session, const TRequest& request, std::size_t item, bool target, std::filesystem::path& folder);
    long long FileTime(const std::filesystem::path& file) const;
    // The keys both init commands start with (clientftfid, name, cid/cpw): 0 or the error.
    int ReadFtInit(TSession& session, const TRequest& request, long long& clientFtId, const std::string*& name,
                   std::filesystem::path& folder);
    // Offers file (below folder) on the transfer port and answers the init command with its key.
    TAnswer OfferTransfer(TSession& session, long long clientFtId, bool upload, const std::filesystem::path& folder,
                          const std::filesystem::path& file, long long size, long long seek);
    TAnswer FtInitUpload(TSession&, const TRequest&);
    TAnswer FtInitDownload(TSession&, const TRequest&);
    TAnswer FtGetFileList(TSession&, const TRequest&);
    TAnswer FtGetFileInfo(TSession&, const TRequest&);
    TAnswer FtCreateDir(TSession&, const TRequest&);
    TAnswer FtDeleteFile(TSession&, const TRequest&);
    TAnswer FtRenameFile(TSession&, const TRequest&);
    TAnswer FtList(TSession&, const TRequest&);
    TAnswer FtStop(TSession&, const TRequest&);

    // Flood state of one client address, shared by all its connections.
    struct TFlood
    {
        std::deque<TClock::time_point> FAccepted; // commands still inside the window
        int FRefused = 0;                         // 524s since the window last had room
    };

    TWorld FWorld;
    TLimits FLimits;
    std::map<std::string, TFlood> FFlood;                   // by peer address
    std::map<std::string, TClock::time_point> FBannedUntil; // by peer address
    TClock::time_point FPausedUntil {};
    std::map<int, TSession> FSessions;
    int FNextSessionId = 1;
    bool FStop = false;
    TClock::time_point FStarted = TClock::now();
    TFileTransfer* FFiles = nullptr;
    bool FTs6 = false;
};

} // namespace tsqsim
