// The ServerQuery session: one connection, one command line at a time, each reply collected
// up to its error line, decoded, checked and read into a typed record.
//
// Threads: a TOstrumTS3 is for one thread at a time. Nothing protects a record, or the reply
// it is read from, while another thread sends a command: give each thread its own session, or
// use TThreadedOstrumTS3 (a reader thread, commands from any number of threads, notifications).
//
// Errors: text in and out is UTF-8, and every failure is an exception. Any command operation
// may raise
// - TTS3Error: the server refused (its error line in Error(); nothing is written to the record),
// - TTimeoutError: no reply within the time limit (the session stays usable),
// - TConnectionClosedError: the connection is closed, or closes while the reply is collected,
// - TConnectionError: writing the command failed,
// - std::invalid_argument before anything is sent: a bad key, fewer values than keys, or
//   command text with a line break.
// The comment of an operation names only what it raises beyond these (TConvertError,
// TTS3FtInitError, ...). All but std::invalid_argument derive from TOstrumError (Errors.h).
#pragma once

#include "OstrumTS3/Codec.h"
#include "OstrumTS3/Command.h"
#include "OstrumTS3/Errors.h"
#include "OstrumTS3/FileTransfer.h"
#include "OstrumTS3/Ids.h"
#include "OstrumTS3/OstrumTS3A.h"
#include "OstrumTS3/TrafficLog.h"
#include "OstrumTS3/Transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OstrumTS3 {

class TReply;
class TReplyItems;

// A port number, so that Use(1, false) means a server id and Use(TPort{9987}, false) a port.
struct TPort
{
    std::uint16_t value;
};

// How a session keeps within a server's flood limit. A server that has not allow-listed the
// client's address accepts 10 commands in 3 seconds; past that it refuses every command with
// error 524 without running it, and going on earns a ban.
struct TFloodPolicy
{
    // Pacing: at most this many commands within window (0: no pacing). After a 524 the session
    // paces at the server's default rate, 10 in 3 seconds, unless pacing was set.
    std::uint32_t commands = 0;
    std::chrono::milliseconds window {3000};
    // Error 524: wait as long as the server says (1 s when it names no wait) and send again.
    bool resendOnFlood = true;
    std::uint32_t tries = 5;                       // sends of one command in all, the first included
    std::chrono::milliseconds longestWait {60000}; // a longer wait is not waited out: TTS3Error at once
};

// The options of ClientList, ChannelList and ServerList by name, each a "-option" when true:
// ClientList(TClientListOptions {.uid = true, .away = true}, clients).
struct TClientListOptions
{
    bool uid = false;
    bool away = false;
    bool voice = false;
    bool times = false;
    bool groups = false;
    bool info = false;
    bool icon = false;
    bool country = false;
    bool ip = false;
    bool badges = false;
};

struct TChannelListOptions
{
    bool topic = false;
    bool flags = false;
    bool voice = false;
    bool limits = false;
    bool icon = false;
    bool secondsempty = false;
};

struct TServerListOptions
{
    bool uid = false;
    bool all = false;
    bool shortList = false; // -short
    bool onlyOffline = false;
};

class TOstrumTS3
{
public:
    // The caller's keys and values of the edit operations may also be given as braced lists:
    // {"a", "b"} would otherwise convert to a std::string as well and leave the call ambiguous.
    using TTexts = std::initializer_list<std::string>;

    // Connects at once to host:port (a host that begins with "[" is an IPv6 address); with
    // log true the raw traffic goes to "OstrumTS3.log" beside the executable, secrets masked.
    // Raises TConnectionError or TFileError.
    TOstrumTS3(const std::string& host, std::uint16_t port, bool log = false);
    // The same over a transport of the caller's; logPath empty means no log.
    explicit TOstrumTS3(std::unique_ptr<ITransport> transport, const std::string& logPath = {});
    virtual ~TOstrumTS3();
    TOstrumTS3(const TOstrumTS3&) = delete;
    TOstrumTS3& operator=(const TOstrumTS3&) = delete;

    // ---- Settings (change them between commands) ----
    std::int32_t FLongTimeout = 0;       // time limit the snapshot commands switch to
    bool FResolvePermissionNames = true; // CheckError names a missing permission through permget
    bool FIgnoreEmptyResult = false;     // error 1281 (empty result) passes without exception
    std::int16_t FWaitCursor = 0;        // kept for callers that set it; there is no screen cursor

