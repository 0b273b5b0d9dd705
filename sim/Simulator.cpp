/*
 * Interprets query command lines for each connected session and writes the answers and event
 * notifications into that session's output buffer; nothing here touches a socket. Bytes enter
 * through Receive, which cuts them into lines, asks Admit about the flood limit and hands the line
 * to Execute, whose handler returns a TAnswer that Reply turns into text. Sessions share one world
 * of servers, channels and clients, so a handler that moves a client or sends text also appends
 * lines to other sessions. A session has to log in and then select a server before the handlers
 * that dereference ServerOf may run, and Execute enforces that order. Closing is a flag set here,
 * while Disconnect does the actual removal. Control changes the same world from operator lines,
 * without a session.
 */
#include "Simulator.h"

#include "FileTransfer.h"

#include <algorithm>
#include <chrono>

namespace tsqsim {

namespace {

// Texts for the msg field of the final error line. A code passed to Fail without an entry here
// still reaches the client, but with the text "unknown error" from ErrorMessage.
const std::map<int, std::string_view> kMessages = {
    {0, "ok"},
    {256, "command not found"},
    {512, "invalid clientID"},
    {513, "nickname is already in use"},
    {518, "not logged in"},
    {520, "invalid loginname or password"},
    {524, "client is flooding"},
    {768, "invalid channelID"},
    {770, "already member of channel"},
    {781, "invalid channel password"},
    {1024, "invalid serverID"},
    {1033, "server is not running"},
    {1281, "database empty result set"},
    {1538, "invalid parameter"},
    {1540, "convert error"},
    {1541, "invalid parameter size"},
    {2050, "file already exists"},
    {2051, "file not found"},
    {2052, "file input/output error"},
    {2053, "invalid file transfer ID"},
    {2054, "invalid file path"},
    {2056, "overwrite excludes resume"},
    {2057, "invalid file size"},
    {2058, "file already in use"},
    {3329, "connection failed, you are banned"},
    {3331, "flood ban"},
};

// Sending on through this many 524s earns the ban, as on real servers.
constexpr int kFloodWarnings = 3;

// A day; far beyond any test, and safe from overflowing the clock.
constexpr long long kMaxPauseMillis = 24LL * 3600 * 1000;

// The three parts of a TAnswer are the error code, the data lines and the extra message. A success
// therefore starts with 0, which Reply still reports as an error line with the text ok.
TAnswer One(const TItem& item) { return {0, {item.Text()}, {}}; }
// Packs the items into a single data line. An empty result turns into error 1281, so handlers that
// prefer another code for "nothing found" test for emptiness before they call this.
TAnswer List(const std::vector<TItem>& items) { return items.empty() ? Fail(1281) : TAnswer {0, {JoinItems(items)}, {}}; }

// The cast truncates, so 1999.9 ms counts as 1999.
long long MillisSince(TClock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count();
}

// Whole seconds, rounded down: 1999 ms gives 1. Waiting times told to a client go through the Ceil
// functions instead, because a value rounded down would send the client back too early.
long long SecondsSince(TClock::time_point since) { return MillisSince(since) / 1000; }

// Rounded up, so that a client waiting that long is past the limit.
long long CeilMillis(TClock::duration span) { return std::chrono::ceil<std::chrono::milliseconds>(span).count(); }
long long CeilSeconds(TClock::duration span)
{
    // At least 1, so a client is never told to wait 0 seconds. A span of 1200 ms gives 2, and a
    // span of zero gives 1.
    return std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(span).count());
}

// Names of the optional key groups. The order here fixes the order of the keys in the output,
// whatever order the client asked in. A new name also needs a branch in AddClientGroup, since a
// group unknown there adds nothing and raises no error.
constexpr std::string_view kClientGroups[]
    = {"uid", "away", "voice", "times", "groups", "info", "icon", "country", "ip", "badges"};

// Appends the keys of one named group. ClientList calls it for the groups the request asks for,
// ClientInfo for the whole table, so a key added here shows up in both answers.
void AddClientGroup(TItem& item, const TClient& c, std::string_view group)
{
    if (group == "uid") {
        item.Add("client_unique_identifier", c.FUniqueId);
    } else if (group == "away") {
        item.Add("client_away", c.FAway).Add("client_away_message", c.FAwayMessage);
    } else if (group == "voice") {
        // The hardware flags are derived from the client type: true for type 0, false for the type
        // 1 clients that Use creates. The literal false values have no state behind them.
        item.Add("client_flag_talking", false)
            .Add("client_input_muted", c.FInputMuted)
            .Add("client_output_muted", c.FOutputMuted)
            .Add("client_input_hardware", c.FType == 0)
            .Add("client_output_hardware", c.FType == 0)
            .Add("client_talk_power", c.FTalkPower)
            .Add("client_is_talker", c.FIsTalker)
            .Add("client_is_priority_speaker", false)
            .Add("client_is_recording", c.FRecording)
            .Add("client_is_channel_commander", false);
    } else if (group == "times") {
        // Idle time runs from FLastActive, which Execute refreshes after a command. A query client
        // that asks about itself thus sees the time since its previous command, because the
        // refresh comes after the handler.
        item.Add("client_idle_time", MillisSince(c.FLastActive))
            .Add("client_created", c.FCreated)
            .Add("client_lastconnected", c.FLastConnected);
    } else if (group == "groups") {
        item.Add("client_servergroups", c.FServerGroups)
            .Add("client_channel_group_id", c.FChannelGroup)
            .Add("client_channel_group_inherited_channel_id", c.FChannelId);
    } else if (group == "info") {
        item.Add("client_version", c.FVersion).Add("client_platform", c.FPlatform);
    } else if (group == "icon") {
        item.Add("client_icon_id", c.FIconId);
    } else if (group == "country") {
        item.Add("client_country", c.FCountry);
    } else if (group == "ip") {
        item.Add("connection_client_ip", c.FIp);
    } else if (group == "badges") {
        item.Add("client_badges", c.FBadges);
    }
}

// The keys every client carries in client info and enter-view lines besides the option groups.
void AddClientDetails(TItem& item, const TClient& c)
{
    // The literals are constants of the simulation; the database id, type and description come
    // from the client. The option groups are added separately, so a key must not appear both here
    // and in AddClientGroup or clientinfo would print it twice.
    item.Add("client_database_id", c.FDatabaseId)
        .Add("client_type", c.FType)
        .Add("client_outputonly_muted", false)
        .Add("client_meta_data", "")
        .Add("client_flag_avatar", "")
        .Add("client_description", c.FDescription)
        .Add("client_talk_request", false)
        .Add("client_talk_request_msg", "")
        .Add("client_nickname_phonetic", "")
        .Add("client_needed_serverquery_view_power", 75);
}

// Works like kClientGroups: the table order decides the output order, and each name needs its
// branch in AddChannelGroup.
constexpr std::string_view kChannelGroups[] = {"topic", "flags", "voice", "limits", "icon", "secondsempty"};

// Needs the server besides the channel because occupancy is not stored in the channel but counted
// from the server's clients at the time of the call.
void AddChannelGroup(TItem& item, const TVirtualServer& server, const TChannel& ch, std::string_view group)
{
    if (group == "topic") {
        item.Add("channel_topic", ch.FTopic);
    } else if (group == "flags") {
        item.Add("channel_flag_default", ch.FDefault)
            .Add("channel_flag_password", !ch.FPassword.empty())
            .Add("channel_flag_permanent", ch.FPermanent)
            .Add("channel_flag_semi_permanent", ch.FSemiPermanent);
    } else if (group == "voice") {
        item.Add("channel_codec", ch.FCodec)
            .Add("channel_codec_quality", ch.FCodecQuality)
            .Add("channel_needed_talk_power", ch.FNeededTalkPower);
    } else if (group == "limits") {
        item.Add("total_clients_family", server.CountIn(ch.FId, true))
            .Add("channel_maxclients", ch.FMaxClients)
            .Add("channel_maxfamilyclients", ch.FMaxFamilyClients);
    } else if (group == "icon") {
        item.Add("channel_icon_id", ch.FIconId);
    } else if (group == "secondsempty") {
        // An occupied channel reports -1; an empty one reports the whole seconds since
        // FEmptySince. A channel that emptied 2.9 s ago gives 2.
        item.Add("seconds_empty", server.CountIn(ch.FId, false) > 0 ? -1LL : SecondsSince(ch.FEmptySince));
    }
}

// Cuts the first word off rest and returns it. Leading spaces are skipped, but just one space
// after the word is dropped, so free text behind it keeps its own spacing: "5  hi there" yields
// "5" and leaves " hi there". With no word left, both the result and rest are empty. The result is
// a view into the caller's text and lives no longer than that text.
std::string_view NextWord(std::string_view& rest)
{
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    std::size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return word;
}

} // namespace