    // ---- Core ----
    // The line before the error line of the last reply, or "".
    virtual std::string GetDataLine();
    // Sends one command line (rejects text holding LF or CR with std::invalid_argument) and,
    // with wait, collects the whole reply. Raises TConnectionClosedError on a closed
    // connection, TTimeoutError when the reply does not come, TConnectionError when writing fails.
    virtual void SendCommand(const std::string& command, bool wait = true, bool appendLineEnd = true);
    // Gives the held reply back; the base session holds nothing. Idempotent.
    virtual void ReleaseReply();
    virtual std::string Unescape(const std::string& text);
    virtual std::string DecodeUtf8(const std::string& text);
    virtual std::string FormatParam(const std::string& key, const std::string& value);
    virtual std::string GetString(const std::string& key, const std::string& line);
    virtual std::string GetDataString(const std::string& key);
    virtual std::int64_t GetInt64(const std::string& key, const std::string& line);
    virtual std::int64_t GetDataInt64(const std::string& key);
    virtual std::uint64_t GetUInt64(const std::string& key, const std::string& line);
    virtual std::uint64_t GetDataUInt64(const std::string& key);
    virtual double GetFloat(const std::string& key, const std::string& line);
    virtual double GetDataFloat(const std::string& key);
    // Reads the error line; raises TTS3Error for a failure (giving the reply back first).
    virtual void CheckError(TError& error);
    // Reads the data line of a file-transfer reply; raises TTS3FtInitError for a status.
    virtual void CheckFtError(TFtInitError& error);
    // Reply time limit in ms; 0 or less means none.
    virtual void SetTimeout(std::int32_t milliseconds);
    // Fills the permission columns from the data line (permsid when useNames, else permid).
    virtual void ParsePermList(bool useNames, TGenericPermListResponse& response);
    // "command key=value", then CheckError.
    virtual void SendSimpleCommand(const std::string& command, const std::string& key, const std::string& value);
    // "command key1=value1 ...", then CheckError; values must be at least as many as keys.
    virtual void SendCommandWithParams(const std::string& command, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& values);
    // Sends whoami without waiting, so that the server sees a command (an empty line no longer
    // keeps a session alive); its reply is dropped when it comes, never taken for another
    // command's. Does nothing on a closed connection and raises nothing.
    virtual void SendKeepAlive();
    // Flood control: pacing and the resending of commands refused with error 524.
    void SetFloodPolicy(const TFloodPolicy& policy);
    TFloodPolicy FloodPolicy() const;
    virtual std::string Escape(const std::string& text);

    // The lines of the last complete reply, the error line last.
    const std::vector<std::string>& ReplyLines() const noexcept { return FReplyLines; }
    const std::string& CommandWord() const noexcept { return FCommandWord; }

    // ---- Login, instance and server selection ----