// An answer with an error code and no data lines. Handlers return it straight away, so the client
// gets the error line alone.
TAnswer Fail(int error) { return {error, {}, {}}; }

// Returns 0 on success, 1538 when the key is absent and 1540 when its text is no number. On an
// error value keeps what it held, so callers return before using it. The item index selects one
// entry of a request that lists several, which is how clientinfo and clientmove read one clid
// after another.
int ReadInt(const TRequest& request, std::string_view key, long long& value, std::size_t item)
{
    const std::string* text = request.Find(key, item);
    if (!text)
        return 1538;
    auto number = ToInt(*text);
    if (!number)
        return 1540;
    value = *number;
    return 0;
}

// The view points at a string literal, so it stays valid after the call.
std::string_view ErrorMessage(int error)
{
    auto message = kMessages.find(error);
    return message == kMessages.end() ? "unknown error" : message->second;
}

// ---- sessions ---------------------------------------------------------------------------------

int TSimulator::Connect(std::string peerIp, int peerPort)
{
    // Ids come from a counter and are not handed out again, so a late call with the id of a closed
    // connection finds no session rather than a newer one.
    int id = FNextSessionId++;
    TSession& session = FSessions[id];
    session.FId = id;
    session.FPeerIp = std::move(peerIp);
    session.FPeerPort = peerPort;
    // Bans are kept per address, not per connection, so reconnecting from another port does not
    // get round one. An expired entry is removed when its address next connects.
    if (auto ban = FBannedUntil.find(session.FPeerIp); ban != FBannedUntil.end()) {
        const TClock::time_point now = TClock::now();
        if (now < ban->second) {
            // No greeting: the refusal is all a banned address gets.
            Reply(session, {3329, {}, "you may retry in " + std::to_string(CeilSeconds(ban->second - now)) + " seconds"});
            // The session is still stored and its id returned, since the refusal sits in its
            // output buffer and has to be sent before the connection ends.
            session.FClosing = true;
            return id;
        }
        FBannedUntil.erase(ban);
    }
    session.FOut = "TS3";
    session.FOut += kEol;
    session.FOut += "Welcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands "
                    "and \"help <command>\" for information on a specific command.";
    session.FOut += kEol;
    return id;
}

// An unknown id is ignored. The session leaves its server before it is erased; otherwise its query
// client would stay in the server's client list with no session behind it.
void TSimulator::Disconnect(int sessionId)
{
    if (TSession* session = Session(sessionId)) {
        LeaveServer(*session);
        FSessions.erase(sessionId);
    }
}

// Null for an id that was never given out or has been disconnected.
TSession* TSimulator::Session(int sessionId)
{
    auto it = FSessions.find(sessionId);
    return it == FSessions.end() ? nullptr : &it->second;
}

// Takes bytes in whatever pieces they arrive. Complete lines are executed at once and an
// unfinished tail waits in FIn: "whoa" followed by "mi\n" runs whoami on the second call. A
// closing session ignores further input.
void TSimulator::Receive(int sessionId, std::string_view bytes)
{
    TSession* session = Session(sessionId);
    if (!session || session->FClosing)
        return;
    session->FIn.append(bytes);
    std::size_t start = 0;
    // The flag is tested again before each line because a command can close the session. With
    // "quit\nwhoami\n" in one piece, whoami is not run.
    while (!session->FClosing) {
        std::size_t lf = session->FIn.find('\n', start);
        if (lf == std::string::npos)
            break;
        // Lines may end in LF, CR LF or LF CR; the CR of LF CR leads the next line.
        std::string line = session->FIn.substr(start, lf - start);
        // Moved past the LF before the blank-line check, so that continue goes on to the next line
        // instead of finding the same LF again.
        start = lf + 1;
        std::size_t first = line.find_first_not_of("\r ");
        if (first == std::string::npos)
            continue; // a blank line gets no answer
        std::size_t last = line.find_last_not_of("\r ");
        // Only a command keeps the connection alive; current servers ignore blank lines for that.
        session->FLastCommand = TClock::now();
        // When Admit returns false it has already written the refusal, so nothing more is sent for
        // this line. The time stamp above is set either way, which means a refused command also
        // counts as activity for the idle limit.
        if (Admit(*session))
            Execute(*session, std::string_view(line).substr(first, last + 1 - first));
    }
    // The executed lines are removed in one step after the loop; start stays a valid offset only
    // while FIn is left alone.
    session->FIn.erase(0, start);
    // Limits how much an unfinished line may pile up in memory. Going over it closes the session
    // without an answer.
    if (session->FIn.size() > kMaxLine) {
        session->FIn.clear();
        session->FClosing = true;
    }
}

// Finds the handler for one trimmed line, checks its preconditions, runs it and writes the reply.
// The checks go from general to specific: an unknown name gives 256, a missing login 518, no
// selected server 1024.
void TSimulator::Execute(TSession& session, std::string_view line)
{
    // The levels build on each other: kServer requires a login as well as a selected server.
    // Handlers marked kServer dereference ServerOf without a null check, so lowering the level of
    // one would make it crash.
    enum TNeed { kNothing, kLogin, kServer };
    struct TCommand
    {
        THandler FRun;
        TNeed FNeed;
    };
    // Built on the first call and shared by all sessions. The keys are views of literals, so they
    // stay valid for the life of the program.
    static const std::map<std::string_view, TCommand> kCommands = {
        {"login", {&TSimulator::Login, kNothing}},
        {"logout", {&TSimulator::Logout, kLogin}},
        {"use", {&TSimulator::Use, kLogin}},
        {"whoami", {&TSimulator::Whoami, kNothing}},
        {"version", {&TSimulator::Version, kNothing}},
        {"quit", {&TSimulator::Quit, kNothing}},
        {"serverlist", {&TSimulator::ServerList, kLogin}},
        {"serverinfo", {&TSimulator::ServerInfo, kServer}},
        {"clientlist", {&TSimulator::ClientList, kServer}},
        {"clientinfo", {&TSimulator::ClientInfo, kServer}},
        {"clientfind", {&TSimulator::ClientFind, kServer}},
        {"clientupdate", {&TSimulator::ClientUpdate, kServer}},
        {"clientmove", {&TSimulator::ClientMove, kServer}},
        {"channellist", {&TSimulator::ChannelList, kServer}},
        {"channelinfo", {&TSimulator::ChannelInfo, kServer}},
        {"channelfind", {&TSimulator::ChannelFind, kServer}},
        {"servernotifyregister", {&TSimulator::NotifyRegister, kServer}},
        {"servernotifyunregister", {&TSimulator::NotifyUnregister, kServer}},
        {"sendtextmessage", {&TSimulator::SendTextMessage, kServer}},
    };
    // Kept apart from kCommands so that the whole group can be switched off at once: with no
    // FFiles, ftlist gets 256 like any unknown word.
    static const std::map<std::string_view, TCommand> kFileCommands = {
        {"ftinitupload", {&TSimulator::FtInitUpload, kServer}},
        {"ftinitdownload", {&TSimulator::FtInitDownload, kServer}},
        {"ftgetfilelist", {&TSimulator::FtGetFileList, kServer}},
        {"ftgetfileinfo", {&TSimulator::FtGetFileInfo, kServer}},
        {"ftcreatedir", {&TSimulator::FtCreateDir, kServer}},
        {"ftdeletefile", {&TSimulator::FtDeleteFile, kServer}},
        {"ftrenamefile", {&TSimulator::FtRenameFile, kServer}},
        {"ftlist", {&TSimulator::FtList, kServer}},
        {"ftstop", {&TSimulator::FtStop, kServer}},
    };

    TRequest request = ParseRequest(line);
    TAnswer answer;
    const TCommand* command = nullptr;
    if (auto it = kCommands.find(request.FName); it != kCommands.end())
        command = &it->second;
    else if (auto file = kFileCommands.find(request.FName); FFiles && file != kFileCommands.end())
        command = &file->second; // without a file store these do not exist
    if (!command)
        answer = Fail(256);
    else if (command->FNeed != kNothing && !session.FLoggedIn)
        answer = Fail(518);
    else if (command->FNeed == kServer && !ServerOf(session))
        answer = Fail(1024);
    else
        answer = (this->*command->FRun)(session, request);

    // Looked up after the handler, because use may have created a new client and logout may have
    // removed the old one. A pointer taken before the call could dangle.
    if (TClient* self = QueryClientOf(session))
        self->FLastActive = TClock::now();
    // The reply is appended last, so events that the command caused for its own session, such as
    // the notifyclientmoved line of a clientmove, stand before the closing error line.
    Reply(session, answer);
}

// Writes the data lines and then one error line, on success too. A client can rely on that line as
// the end of the answer.
void TSimulator::Reply(TSession& session, const TAnswer& answer)
{
    for (const std::string& data : answer.FLines) {
        session.FOut += data;
        session.FOut += kEol;
    }
    TItem error;
    error.Add("id", answer.FError).Add("msg", ErrorMessage(answer.FError));
    // The field is left out when there is no extra text, rather than sent with an empty value.
    if (!answer.FExtra.empty())
        error.Add("extra_msg", answer.FExtra);
    session.FOut += "error " + error.Text();
    session.FOut += kEol;
}

// Decides whether a command may run, using a sliding window per address, so several connections
// from one address share the same budget. With a limit of 2 in 3 s, commands at 0 s and 1 s pass
// and one at 2 s is refused with a wait of 0 + 3 - 2 = 1 s; at 3 s the first has left the window
// and a command passes again. A limit of zero or less turns the check off.
bool TSimulator::Admit(TSession& session)
{
    if (FLimits.FFloodCommands <= 0)
        return true;
    const TClock::time_point now = TClock::now();
    TFlood& flood = FFlood[session.FPeerIp];
    // Times are appended in order, so the oldest is at the front and the loop can stop at the
    // first one still inside the window.
    while (!flood.FAccepted.empty() && flood.FAccepted.front() + FLimits.FFloodWindow <= now)
        flood.FAccepted.pop_front();
    if (flood.FAccepted.size() < static_cast<std::size_t>(FLimits.FFloodCommands)) {
        flood.FAccepted.push_back(now);
        // One accepted command clears the count, so only refusals in a row lead to a ban.
        flood.FRefused = 0;
        return true;
    }
    // Refused commands do not count in the window: the wait is until its oldest command leaves it.
    if (++flood.FRefused <= kFloodWarnings) {
        // The front exists here: this point is reached only with at least FFloodCommands entries,
        // and that limit is above zero. The entry is still inside the window, so the wait is
        // positive.
        const TClock::duration wait = flood.FAccepted.front() + FLimits.FFloodWindow - now;
        Reply(session,
              {524,
               {},
               FLimits.FFloodWaitInSeconds ? "please wait " + std::to_string(CeilSeconds(wait)) + " seconds"
                                           : "retry in " + std::to_string(CeilMillis(wait)) + "ms"});
        return false;
    }
    // Reached on the fourth refusal in a row, as the first three get 524. The reply is written
    // before the session is marked as closing and is the last thing it receives from here.
    Reply(session, Fail(3331));
    session.FClosing = true;
    FBannedUntil[session.FPeerIp] = now + FLimits.FBan;
    // The counters start afresh once the ban is over. This has to stay the last use of the entry,
    // since flood refers to it and dangles afterwards.
    FFlood.erase(session.FPeerIp);
    return false;
}