    // quit, without waiting for the reply; does nothing on a closed connection and never raises.
    virtual void Quit();
    // login client_login_name=... client_login_password=....
    virtual void Login(const std::string& client_login_name, const std::string& client_login_password);
    // logout.
    virtual void Logout();
    // version; the record is written before the check.
    virtual void Version(TVersionResponse& response);
    // hostinfo.
    virtual void HostInfo(THostInfoResponse& response);
    // instanceinfo.
    virtual void InstanceInfo(TInstanceInfoResponse& response);
    // instanceedit key=....
    virtual void InstanceEdit(const std::string& key, const std::string& value);
    // instanceedit key1=... key2=....
    virtual void InstanceEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void InstanceEdit(TTexts keys, TTexts values)
    {
        InstanceEdit(std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // bindinglist.
    virtual void BindingList(TBindingListResponse& response);
    // use sid=... [-virtual].
    virtual void Use(std::int64_t sid, bool isVirtual);
    // use port=... [-virtual].
    virtual void Use(TPort port, bool isVirtual);
    // serverlist [-uid] [-all] [-short] [-onlyoffline].
    virtual void ServerList(bool uid, bool all, bool shortList, bool onlyOffline, TServerListResponse& response);
    void ServerList(const TServerListOptions& o, TServerListResponse& response)
    {
        ServerList(o.uid, o.all, o.shortList, o.onlyOffline, response);
    }
    // serveridgetbyport virtualserver_port=....
    virtual void ServerIdGetByPort(std::int32_t virtualserver_port, TServerIDGetByPortResponse& response);
    // serverdelete sid=....
    virtual void ServerDelete(std::int32_t sid);
    // servercreate key1=... key2=....
    virtual void ServerCreate(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                              TServerCreateResponse& response);
    // serverstart sid=....
    virtual void ServerStart(std::int32_t sid);
    // serverstop sid=....
    virtual void ServerStop(std::int32_t sid);
    // serverprocessstop.
    virtual void ServerProcessStop();

    // ---- Virtual server information and settings ----
    // serverinfo, every field.
    virtual void ServerInfo(TServerInfoResponse& response);
    // serverinfo, the antiflood keys of the ban rule.
    virtual void ServerInfo(TServerInfoBanResponse& response);
    // serverinfo, the antiflood keys of the address ban rule.
    virtual void ServerInfo(TServerInfoIpBanResponse& response);
    // serverinfo, the antiflood keys of the address block rule.
    virtual void ServerInfo(TServerInfoIpBlockResponse& response);
    // serverrequestconnectioninfo.
    virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);
    // servertemppasswordadd pw=... desc=... duration=... tcid=... [tcpw=...] (tcpw only when not empty).
    virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration, std::int64_t tcid,
                                       const std::string& tcpw);
    // servertemppassworddel pw=....
    virtual void ServerTempPasswordDel(const std::string& pw);
    // servertemppasswordlist; error 1281 when there is none.
    virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);
    // serveredit key=value.
    virtual void ServerEdit(const std::string& key, const std::string& value);
    // serveredit key1=value1 key2=value2 ....
    virtual void ServerEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ServerEdit(TTexts keys, TTexts values) { ServerEdit(std::vector<std::string>(keys), std::vector<std::string>(values)); }

    // ---- Clients and client database ----

    // clientlist [-uid] [-away] [-voice] [-times] [-groups] [-info] [-icon] [-country] [-ip] [-badges]; TConvertError for a bad server group id.
    virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country, bool ip,
                            bool badges, TClientListResponse& response);
    void ClientList(const TClientListOptions& o, TClientListResponse& response)
    {
        ClientList(o.uid, o.away, o.voice, o.times, o.groups, o.info, o.icon, o.country, o.ip, o.badges, response);
    }
    // clientinfo clid=...; TConvertError for a bad server group id.
    virtual void ClientInfo(std::int64_t clid, TClientInfoResponse& response);
    // clientfind pattern=...; the first match.
    virtual void ClientFind(const std::string& pattern, TClientFindResponse& response);
    // clientfind pattern=...; every match.
    virtual void ClientFind(const std::string& pattern, TClientFindListResponse& response);
    // clientedit clid=... key=....
    virtual void ClientEdit(std::int64_t clid, const std::string& key, const std::string& value);
    // clientedit clid=... key1=... key2=....
    virtual void ClientEdit(std::int64_t clid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientEdit(std::int64_t clid, TTexts keys, TTexts values)
    {
        ClientEdit(clid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientdblist start=... duration=... [-count].
    virtual void ClientDbList(std::int64_t start, std::int64_t duration, bool count, TClientDBListResponse& response);
    // clientdbinfo cldbid=....
    virtual void ClientDbInfo(std::int64_t cldbid, TClientDBInfoResponse& response);
    // clientdbfind pattern=... [-uid].
    virtual void ClientDbFind(const std::string& pattern, bool uid, TClientDBFindResponse& response);
    // clientdbedit cldbid=... key=....
    virtual void ClientDbEdit(std::int64_t cldbid, const std::string& key, const std::string& value);
    // clientdbedit cldbid=... key1=... key2=....
    virtual void ClientDbEdit(std::int64_t cldbid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientDbEdit(std::int64_t cldbid, TTexts keys, TTexts values)
    {
        ClientDbEdit(cldbid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientdbdelete cldbid=....
    virtual void ClientDbDelete(std::int64_t cldbid);
    // clientgetids cluid=....
    virtual void ClientGetIds(const std::string& cluid, TClientGetIDsResponse& response);
    // clientgetdbidfromuid cluid=....
    virtual void ClientGetDbIdFromUid(const std::string& cluid, TClientGetDBIDFromUIDResponse& response);
    // clientgetnamefromuid cluid=....
    virtual void ClientGetNameFromUid(const std::string& cluid, TClientGetNameFromUIDResponse& response);
    // clientgetnamefromdbid cldbid=....
    virtual void ClientGetNameFromDbId(std::int64_t cldbid, TClientGetNameFromUIDResponse& response);
    // clientsetserverquerylogin client_login_name=....
    virtual void ClientSetServerQueryLogin(const std::string& client_login_name, TClientSetServerQueryLoginResponse& response);
    // clientupdate key=....
    virtual void ClientUpdate(const std::string& key, const std::string& value);
    // clientupdate key1=... key2=....
    virtual void ClientUpdate(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientUpdate(TTexts keys, TTexts values)
    {
        ClientUpdate(std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientmove cid=... [cpw=...] clid=...|clid=....
    virtual void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw);
    // clientmove cid=... [cpw=...] clid=....
    virtual void ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw);
    // clientkick reasonid=... [reasonmsg=...] clid=...|clid=....
    virtual void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg);
    // clientkick reasonid=... [reasonmsg=...] clid=....
    virtual void ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg);
    // clientpoke msg=... clid=....
    virtual void ClientPoke(const std::string& msg, std::int64_t clid);

    // ---- Channels ----
    // channellist [-topic] [-flags] [-voice] [-limits] [-icon] [-secondsempty]; columns of options
    // not asked for keep what they held.
    virtual void ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                             TChannelListResponse& response);
    void ChannelList(const TChannelListOptions& o, TChannelListResponse& response)
    {
        ChannelList(o.topic, o.flags, o.voice, o.limits, o.icon, o.secondsempty, response);
    }
    // channelinfo cid=...; error 768 for an unknown channel.
    virtual void ChannelInfo(std::int64_t cid, TChannelInfoResponse& response);
    // channelfind pattern=...; error 768 when nothing matches.
    virtual void ChannelFind(const std::string& pattern, TChannelFindResponse& response);
    // channelmove cid=... cpid=... [order=...] (order only when greater than 0).
    virtual void ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order);
    // channelcreate channel_name=...; the new id is not handed back.
    virtual void ChannelCreate(const std::string& name);
    // channelcreate channel_name=... key=value; cid receives the new id.
    virtual void ChannelCreate(const std::string& name, const std::string& key, const std::string& value, std::int64_t& cid);
    // channelcreate channel_name=... key1=value1 ...; cid receives the new id.
    virtual void ChannelCreate(const std::string& name, const std::vector<std::string>& keys,
                               const std::vector<std::string>& values, std::int64_t& cid);
    void ChannelCreate(const std::string& name, TTexts keys, TTexts values, std::int64_t& cid)
    {
        ChannelCreate(name, std::vector<std::string>(keys), std::vector<std::string>(values), cid);
    }
    // channeldelete cid=... force=0|1.
    virtual void ChannelDelete(std::int64_t cid, bool force);
    // channeledit cid=... key=value.
    virtual void ChannelEdit(std::int64_t cid, const std::string& key, const std::string& value);
    // channeledit cid=... key1=value1 ....
    virtual void ChannelEdit(std::int64_t cid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ChannelEdit(std::int64_t cid, TTexts keys, TTexts values)
    {
        ChannelEdit(cid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }

    // ---- Server groups and channel groups ----
    // servergrouplist.
    virtual void ServerGroupList(TServerGroupListResponse& response);
    // servergroupadd name=... type=...; sgid gets the new group's id.
    virtual void ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid);
    // servergroupdel sgid=... force=1|0.
    virtual void ServerGroupDel(std::int64_t sgid, bool force);
    // servergroupcopy ssgid=... tsgid=... name=... type=...; sgid gets the id the server reports.
    virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                                 std::int64_t& sgid);
    // servergrouprename sgid=... name=....
    virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);
    // servergroupaddclient sgid=... cldbid=....
    virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
    // servergroupdelclient sgid=... cldbid=....
    virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
    // servergroupclientlist sgid=... [-names]; the name columns are touched only with names.
    virtual void ServerGroupClientList(std::int64_t sgid, bool names, TServerGroupClientListResponse& response);
    // servergroupsbyclientid cldbid=....
    virtual void ServerGroupsByClientId(std::int64_t cldbid, TServerGroupsByClientIDResponse& response);
    // channelgrouplist.
    virtual void ChannelGroupList(TChannelGroupListResponse& response);
    // channelgroupadd name=... type=...; cgid gets the new group's id.
    virtual void ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid);
    // channelgroupdel cgid=... force=1|0.
    virtual void ChannelGroupDel(std::int64_t cgid, bool force);
    // channelgroupcopy scgid=... tcgid=... name=... type=...; cgid gets the id the server reports.
    virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                  std::int64_t& cgid);
    // channelgrouprename cgid=... name=....
    virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);
    // channelgroupclientlist, unfiltered.
    virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cid=...] [cgid=...] (negative filters left out).
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cldbid=...] (left out when negative).
    virtual void ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cid=...] [cldbid=...] [cgid=...] (negative filters left out).
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    // setclientchannelgroup cgid=... cid=... cldbid=....
    virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);

    // ---- Permissions ----
    // Value arrays of the add forms parallel the ids; a shorter one raises std::invalid_argument before anything is sent.

    // servergrouppermlist sgid=... [-permsid]; fills permsid with useSid, else permid.
    virtual void ServerGroupPermList(std::int64_t sgid, bool useSid, TGenericPermListResponse& response);
    // servergroupaddperm sgid=... permid=... permvalue=... permnegated=... permskip=...|....
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids,
                                    const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    // servergroupaddperm sgid=... permsid=... permvalue=... permnegated=... permskip=...|....
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::string>& permsids,
                                    const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    // servergroupaddperm sgid=... permid=... permvalue=... permnegated=... permskip=....
    virtual void ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                    bool permskip);
    // servergroupaddperm sgid=... permsid=... permvalue=... permnegated=... permskip=....
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                    bool permskip);
    // servergroupdelperm sgid=... permid=...|....
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids);
    // servergroupdelperm sgid=... permsid=...|....
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::string>& permsids);
    // servergroupdelperm sgid=... permid=....
    virtual void ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid);
    // servergroupdelperm sgid=... permsid=....
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::string& permsid);
    // servergroupautoaddperm sgtype=... permid=... permvalue=... permnegated=... permskip=...|....
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permids,
                                        const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    // servergroupautoaddperm sgtype=... permsid=... permvalue=... permnegated=... permskip=...|....
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::string>& permsids,
                                        const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    // servergroupautoaddperm sgtype=... permid=... permvalue=... permnegated=... permskip=....
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                        bool permskip);
    // servergroupautoaddperm sgtype=... permsid=... permvalue=... permnegated=... permskip=....
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                        bool permskip);
    // servergroupautodelperm sgtype=... permid=...|....
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permids);
    // servergroupautodelperm sgtype=... permsid=...|....
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::string>& permsids);
    // servergroupautodelperm sgtype=... permid=....
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid);
    // servergroupautodelperm sgtype=... permsid=....
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::string& permsid);
    // channelgroupaddperm cgid=... permid=... permvalue=...|....
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids,
                                     const std::vector<std::int64_t>& permvalues);
    // channelgroupaddperm cgid=... permsid=... permvalue=...|....
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::string>& permsids,
                                     const std::vector<std::int64_t>& permvalues);
    // channelgroupaddperm cgid=... permid=... permvalue=....
    virtual void ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue);
    // channelgroupaddperm cgid=... permsid=... permvalue=....
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue);
    // channelgrouppermlist cgid=... [-permsid]; fills permsid with useSid, else permid.
    virtual void ChannelGroupPermList(std::int64_t cgid, bool useSid, TGenericPermListResponse& response);
    // channelgroupdelperm cgid=... permid=...|....
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids);
    // channelgroupdelperm cgid=... permsid=...|....
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::string>& permsids);
    // channelgroupdelperm cgid=... permid=....
    virtual void ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid);
    // channelgroupdelperm cgid=... permsid=....
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::string& permsid);
    // channelpermlist cid=... [-permsid]; fills permsid with useSid, else permid.
    virtual void ChannelPermList(std::int64_t cid, bool useSid, TGenericPermListResponse& response);
    // channeladdperm cid=... permid=... permvalue=...|....
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permids,
                                const std::vector<std::int64_t>& permvalues);
    // channeladdperm cid=... permsid=... permvalue=...|....
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::string>& permsids,
                                const std::vector<std::int64_t>& permvalues);
    // channeladdperm cid=... permid=... permvalue=....
    virtual void ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue);
    // channeladdperm cid=... permsid=... permvalue=....
    virtual void ChannelAddPerm(std::int64_t cid, const std::string& permsid, std::int64_t permvalue);
    // channeldelperm cid=... permid=...|....
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permids);
    // channeldelperm cid=... permsid=...|....
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::string>& permsids);
    // channeldelperm cid=... permid=....
    virtual void ChannelDelPerm(std::int64_t cid, std::int64_t permid);
    // channeldelperm cid=... permsid=....
    virtual void ChannelDelPerm(std::int64_t cid, const std::string& permsid);
    // clientpermlist cldbid=... [-permsid]; fills permsid with useSid, else permid.
    virtual void ClientPermList(std::int64_t cldbid, bool useSid, TGenericPermListResponse& response);
    // clientaddperm cldbid=... permid=... permvalue=... permskip=...|....
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                               const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permskip);
    // clientaddperm cldbid=... permsid=... permvalue=... permskip=...|....
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::string>& permsids,
                               const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permskip);
    // clientaddperm cldbid=... permid=... permvalue=... permskip=....
    virtual void ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip);
    // clientaddperm cldbid=... permsid=... permvalue=... permskip=....
    virtual void ClientAddPerm(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue, bool permskip);
    // clientdelperm cldbid=... permid=...|....
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids);
    // clientdelperm cldbid=... permsid=...|....
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::string>& permsids);
    // clientdelperm cldbid=... permid=....
    virtual void ClientDelPerm(std::int64_t cldbid, std::int64_t permid);
    // clientdelperm cldbid=... permsid=....
    virtual void ClientDelPerm(std::int64_t cldbid, const std::string& permsid);
    // channelclientpermlist cid=... cldbid=... [-permsid]; fills permsid with useSid, else permid.
    virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool useSid, TGenericPermListResponse& response);
    // channelclientaddperm cid=... cldbid=... permid=... permvalue=...|....
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                                      const std::vector<std::int64_t>& permvalues);
    // channelclientaddperm cid=... cldbid=... permsid=... permvalue=...|....
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids,
                                      const std::vector<std::int64_t>& permvalues);
    // channelclientaddperm cid=... cldbid=... permid=... permvalue=....
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue);
    // channelclientaddperm cid=... cldbid=... permsid=... permvalue=....
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue);
    // channelclientdelperm cid=... cldbid=... permid=...|....
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids);
    // channelclientdelperm cid=... cldbid=... permsid=...|....
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids);
    // channelclientdelperm cid=... cldbid=... permid=....
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid);
    // channelclientdelperm cid=... cldbid=... permsid=....
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid);
    // permissionlist [-new]; leading group_id_end entries go to their own column.
    virtual void PermissionList(bool isNew, TPermissionListResponse& response);
    // permidgetbyname permsid=...|....
    virtual void PermIdGetByName(const std::vector<std::string>& permsids, TPermIDGetByNameResponse& response);
    // permidgetbyname permsid=....
    virtual void PermIdGetByName(const std::string& permsid, TPermIDGetByNameResponse& response);
    // permoverview cid=... cldbid=... permid=...|....
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                              TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permsid=...|....
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids,
                              TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permid=....
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permsid=....
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permid=0 (every permission).
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response);
    // permget permid=....
    virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
    // permget permsid=....
    virtual void PermGet(const std::string& permsid, TPermGetResponse& response);
    // permfind permid=...|....
    virtual void PermFind(const std::vector<std::int64_t>& permids, TPermFindResponse& response);
    // permfind permsid=...|....
    virtual void PermFind(const std::vector<std::string>& permsids, TPermFindResponse& response);
    // permfind permid=....
    virtual void PermFind(std::int64_t permid, TPermFindResponse& response);
    // permfind permsid=....
    virtual void PermFind(const std::string& permsid, TPermFindResponse& response);
    // permreset; token gets the new administrator privilege key.
    virtual void PermReset(std::string& token);

    // ---- Privilege keys, offline messages, complaints and bans ----
    // The Token* operations are the same commands under their newer names; they forward here.

    // privilegekeylist.
    virtual void PrivilegeKeyList(TPrivelegeKeyListResponse& response);
    // privilegekeyadd tokentype=... tokenid1=... tokenid2=... [tokendescription=...] [tokencustomset=...]
    // (tokenid2=0 when tokentype is false).
    virtual void PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                 const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    // privilegekeyadd tokentype=0 tokenid1=... tokenid2=0 [...]: a server-group key.
    virtual void PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    // privilegekeydelete token=....
    virtual void PrivilegeKeyDelete(const std::string& token);
    // privilegekeyuse token=....
    virtual void PrivilegeKeyUse(const std::string& token);
    // messagelist.
    virtual void MessageList(TMessageListResponse& response);
    // messageadd cluid=... subject=... message=....
    virtual void MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message);
    // messagedel msgid=....
    virtual void MessageDel(std::int64_t msgid);
    // messageget msgid=....
    virtual void MessageGet(std::int64_t msgid, TMessageGetResponse& response);
    // messageupdateflag msgid=... flag=....
    virtual void MessageUpdateFlag(std::int64_t msgid, bool flag);
    // complainlist (every complaint).
    virtual void ComplainList(TComplainListResponse& response);
    // complainlist [tcldbid=...] (only when tcldbid >= 0).
    virtual void ComplainList(std::int64_t tcldbid, TComplainListResponse& response);
    // complainadd tcldbid=... message=....
    virtual void ComplainAdd(std::int64_t tcldbid, const std::string& message);
    // complaindelall tcldbid=....
    virtual void ComplainDelAll(std::int64_t tcldbid);
    // complaindel tcldbid=... fcldbid=....
    virtual void ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid);
    // banclient clid=... time=... banreason=....
    virtual void BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason, TBanClientResponse& response);
    // banlist.
    virtual void BanList(TBanListResponse& response);
    // banadd [ip=...] [name=...] [uid=...] time=... banreason=... (empty texts left out, banreason always
    // sent); banid receives the new ban's id.
    virtual void BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                        const std::string& banreason, std::int64_t& banid);
    // bandel banid=....
    virtual void BanDel(std::int64_t banid);
    // bandelall.
    virtual void BanDelAll();
    // privilegekeylist, as PrivilegeKeyList.
    virtual void TokenList(TPrivelegeKeyListResponse& response);
    // privilegekeyadd ..., as the first PrivilegeKeyAdd.
    virtual void TokenAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription,
                          const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
    // privilegekeyadd tokentype=0 ..., as the second PrivilegeKeyAdd.
    virtual void TokenAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                          TPrivilegeKeyAddResponse& response);
    // privilegekeydelete token=....
    virtual void TokenDelete(const std::string& token);
    // privilegekeyuse token=....
    virtual void TokenUse(const std::string& token);

    // ---- Text messages, notification registrations, logs and snapshots ----

    // serversnapshotcreate; snapshot receives the data line exactly as sent (still escaped). With
    // longWait the reply may take FLongTimeout; afterwards the time limit is 5000 ms in every case.
    virtual void ServerSnapshotCreate(bool longWait, std::string& snapshot);
    // "serversnapshotdeploy " and the snapshot text unchanged; time limit as ServerSnapshotCreate.
    virtual void ServerSnapshotDeploy(const std::string& snapshot, bool longWait);
    // sendtextmessage targetmode=... target=... msg=....
    virtual void SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg);
    // The same with the target mode named; the target is sent as given for every mode.
    void SendTextMessage(TTextTargetMode mode, std::int64_t target, const std::string& msg)
    {
        SendTextMessage(static_cast<std::uint8_t>(mode), target, msg);
    }
    // servernotifyregister event=... (event=channel id=0: every channel). Registrations are lost
    // on login, logout and use; the threaded session restores them after a reconnect.
    virtual void ServerNotifyRegister(TNotifyEvent event);
    // servernotifyregister event=channel id=...; std::invalid_argument for any event but Channel.
    virtual void ServerNotifyRegister(TNotifyEvent event, std::int64_t cid);
    // servernotifyunregister (every registration).
    virtual void ServerNotifyUnregister();
    // logview limitcount=....
    virtual void LogView(std::uint16_t limitcount, TLogViewResponse& response);
    // logview limitcount=... [comparator=... timestamp=...] (both only when timestamp >= 0).
    virtual void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response);
    // logview lines=... reverse=... instance=... begin_pos=....
    virtual void LogView(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos, TLogView301Response& response);
    // logadd loglevel=... logmsg=....
    virtual void LogAdd(std::uint8_t loglevel, const std::string& logmsg);
    // gm msg=....
    virtual void Gm(const std::string& msg);

    // ---- File transfer ----
    // The session only negotiates transfers; moving the data over the returned port and key is
    // the caller's. An empty channel password is still sent as " cpw=".

    // ftinitupload clientftfid= name= cid= cpw= size= overwrite= resume=; TTS3FtInitError when the server refuses the transfer.
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                              std::int64_t size, bool overwrite, bool resume, TFtInitResponse& response);
    // ftinitupload with an empty cpw; TTS3FtInitError when the server refuses the transfer.
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size,
                              bool overwrite, bool resume, TFtInitResponse& response);
    // ftinitdownload clientftfid=... name=... cid=... cpw=... seekpos=...; TTS3FtInitError when the server refuses the transfer.
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                                std::int64_t seekpos, TFtInitResponse& response);
    // ftinitdownload with an empty cpw; TTS3FtInitError when the server refuses the transfer.
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t seekpos,
                                TFtInitResponse& response);
    // ftlist.
    virtual void FtList(TFtListResponse& response);
    // ftgetfilelist cid=... cpw=... path=....
    virtual void FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                               TFtGetFileListResponse& response);
    // ftgetfilelist with an empty cpw.
    virtual void FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response);
    // ftgetfileinfo cid= cpw= name=|cid=...; std::invalid_argument when cpws or names short.
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                               const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
    // ftgetfileinfo with empty cpws; std::invalid_argument when names shorter than cids.
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo cid=... cpw=... name=...|name=....
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo of several names with an empty cpw.
    virtual void FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
    // ftgetfileinfo cid=... cpw=... name=....
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo of one name with an empty cpw.
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response);
    // ftstop serverftfid=... delete=....
    virtual void FtStop(std::int64_t serverftfid, bool deleteFile);
    // ftdeletefile cid=... cpw=... name=...|name=....
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names);
    // ftdeletefile of one name.
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name);
    // ftdeletefile of several names with an empty cpw.
    virtual void FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names);
    // ftdeletefile of one name with an empty cpw.
    virtual void FtDeleteFile(std::int64_t cid, const std::string& name);
    // ftcreatedir cid=... cpw=... dirname=....
    virtual void FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname);
    // ftrenamefile cid=... cpw=... oldname=... newname=....
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname, const std::string& newname);
    // ftrenamefile cid=... cpw=... tcid=... tcpw=... oldname=... newname=... (into another channel).
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                              const std::string& oldname, const std::string& newname);
    // ftrenamefile with an empty cpw.
    virtual void FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname);
    // ftrenamefile into another channel with empty cpw and tcpw.
    virtual void FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname, const std::string& newname);

    // ---- File transfer: moving the bytes (FileTransfer.h) ----
    // Each negotiates the transfer (FtInitUpload or FtInitDownload, whose refusal raises
    // TTS3FtInitError), opens a TCP connection of its own to the port the reply names, sends
    // the key and moves the bytes on the caller's thread; the query connection stays free.
    // Each returns the bytes moved over that connection (a resumed part not included) and
    // raises TFtTransferError when the transfer connection fails, closes early, falls silent
    // or moves another number of bytes than announced, TFtCancelledError when the progress
    // callback returns false, and TFileError when a local file cannot be read or written.

    // Uploads the file at localPath as name into channel cid.
    std::uint64_t FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name, const std::string& localPath,
                           const TFtTransferOptions& options = {});
    // Uploads what the stream holds from its read position to its end (it must be seekable,
    // else TFileError).
    std::uint64_t FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name, std::istream& source,
                           const TFtTransferOptions& options = {});
    // Downloads name into a file beside localPath, renamed to localPath only when complete:
    // a failed or cancelled download leaves localPath as it was.
    std::uint64_t FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name, const std::string& localPath,
                             const TFtTransferOptions& options = {});
    // Downloads name into the stream as the bytes arrive (a failure leaves what came).
    std::uint64_t FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name, std::ostream& target,
                             const TFtTransferOptions& options = {});

    // ---- Custom info, identity, plugins and client-query commands ----

    // customsearch ident=... pattern=....
    virtual void CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response);
    // custominfo cldbid=....
    virtual void CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response);
    // whoami.
    virtual void WhoAmI(TWhoAmIResponse& response);
    // plugincmd name=... data=... targetmode=....
    virtual void PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode);
    // plugincmd name=... data=... targetmode=... target=....
    virtual void PluginCmd(const std::string& name, const std::string& data, std::int64_t target, std::uint8_t targetmode);
    // dummy_connectfailed.
    virtual void DummyConnectFailed();
    // dummy_connectionlost.
    virtual void DummyConnectionLost();
    // dummy_newip.
    virtual void DummyNewIp();
    // connectioninfoautoupdate.
    virtual void ConnectionInfoAutoUpdate();
    // setconnectioninfo.
    virtual void SetConnectionInfo();
    // clientsitereport.
    virtual void ClientSiteReport();
    // verifyserverpassword.
    virtual void VerifyServerPassword();
    // verifychannelpassword.
    virtual void VerifyChannelPassword();