// Marks sessions whose last command is at least FIdle old. They are flagged and not erased, so the
// loop over FSessions stays valid. A limit of zero or less means no idle timeout.
void TSimulator::Tick(TClock::time_point now)
{
    if (FLimits.FIdle <= TClock::duration::zero())
        return;
    for (auto& [id, session] : FSessions) {
        if (!session.FClosing && now - session.FLastCommand >= FLimits.FIdle)
            session.FClosing = true; // without a message, as real servers do
    }
}

// The earliest time at which something is due without any input: the end of a pause or the first
// idle timeout. No value means there is nothing to wait for. With a pause ending in 5 s and a
// session going idle in 2 s, the result is the time 2 s from now.
std::optional<TClock::time_point> TSimulator::NextDeadline(TClock::time_point now) const
{
    std::optional<TClock::time_point> next;
    if (Paused(now))
        next = FPausedUntil;
    if (FLimits.FIdle > TClock::duration::zero()) {
        for (const auto& [id, session] : FSessions) {
            // The sum matches the test in Tick, so a call at the returned time does close that
            // session. Closing sessions are left out because Tick skips them too; counting them
            // would keep returning a time already past.
            if (!session.FClosing && (!next || session.FLastCommand + FLimits.FIdle < *next))
                next = session.FLastCommand + FLimits.FIdle;
        }
    }
    return next;
}

// Server id 0 stands for "none selected" and gives null without a lookup.
TVirtualServer* TSimulator::ServerOf(const TSession& session)
{
    return session.FServerId ? FWorld.FindServer(session.FServerId) : nullptr;
}

// The client that Use added to the server for this session. Null without a selected server.
TClient* TSimulator::QueryClientOf(TSession& session)
{
    TVirtualServer* server = ServerOf(session);
    return server ? server->FindClient(session.FClientId) : nullptr;
}

// Query clients come and go silently: other query connections get no view events for them.
void TSimulator::LeaveServer(TSession& session)
{
    if (TVirtualServer* server = ServerOf(session))
        server->RemoveClient(session.FClientId);
    // Without a server id the session matches no server in the Notify functions, and with its
    // registrations cleared it must register again after the next use.
    session.FServerId = 0;
    session.FClientId = 0;
    session.FEvents = {};
}

// ---- notifications ----------------------------------------------------------------------------

// A connection registered for both server and channel events gets the line twice, as real servers do.
void TSimulator::NotifyChannelEvent(int serverId, int fromChannel, int toChannel, const std::string& line)
{
    for (auto& [id, session] : FSessions) {
        // Events stay within one server, and a closing session gets none, so nothing is appended
        // behind its last reply.
        if (session.FServerId != serverId || session.FClosing)
            continue;
        int copies = session.FEvents.FServer ? 1 : 0;
        // Watching both the old and the new channel still adds one copy. A session registered for
        // server events and for both channels gets two lines, not three.
        if (session.FEvents.Watches(fromChannel) || session.FEvents.Watches(toChannel))
            ++copies;
        for (int i = 0; i < copies; ++i) {
            session.FOut += line;
            session.FOut += kEol;
        }
    }
}

// Moves the client and reports it. A null invoker means the client moved itself and gives reasonid
// 0; otherwise reasonid is 1 and the invoker is named. Callers check beforehand that the channel
// exists and differs from the current one.
void TSimulator::NotifyMoved(TVirtualServer& server, TClient& client, int channelId, const TClient* invoker)
{
    // Read before MoveClient changes it. The old channel is needed afterwards so that sessions
    // watching it hear of the departure as well.
    int from = client.FChannelId;
    server.MoveClient(client, channelId);
    TItem item;
    if (FTs6)
        item.Add("cfid", from);
    item.Add("ctid", channelId).Add("reasonid", invoker ? 1 : 0);
    if (invoker)
        item.Add("invokerid", invoker->FId).Add("invokername", invoker->FNickname).Add("invokeruid", invoker->FUniqueId);
    item.Add("clid", client.FId);
    NotifyChannelEvent(server.FId, from, channelId, "notifyclientmoved " + item.Text());
}

// Builds one line and gives it to the sessions that registered for its kind. Mode 3 reaches the
// whole server, mode 2 the invoker's channel and mode 1 the target and the invoker; target is
// ignored outside mode 1.
void TSimulator::NotifyText(TVirtualServer& server, int mode, const TClient& invoker, std::string_view message, int target)
{
    TItem item;
    item.Add("targetmode", mode).Add("msg", message);
    if (mode == 1)
        item.Add("target", target);
    item.Add("invokerid", invoker.FId).Add("invokername", invoker.FNickname).Add("invokeruid", invoker.FUniqueId);
    for (auto& [id, session] : FSessions) {
        if (session.FServerId != server.FId || session.FClosing)
            continue;
        const TClient* self = server.FindClient(session.FClientId);
        // In mode 2 the session's own query client has to be in the invoker's channel. In mode 1,
        // a message from client 5 to client 7 goes to the sessions of both, so a sender registered
        // for private text also sees its own message.
        bool wanted = mode == 3 ? session.FEvents.FTextServer
            : mode == 2         ? session.FEvents.FTextChannel && self && self->FChannelId == invoker.FChannelId
                        : session.FEvents.FTextPrivate && (session.FClientId == target || session.FClientId == invoker.FId);
        if (wanted) {
            session.FOut += "notifytextmessage " + item.Text();
            session.FOut += kEol;
        }
    }
}