protected:
    // Sends the command, waits for its reply and checks it.
    TReply Execute(const TCommand& command);
    // Sends the command and waits for its reply, without checking it.
    TReply Exchange(const TCommand& command);

    // The text that names a missing permission in a TTS3Error ("#id (name)"); asks the
    // server through PermGet unless the failed command was permget itself.
    std::string MissingPermissionText(std::int64_t permissionId, const std::string& failedCommand);

    // Collects one reply into FReplyLines (the base session reads on the caller's thread).
    void ReadReply();
    // Turns a complete reply (ending in LF CR) into FReplyLines. breaks, when given, holds the
    // places of all LF and CR bytes of text, which is then known to be well-formed UTF-8.
    void StoreReply(std::string& text, const std::vector<std::size_t>* breaks = nullptr); // may take over the buffer of text
    // The position just after a complete reply in text, or npos. scan: where to go on
    // testing (bytes before it were tested); errorSeen carries what the earlier tests found.
    static std::size_t FindReplyEnd(std::string_view text, std::size_t& scan, bool& errorSeen);
    std::string_view DataLineView() const noexcept;

    // Flood control around one send: PaceCommand waits until the pacing lets a command go;
    // FloodDelay tells, after a reply, whether it was a 524 to wait out and resend (and how long).
    void PaceCommand();
    // Counts a command in the pacing when the window has room now; false when it has none.
    bool TryPaceNow();
    std::optional<std::chrono::milliseconds> FloodDelay(std::uint32_t tries);
    virtual void PauseBeforeResend(std::chrono::milliseconds delay);
    // Whether the server answers this line (a blank one gets no reply).
    static bool IsAnswered(std::string_view command, bool appendLineEnd) noexcept;

    // The cycle whose reply a caller holds now, 0 for none (the base session holds nothing).
    virtual std::uint64_t HeldCycle() const noexcept { return 0; }
    // Gives back the reply of that cycle when it is still held; a stale cycle does nothing.
    virtual void ReleaseCycle(std::uint64_t cycle) { static_cast<void>(cycle); }
    void WriteCommand(const std::string& command, bool appendLineEnd);

    std::unique_ptr<ITransport> FClient;
    std::string FReplyText;               // raw bytes of the reply being collected
    std::vector<std::string> FReplyLines; // the last complete reply, error line last
    std::string FCommandWord;             // first word of the last command sent
    std::atomic<bool> FBusy {false};
    // Replies still to come that nobody waits for (a timed-out command, a keep-alive, quit):
    // the server answers every command once and in order, so exactly that many are dropped
    // before the next caller's reply.
    std::size_t FStale = 0; // the threaded session: under its hand-off mutex
    std::unique_ptr<TTrafficLog> FLogStream;
    std::string FInput; // bytes read past the end of the last reply
    int FReadTimeout = 5000;
    std::vector<char> FChunk = std::vector<char>(std::size_t {256} * 1024); // one read from the connection

private:
    friend class TReply;
    // A record index kept between replies for its room (see TReplyItems::Assign). Taken and
    // given back by exchange: in the threaded session a reply that fails its check is released
    // before its index is given back, and the next caller may already be taking it.
    std::unique_ptr<TReplyItems> TakeSpareRecord() noexcept;
    void KeepSpareRecord(std::unique_ptr<TReplyItems> record) noexcept;
    std::atomic<TReplyItems*> FSpareRecord {nullptr};

    // Kept between replies for their room.
    std::vector<std::size_t> FLineBreaks;                         // of the reply being stored
    std::vector<std::pair<std::size_t, std::size_t>> FLineBounds; // its lines: start, length

    std::size_t FScanned = 0;
    bool FErrorSeen = false;
    TArrivalScan FArrived; // FReplyText checked while it arrives
    void SendOnce(const std::string& command, bool wait, bool appendLineEnd);
    bool FAwaitingAnswer = false; // the line whose reply is read gets one (a blank line gets none)

    mutable std::mutex FFloodMutex;
    TFloodPolicy FFlood;
    std::atomic<bool> FPacing {false};
    std::deque<std::chrono::steady_clock::time_point> FSent; // within the pacing window
    // Takes a place in the pacing window (0) or tells how long until one is free (FFloodMutex held).
    std::chrono::milliseconds TakePaceSlot();
};

} // namespace OstrumTS3