// Describes a client as newly arrived, from channel 0 with reason 0. It reads the client's id and
// channel, so it is called on the client returned by AddClient and not on the one passed in.
std::string TSimulator::EnterViewLine(const TClient& client) const
{
    TItem item;
    item.Add("cfid", 0).Add("ctid", client.FChannelId).Add("reasonid", 0).Add("clid", client.FId);
    // The rest in the order of real servers' lines.
    item.Add("client_unique_identifier", client.FUniqueId)
        .Add("client_nickname", client.FNickname)
        .Add("client_input_muted", client.FInputMuted)
        .Add("client_output_muted", client.FOutputMuted)
        .Add("client_outputonly_muted", false)
        .Add("client_input_hardware", client.FType == 0)
        .Add("client_output_hardware", client.FType == 0)
        .Add("client_meta_data", "")
        .Add("client_is_recording", client.FRecording)
        .Add("client_database_id", client.FDatabaseId)
        .Add("client_channel_group_id", client.FChannelGroup)
        .Add("client_servergroups", client.FServerGroups)
        .Add("client_away", client.FAway)
        .Add("client_away_message", client.FAwayMessage)
        .Add("client_type", client.FType)
        .Add("client_flag_avatar", "")
        .Add("client_talk_power", client.FTalkPower)
        .Add("client_talk_request", false)
        .Add("client_talk_request_msg", "")
        .Add("client_description", client.FDescription)
        .Add("client_is_talker", client.FIsTalker)
        .Add("client_is_priority_speaker", false)
        .Add("client_unread_messages", 0)
        .Add("client_nickname_phonetic", "")
        .Add("client_needed_serverquery_view_power", 75)
        .Add("client_icon_id", client.FIconId)
        .Add("client_is_channel_commander", false)
        .Add("client_country", client.FCountry)
        .Add("client_channel_group_inherited_channel_id", client.FChannelId)
        .Add("client_badges", client.FBadges)
        .Add("client_myteamspeak_id", "")
        .Add("client_integrations", "")
        .Add("client_myteamspeak_avatar", "")
        .Add("client_signed_badges", "");
    return "notifycliententerview " + item.Text();
}

// ---- commands ---------------------------------------------------------------------------------

TAnswer TSimulator::Login(TSession& session, const TRequest& request)
{
    // Credentials come either as the two named keys or as exactly two plain words. The plain form
    // is tried only when the name key is missing; a named login without a password key gets 1538.
    const std::string* name = request.Find("client_login_name");
    const std::string* password = request.Find("client_login_password");
    if (!name && request.FPositional.size() == 2) {
        name = &request.FPositional[0];
        password = &request.FPositional[1];
    }
    if (!name || !password)
        return Fail(1538);
    const TAccount* account = FWorld.FindAccount(*name);
    // An unknown name and a wrong password give the same code. A failed attempt leaves an existing
    // login, the selected server and the registrations as they were.
    if (!account || account->FPassword != *password)
        return Fail(520);
    session.FLoggedIn = true;
    session.FLoginName = account->FName;
    // Registrations made under the previous login are dropped, while the selected server stays.
    session.FEvents = {};
    // A login after use changes the identity of the client already on the server. Its nickname
    // keeps the login name it was built from.
    if (TClient* self = QueryClientOf(session)) {
        self->FLoginName = account->FName;
        self->FDatabaseId = account->FDatabaseId;
        self->FUniqueId = account->FUniqueId;
    }
    return {};
}

TAnswer TSimulator::Logout(TSession& session, const TRequest&)
{
    // Removes the query client as well, because commands on a server need a login and the client
    // would otherwise stay visible with no one behind it.
    LeaveServer(session);
    session.FLoggedIn = false;
    session.FLoginName.clear();
    return {};
}

// Selects a server by id, by a first plain word taken as an id, or by port; an id wins over a
// port. Errors are collected rather than returned at once, because a failed use still has to leave
// the current server.
TAnswer TSimulator::Use(TSession& session, const TRequest& request)
{
    const std::string* sid = request.Find("sid");
    if (!sid && !request.FPositional.empty())
        sid = &request.FPositional[0];
    const std::string* port = request.Find("port");
    TVirtualServer* target = nullptr;
    int error = 0;
    if (!sid && !port) {
        error = 1538;
    } else if (auto number = ToInt(sid ? *sid : *port); !number) {
        error = 1540;
    } else {
        target = sid ? FWorld.FindServer(static_cast<int>(*number)) : FWorld.FindServerByPort(static_cast<int>(*number));
        if (!target)
            error = 1024;
        else if (!target->FOnline && !request.Has("virtual"))
            error = 1033;
    }
    // Choosing the current server again changes nothing: the client id, nickname, channel and
    // registrations survive. The null pointer is not touched here, since error is set whenever
    // target is null.
    if (!error && target->FId == session.FServerId)
        return {};
    LeaveServer(session); // a refused use leaves no server selected
    if (error)
        return Fail(error);

    const TAccount* account = FWorld.FindAccount(session.FLoginName);
    TClient client;
    // Type 1 marks a query client. The server lists count it separately, and the operator's remove
    // refuses it.
    client.FType = 1;
    client.FSessionId = session.FId;
    client.FChannelId = target->DefaultChannel();
    client.FLoginName = session.FLoginName;
    client.FDatabaseId = account ? account->FDatabaseId : 0;
    client.FUniqueId = account ? account->FUniqueId : std::string();
    client.FIp = session.FPeerIp;
    client.FVersion = client.FPlatform = "ServerQuery";
    client.FServerGroups = "2";
    std::string where = " from " + session.FPeerIp + ":" + std::to_string(session.FPeerPort);
    client.FNickname = session.FLoginName + where;
    for (int n = 1; target->FindNickname(client.FNickname); ++n)
        client.FNickname = session.FLoginName + std::to_string(n) + where;
    session.FServerId = target->FId;
    // AddClient returns the stored client with its id. The id is kept rather than a pointer, and
    // QueryClientOf looks it up on each use.
    session.FClientId = FWorld.AddClient(*target, std::move(client)).FId;
    return {};
}

// Works in any state, as it needs neither login nor server. Missing parts come out as 0 or as
// empty text, so the set of keys is the same in each case.
TAnswer TSimulator::Whoami(TSession& session, const TRequest&)
{
    TVirtualServer* server = ServerOf(session);
    TClient* self = QueryClientOf(session);
    const TAccount* account = session.FLoggedIn ? FWorld.FindAccount(session.FLoginName) : nullptr;
    TItem item;
    item.Add("virtualserver_status",
             !server               ? "unknown"
                 : server->FOnline ? "online"
                                   : "virtual")
        .Add("virtualserver_id", server ? server->FId : 0)
        .Add("virtualserver_unique_identifier", server ? server->FUniqueId : std::string())
        .Add("virtualserver_port", server ? server->FPort : 0)
        .Add("client_id", self ? self->FId : 0)
        .Add("client_channel_id", self ? self->FChannelId : 0)
        .Add("client_nickname", self ? self->FNickname : std::string())
        .Add("client_database_id", account ? account->FDatabaseId : 0)
        .Add("client_login_name", session.FLoginName)
        .Add("client_unique_identifier", account ? account->FUniqueId : std::string())
        .Add("client_origin_server_id", server ? server->FId : 0);
    return One(item);
}

// Fixed values. ServerInfo repeats version, build and platform in literals of its own, so a change
// here needs the same change there.
TAnswer TSimulator::Version(TSession&, const TRequest&)
{
    return One(TItem().Add("version", "3.13.7").Add("build", 1655727713LL).Add("platform", "Linux"));
}

TAnswer TSimulator::Quit(TSession& session, const TRequest&)
{
    // The session is only flagged, so Execute can still append the ok reply before the connection
    // ends.
    session.FClosing = true;
    return {};
}

TAnswer TSimulator::ServerList(TSession&, const TRequest& request)
{
    std::vector<TItem> items;
    for (const TVirtualServer& server : FWorld.FServers) {
        // An option that filters, unlike short and uid, which change the keys of an entry. If no
        // server is left, List answers 1281.
        if (request.Has("onlyoffline") && server.FOnline)
            continue;
        TItem& item = items.emplace_back();
        item.Add("virtualserver_id", server.FId)
            .Add("virtualserver_port", server.FPort)
            .Add("virtualserver_status", server.FOnline ? "online" : "offline");
        if (!request.Has("short")) {
            item.Add("virtualserver_clientsonline", static_cast<int>(server.FClients.size()))
                .Add("virtualserver_queryclientsonline", server.CountType(1))
                .Add("virtualserver_maxclients", server.FMaxClients)
                .Add("virtualserver_uptime", server.FOnline ? SecondsSince(server.FStarted) : 0LL)
                .Add("virtualserver_name", server.FName)
                .Add("virtualserver_autostart", server.FOnline)
                .Add("virtualserver_machine_id", "");
        }
        if (request.Has("uid"))
            item.Add("virtualserver_unique_identifier", server.FUniqueId);
    }
    return List(items);
}

TAnswer TSimulator::ServerInfo(TSession& session, const TRequest&)
{
    // Execute has already checked that a server is selected, so the pointer is not null. It may be
    // an offline one chosen with the virtual option, hence the two status texts below.
    const TVirtualServer& s = *ServerOf(session);
    TItem item;
    item.Add("virtualserver_unique_identifier", s.FUniqueId)
        .Add("virtualserver_name", s.FName)
        .Add("virtualserver_welcomemessage", s.FWelcome)
        .Add("virtualserver_platform", "Linux")
        .Add("virtualserver_version", "3.13.7 [Build: 1655727713]")
        .Add("virtualserver_maxclients", s.FMaxClients)
        .Add("virtualserver_password", "")
        .Add("virtualserver_clientsonline", static_cast<int>(s.FClients.size()))
        .Add("virtualserver_queryclientsonline", s.CountType(1))
        .Add("virtualserver_channelsonline", static_cast<int>(s.FChannels.size()))
        .Add("virtualserver_created", 1700000000LL)
        .Add("virtualserver_uptime", SecondsSince(s.FStarted))
        .Add("virtualserver_hostmessage", "")
        .Add("virtualserver_default_server_group", 8)
        .Add("virtualserver_default_channel_group", 8)
        .Add("virtualserver_id", s.FId)
        .Add("virtualserver_port", s.FPort)
        .Add("virtualserver_status", s.FOnline ? "online" : "virtual")
        .Add("virtualserver_autostart", true)
        .Add("virtualserver_total_ping", "0.0000")
        .Add("virtualserver_total_packetloss_total", "0.0000");
    return One(item);
}

TAnswer TSimulator::ClientList(TSession& session, const TRequest& request)
{
    std::vector<TItem> items;
    for (const auto& [id, client] : ServerOf(session)->FClients) {
        TItem& item = items.emplace_back();
        item.Add("clid", id)
            .Add("cid", client.FChannelId)
            .Add("client_database_id", client.FDatabaseId)
            .Add("client_nickname", client.FNickname)
            .Add("client_type", client.FType);
        // Walks the table and not the request, so keys come in a fixed order and an option given
        // twice adds its keys once.
        for (std::string_view group : kClientGroups)
            if (request.Has(group))
                AddClientGroup(item, client, group);
    }
    return List(items);
}

TAnswer TSimulator::ClientInfo(TSession& session, const TRequest& request)
{
    TVirtualServer& server = *ServerOf(session);
    std::vector<TItem> items;
    // One entry per requested clid. The first bad one ends the command with its error, and the
    // entries gathered so far are discarded rather than sent in part.
    for (std::size_t i = 0; i < request.FItems.size(); ++i) {
        long long clid = 0;
        if (int error = ReadInt(request, "clid", clid, i))
            return Fail(error);
        const TClient* client = server.FindClient(static_cast<int>(clid));
        if (!client)
            return Fail(512);
        TItem& item = items.emplace_back();
        item.Add("cid", client->FChannelId).Add("client_nickname", client->FNickname);
        item.Add("client_login_name", client->FLoginName).Add("client_default_channel", "");
        item.Add("client_totalconnections", 3).Add("connection_connected_time", MillisSince(server.FStarted));
        AddClientDetails(item, *client);
        for (std::string_view group : kClientGroups)
            AddClientGroup(item, *client, group);
    }
    return List(items);
}

TAnswer TSimulator::ClientFind(TSession& session, const TRequest& request)
{
    const std::string* pattern = request.Find("pattern");
    if (!pattern)
        return Fail(1538);
    std::vector<TItem> items;
    for (const auto& [id, client] : ServerOf(session)->FClients)
        if (ContainsFolded(client.FNickname, *pattern))
            items.emplace_back().Add("clid", id).Add("client_nickname", client.FNickname);
    // Nothing found is 512 here, not the 1281 of List, which this branch avoids.
    return items.empty() ? Fail(512) : List(items);
}

// Changes the session's own client. The checks that can fail come before the first assignment, so
// a refused update leaves both nickname and description as they were.
TAnswer TSimulator::ClientUpdate(TSession& session, const TRequest& request)
{
    TVirtualServer& server = *ServerOf(session);
    TClient& self = *QueryClientOf(session);
    if (request.FItems[0].empty())
        return Fail(1538);
    // One unknown key refuses the whole request instead of being skipped.
    for (const auto& [key, value] : request.FItems[0])
        if (key != "client_nickname" && key != "client_description")
            return Fail(1538);
    if (const std::string* nickname = request.Find("client_nickname")) {
        // Counted in code points and not in bytes, so three two-byte letters are long enough
        // although they take six bytes.
        std::size_t length = CountCodepoints(*nickname);
        if (length < 3 || length > 30)
            return Fail(1541);
        const TClient* holder = server.FindNickname(*nickname);
        // Keeping one's own current nickname is no conflict.
        if (holder && holder->FId != self.FId)
            return Fail(513);
        self.FNickname = *nickname;
    }
    if (const std::string* description = request.Find("client_description"))
        self.FDescription = *description;
    return {};
}

TAnswer TSimulator::ClientMove(TSession& session, const TRequest& request)
{
    TVirtualServer& server = *ServerOf(session);
    long long cid = 0;
    if (int error = ReadInt(request, "cid", cid))
        return Fail(error);
    // Clients are collected and checked first and moved last, so an error at any of them leaves
    // everyone where they were.
    std::vector<TClient*> movers;
    for (std::size_t i = 0; i < request.FItems.size(); ++i) {
        long long clid = 0;
        if (int error = ReadInt(request, "clid", clid, i))
            return Fail(error);
        TClient* client = server.FindClient(static_cast<int>(clid));
        if (!client)
            return Fail(512);
        movers.push_back(client);
    }
    const TChannel* channel = server.FindChannel(static_cast<int>(cid));
    if (!channel)
        return Fail(768);
    const std::string* password = request.Find("cpw");
    // An open channel accepts the move with any cpw or none. For a protected one a missing
    // password and a wrong one both give 781.
    if (!channel->FPassword.empty() && (!password || *password != channel->FPassword))
        return Fail(781);
    // A single client already in the target channel refuses the move for the whole list.
    for (const TClient* client : movers)
        if (client->FChannelId == channel->FId)
            return Fail(770);
    // One line per client, as real servers send them; moving others is a move by another.
    const TClient* self = QueryClientOf(session);
    for (TClient* client : movers)
        NotifyMoved(server, *client, channel->FId, client == self ? nullptr : self);
    return {};
}

TAnswer TSimulator::ChannelList(TSession& session, const TRequest& request)
{
    const TVirtualServer& server = *ServerOf(session);
    std::vector<TItem> items;
    for (const auto& [id, channel] : server.FChannels) {
        TItem& item = items.emplace_back();
        item.Add("cid", id)
            .Add("pid", channel.FParent)
            .Add("channel_order", channel.FOrder)
            .Add("channel_name", channel.FName)
            .Add("total_clients", server.CountIn(id, false))
            .Add("channel_needed_subscribe_power", 0);
        for (std::string_view group : kChannelGroups)
            if (request.Has(group))
                AddChannelGroup(item, server, channel, group);
    }
    return List(items);
}

TAnswer TSimulator::ChannelInfo(TSession& session, const TRequest& request)
{
    // The answer is one item, so unlike clientinfo this takes a single channel.
    TVirtualServer& server = *ServerOf(session);
    long long cid = 0;
    if (int error = ReadInt(request, "cid", cid))
        return Fail(error);
    const TChannel* channel = server.FindChannel(static_cast<int>(cid));
    if (!channel)
        return Fail(768);
    TItem item;
    item.Add("pid", channel->FParent)
        .Add("channel_name", channel->FName)
        .Add("channel_description", channel->FDescription)
        .Add("channel_password", channel->FPassword.empty() ? std::string() : MakeUid(channel->FPassword))
        .Add("channel_order", channel->FOrder)
        .Add("channel_maxclients", channel->FMaxClients)
        .Add("channel_maxfamilyclients", channel->FMaxFamilyClients)
        .Add("channel_flag_maxclients_unlimited", channel->FMaxClients < 0)
        .Add("channel_codec_latency_factor", 1)
        .Add("channel_codec_is_unencrypted", true)
        .Add("channel_security_salt", "")
        .Add("channel_delete_delay", 0)
        .Add("channel_filepath", "files/virtualserver_" + std::to_string(server.FId) + "/channel_" + std::to_string(channel->FId))
        .Add("channel_forced_silence", false)
        .Add("channel_name_phonetic", "");
    // The limits group is left out because its two maximum keys are already written above and
    // would appear twice.
    for (std::string_view group : {"topic", "flags", "voice", "icon", "secondsempty"})
        AddChannelGroup(item, server, *channel, group);
    return One(item);
}

TAnswer TSimulator::ChannelFind(TSession& session, const TRequest& request)
{
    const std::string* pattern = request.Find("pattern");
    std::vector<TItem> items;
    // The pattern is optional, unlike in clientfind: without it every channel of the server is
    // listed. A server without a match answers 768.
    for (const auto& [id, channel] : ServerOf(session)->FChannels)
        if (!pattern || ContainsFolded(channel.FName, *pattern))
            items.emplace_back().Add("cid", id).Add("channel_name", channel.FName);
    return items.empty() ? Fail(768) : List(items);
}

// Registrations add up: each call switches on one more kind of event or one more channel and
// leaves the others alone. They last until servernotifyunregister, a new login, or the session
// leaves its server.
TAnswer TSimulator::NotifyRegister(TSession& session, const TRequest& request)
{
    const std::string* event = request.Find("event");
    if (!event)
        return Fail(1538);
    TEvents& events = session.FEvents;
    if (*event == "server") {
        events.FServer = true;
    } else if (*event == "channel") {
        long long cid = 0;
        if (int error = ReadInt(request, "id", cid))
            return Fail(error);
        // Id 0 is accepted without a lookup; any other id must be a channel of the selected
        // server.
        if (cid != 0 && !ServerOf(session)->FindChannel(static_cast<int>(cid)))
            return Fail(768);
        events.FChannels.insert(static_cast<int>(cid));
    } else if (*event == "textserver") {
        events.FTextServer = true;
    } else if (*event == "textchannel") {
        events.FTextChannel = true;
    } else if (*event == "textprivate") {
        events.FTextPrivate = true;
    } else if (*event == "tokenused") {
        events.FTokenUsed = true; // accepted; the simulator has no tokens to use
    } else {
        return Fail(1538);
    }
    return {};
}

TAnswer TSimulator::NotifyUnregister(TSession& session, const TRequest&)
{
    // Clears every registration at once, as the arguments are not read.
    session.FEvents = {};
    return {};
}

TAnswer TSimulator::SendTextMessage(TSession& session, const TRequest& request)
{
    TVirtualServer& server = *ServerOf(session);
    long long mode = 0;
    if (int error = ReadInt(request, "targetmode", mode))
        return Fail(error);
    const std::string* message = request.Find("msg");
    // A mode outside 1 to 3 and a missing message share the code 1538. A targetmode that is no
    // number has already left with 1540.
    if (mode < 1 || mode > 3 || !message)
        return Fail(1538);
    long long target = 0;
    // Only a private message needs a target, and it must be on the same server. In modes 2 and 3 a
    // target key is neither read nor checked.
    if (mode == 1) {
        if (int error = ReadInt(request, "target", target))
            return Fail(error);
        if (!server.FindClient(static_cast<int>(target)))
            return Fail(512);
    }
    NotifyText(server, static_cast<int>(mode), *QueryClientOf(session), *message, static_cast<int>(target));
    return {};
}

// ---- operator control -------------------------------------------------------------------------

std::string TSimulator::Control(std::string_view line)
{
    std::string_view rest = line;
    std::string_view verb = NextWord(rest);
    // Takes the next word as a number. A missing word or one that is no number becomes -1, which
    // goes into the lookups below like any id, so bad input is reported as something not found.
    auto number = [&rest]() { return ToInt(NextWord(rest)).value_or(-1); };

    if (verb.empty())
        return "error empty command";
    if (verb == "stop") {
        // Only sets a flag, so the answer can still be returned to the operator.
        FStop = true;
        return "ok";
    }
    if (verb == "drop") {
        // Like a lost network: the connections go, the servers and their clients stay.
        for (auto& [id, session] : FSessions)
            session.FDropped = true;
        return "ok dropped " + std::to_string(FSessions.size());
    }
    if (verb == "pause") {
        auto millis = ToInt(NextWord(rest));
        // The range is checked before the value is added to the clock, and further words after the
        // number are refused. A pause replaces the one before it, so "pause 0" moves the end to
        // the present moment.
        if (!millis || *millis < 0 || *millis > kMaxPauseMillis || !rest.empty())
            return "error usage: pause <milliseconds>";
        FPausedUntil = TClock::now() + std::chrono::milliseconds(*millis);
        return "ok";
    }
    if (verb == "ftcut") {
        auto bytes = ToInt(NextWord(rest));
        if (!bytes || *bytes < 0 || !rest.empty())
            return "error usage: ftcut <bytes>";
        // Tested after the argument, so a malformed line gets the usage text even without a file
        // store.
        if (!FFiles)
            return "error no file transfer (start with --files DIR)";
        FFiles->CutNext(*bytes);
        return "ok";
    }
    if (verb == "add") {
        // The two calls run from left to right, which matters because each takes a word off rest:
        // "add 1 3 Bob Ray" gives server 1, channel 3 and the nickname "Bob Ray", spaces included.
        long long sid = number(), cid = number();
        TVirtualServer* server = FWorld.FindServer(static_cast<int>(sid));
        if (!server)
            return "error no such server";
        if (!server->FindChannel(static_cast<int>(cid)))
            return "error no such channel";
        if (rest.empty())
            return "error usage: add <sid> <cid> <nickname>";
        if (server->FindNickname(rest))
            return "error nickname is already in use";
        TClient client;
        client.FChannelId = static_cast<int>(cid);
        client.FNickname = std::string(rest);
        client.FIp = "198.51.100.200";
        client.FTalkPower = 75;
        TClient& added = FWorld.AddClient(*server, std::move(client));
        // Announced after the client is stored, so its id is known. Old channel 0 matches the cfid
        // of the line.
        NotifyChannelEvent(server->FId, 0, added.FChannelId, EnterViewLine(added));
        return "ok clid=" + std::to_string(added.FId);
    }

    TVirtualServer* server = nullptr;
    // The remaining verbs start with a client id, which is read before the verb is checked. The
    // error order below makes "foo 5" an unknown command, whether or not client 5 exists.
    // FindClient also supplies the server, which is used only when a client was found.
    TClient* client = FWorld.FindClient(static_cast<int>(number()), &server);
    if (verb != "move" && verb != "remove" && verb != "say" && verb != "saychannel" && verb != "tell")
        return "error unknown command";
    if (!client)
        return "error no such client";
    if (verb == "move") {
        long long cid = number();
        if (!server->FindChannel(static_cast<int>(cid)))
            return "error no such channel";
        if (cid == client->FChannelId)
            return "error already member of channel";
        NotifyMoved(*server, *client, static_cast<int>(cid), nullptr); // the client moved itself
        return "ok";
    }
    if (verb == "remove") {
        // A query client belongs to a session that keeps its id, and handlers such as ClientUpdate
        // dereference it unchecked. Removing it from outside would leave that session pointing at
        // nothing.
        if (client->FType != 0)
            return "error not a voice client";
        TItem item;
        item.Add("cfid", client->FChannelId).Add("ctid", 0).Add("reasonid", 8).Add("reasonmsg", "leaving");
        item.Add("clid", client->FId);
        // The line and the old channel are taken before RemoveClient, since client must not be
        // used after it.
        int from = client->FChannelId;
        server->RemoveClient(client->FId);
        NotifyChannelEvent(server->FId, from, 0, "notifyclientleftview " + item.Text());
        return "ok";
    }
    int target = 0;
    if (verb == "tell") {
        // Read after the sender: "tell 5 7 hi there" sends "hi there" from client 5 to client 7.
        // The target has to be on the sender's server.
        target = static_cast<int>(number());
        if (!server->FindClient(target))
            return "error no such target client";
    }
    if (rest.empty())
        return "error no text";
    // The numbers are the target modes of NotifyText. For say and saychannel target stays 0 and is
    // not used.
    int mode = verb == "say" ? 3 : verb == "saychannel" ? 2 : 1;
    NotifyText(*server, mode, *client, rest, target);
    return "ok";
}

} // namespace tsqsim
