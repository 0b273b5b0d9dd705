// The ServerQuery session: one TCP connection, one command line at a time, each reply
// collected up to its error line, decoded, checked and read into a typed record.
//
// Threads: a TOstrumTS3 reads on the caller's thread. Commands from several threads are
// serialised, but the record a command fills belongs to its caller. See TThreadedOstrumTS3
// for the session with a reader thread and notifications.
//
// Text in and out is UTF-8. Every failure is an exception derived from TOstrumError
// (Errors.h); bad arguments raise std::invalid_argument before anything is sent.
#pragma once

#include "commands/OstrumTS3A.h"
#include "session/Codec.h"
#include "session/Errors.h"
#include "session/Frame.h"
#include "session/TrafficLog.h"
#include "session/Transport.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OstrumTS3 {

// A port number, so that Use(1, false) means a server id and Use(TPort{9987}, false) a port.
struct TPort
{
    std::uint16_t value;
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
    // "command key=value", then CheckError. Raises what SendCommand and CheckError raise.
    virtual void SendSimpleCommand(const std::string& command, const std::string& key, const std::string& value);
    // "command key1=value1 ...", then CheckError; values must be at least as many as keys.
    virtual void SendCommandWithParams(const std::string& command, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& values);
    // Sends an empty line without waiting; does nothing on a closed connection.
    virtual void SendKeepAlive();
    virtual std::string Escape(const std::string& text);

    // The lines of the last complete reply, the error line last.
    const std::vector<std::string>& ReplyLines() const noexcept { return FReplyLines; }
    const std::string& CommandWord() const noexcept { return FCommandWord; }

    // ---- Login, instance and server selection ----

    // quit, without waiting for the reply; does nothing on a closed connection and never raises.
    virtual void Quit();
    // login client_login_name=... client_login_password=...; raises TTS3Error, TTimeoutError.
    virtual void Login(const std::string& client_login_name, const std::string& client_login_password);
    // logout; raises TTS3Error, TTimeoutError.
    virtual void Logout();
    // version; the record is written before the check, then raises TTS3Error, TTimeoutError.
    virtual void Version(TVersionResponse& response);
    // hostinfo; raises TTS3Error, TTimeoutError.
    virtual void HostInfo(THostInfoResponse& response);
    // instanceinfo; raises TTS3Error, TTimeoutError.
    virtual void InstanceInfo(TInstanceInfoResponse& response);
    // instanceedit key=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key).
    virtual void InstanceEdit(const std::string& key, const std::string& value);
    // instanceedit key1=... key2=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key, too few values).
    virtual void InstanceEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void InstanceEdit(TTexts keys, TTexts values)
    {
        InstanceEdit(std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // bindinglist; raises TTS3Error, TTimeoutError.
    virtual void BindingList(TBindingListResponse& response);
    // use sid=... [-virtual]; raises TTS3Error, TTimeoutError.
    virtual void Use(std::int64_t sid, bool isVirtual);
    // use port=... [-virtual]; raises TTS3Error, TTimeoutError.
    virtual void Use(TPort port, bool isVirtual);
    // serverlist [-uid] [-all] [-short] [-onlyoffline]; raises TTS3Error, TTimeoutError.
    virtual void ServerList(bool uid, bool all, bool shortList, bool onlyOffline, TServerListResponse& response);
    // serveridgetbyport virtualserver_port=...; raises TTS3Error, TTimeoutError.
    virtual void ServerIdGetByPort(std::int32_t virtualserver_port, TServerIDGetByPortResponse& response);
    // serverdelete sid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerDelete(std::int32_t sid);
    // servercreate key1=... key2=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key, too few values).
    virtual void ServerCreate(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                              TServerCreateResponse& response);
    // serverstart sid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerStart(std::int32_t sid);
    // serverstop sid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerStop(std::int32_t sid);
    // serverprocessstop; raises TTS3Error, TTimeoutError.
    virtual void ServerProcessStop();

    // ---- Virtual server information and settings ----
    // serverinfo, every field; raises TTS3Error, TTimeoutError.
    virtual void ServerInfo(TServerInfoResponse& response);
    // serverinfo, the antiflood keys of the ban rule; raises TTS3Error, TTimeoutError.
    virtual void ServerInfo(TServerInfoBanResponse& response);
    // serverinfo, the antiflood keys of the address ban rule; raises TTS3Error, TTimeoutError.
    virtual void ServerInfo(TServerInfoIpBanResponse& response);
    // serverinfo, the antiflood keys of the address block rule; raises TTS3Error, TTimeoutError.
    virtual void ServerInfo(TServerInfoIpBlockResponse& response);
    // serverrequestconnectioninfo; raises TTS3Error, TTimeoutError.
    virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);
    // servertemppasswordadd pw=... desc=... duration=... tcid=... [tcpw=...] (tcpw only when not empty);
    // raises TTS3Error, TTimeoutError.
    virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration, std::int64_t tcid,
                                       const std::string& tcpw);
    // servertemppassworddel pw=...; raises TTS3Error, TTimeoutError.
    virtual void ServerTempPasswordDel(const std::string& pw);
    // servertemppasswordlist; raises TTS3Error (1281 when there is none), TTimeoutError.
    virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);
    // serveredit key=value; raises TTS3Error, TTimeoutError, std::invalid_argument for a bad key.
    virtual void ServerEdit(const std::string& key, const std::string& value);
    // serveredit key1=value1 key2=value2 ...; raises TTS3Error, TTimeoutError, std::invalid_argument
    // for a bad key or fewer values than keys.
    virtual void ServerEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ServerEdit(TTexts keys, TTexts values) { ServerEdit(std::vector<std::string>(keys), std::vector<std::string>(values)); }

    // ---- Clients and client database ----

    // clientlist [-uid] [-away] [-voice] [-times] [-groups] [-info] [-icon] [-country] [-ip] [-badges]; raises TTS3Error, TTimeoutError, TConvertError (bad server group id).
    virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country, bool ip,
                            bool badges, TClientListResponse& response);
    // clientinfo clid=...; raises TTS3Error, TTimeoutError, TConvertError (bad server group id).
    virtual void ClientInfo(std::int64_t clid, TClientInfoResponse& response);
    // clientfind pattern=...; raises TTS3Error, TTimeoutError.
    virtual void ClientFind(const std::string& pattern, TClientFindResponse& response);
    // clientedit clid=... key=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key).
    virtual void ClientEdit(std::int64_t clid, const std::string& key, const std::string& value);
    // clientedit clid=... key1=... key2=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key, too few values).
    virtual void ClientEdit(std::int64_t clid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientEdit(std::int64_t clid, TTexts keys, TTexts values)
    {
        ClientEdit(clid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientdblist start=... duration=... [-count]; raises TTS3Error, TTimeoutError.
    virtual void ClientDbList(std::int64_t start, std::int64_t duration, bool count, TClientDBListResponse& response);
    // clientdbinfo cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientDbInfo(std::int64_t cldbid, TClientDBInfoResponse& response);
    // clientdbfind pattern=... [-uid]; raises TTS3Error, TTimeoutError.
    virtual void ClientDbFind(const std::string& pattern, bool uid, TClientDBFindResponse& response);
    // clientdbedit cldbid=... key=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key).
    virtual void ClientDbEdit(std::int64_t cldbid, const std::string& key, const std::string& value);
    // clientdbedit cldbid=... key1=... key2=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key, too few values).
    virtual void ClientDbEdit(std::int64_t cldbid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientDbEdit(std::int64_t cldbid, TTexts keys, TTexts values)
    {
        ClientDbEdit(cldbid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientdbdelete cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientDbDelete(std::int64_t cldbid);
    // clientgetids cluid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientGetIds(const std::string& cluid, TClientGetIDsResponse& response);
    // clientgetdbidfromuid cluid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientGetDbIdFromUid(const std::string& cluid, TClientGetDBIDFromUIDResponse& response);
    // clientgetnamefromuid cluid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientGetNameFromUid(const std::string& cluid, TClientGetNameFromUIDResponse& response);
    // clientgetnamefromdbid cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientGetNameFromDbId(std::int64_t cldbid, TClientGetNameFromUIDResponse& response);
    // clientsetserverquerylogin client_login_name=...; raises TTS3Error, TTimeoutError.
    virtual void ClientSetServerQueryLogin(const std::string& client_login_name, TClientSetServerQueryLoginResponse& response);
    // clientupdate key=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key).
    virtual void ClientUpdate(const std::string& key, const std::string& value);
    // clientupdate key1=... key2=...; raises TTS3Error, TTimeoutError, std::invalid_argument (bad key, too few values).
    virtual void ClientUpdate(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ClientUpdate(TTexts keys, TTexts values)
    {
        ClientUpdate(std::vector<std::string>(keys), std::vector<std::string>(values));
    }
    // clientmove cid=... [cpw=...] clid=...|clid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw);
    // clientmove cid=... [cpw=...] clid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw);
    // clientkick reasonid=... [reasonmsg=...] clid=...|clid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg);
    // clientkick reasonid=... [reasonmsg=...] clid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg);
    // clientpoke msg=... clid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientPoke(const std::string& msg, std::int64_t clid);

    // ---- Channels ----
    // channellist [-topic] [-flags] [-voice] [-limits] [-icon] [-secondsempty]; columns of options
    // not asked for keep what they held. Raises TTS3Error, TTimeoutError.
    virtual void ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                             TChannelListResponse& response);
    // channelinfo cid=...; raises TTS3Error (768 for an unknown channel), TTimeoutError.
    virtual void ChannelInfo(std::int64_t cid, TChannelInfoResponse& response);
    // channelfind pattern=...; raises TTS3Error (768 when nothing matches), TTimeoutError.
    virtual void ChannelFind(const std::string& pattern, TChannelFindResponse& response);
    // channelmove cid=... cpid=... [order=...] (order only when greater than 0); raises TTS3Error, TTimeoutError.
    virtual void ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order);
    // channelcreate channel_name=...; the new id is not handed back. Raises TTS3Error, TTimeoutError.
    virtual void ChannelCreate(const std::string& name);
    // channelcreate channel_name=... key=value; cid receives the new id. Raises TTS3Error, TTimeoutError,
    // std::invalid_argument for a bad key.
    virtual void ChannelCreate(const std::string& name, const std::string& key, const std::string& value, std::int64_t& cid);
    // channelcreate channel_name=... key1=value1 ...; cid receives the new id. Raises TTS3Error,
    // TTimeoutError, std::invalid_argument for a bad key or fewer values than keys.
    virtual void ChannelCreate(const std::string& name, const std::vector<std::string>& keys,
                               const std::vector<std::string>& values, std::int64_t& cid);
    void ChannelCreate(const std::string& name, TTexts keys, TTexts values, std::int64_t& cid)
    {
        ChannelCreate(name, std::vector<std::string>(keys), std::vector<std::string>(values), cid);
    }
    // channeldelete cid=... force=0|1; raises TTS3Error, TTimeoutError.
    virtual void ChannelDelete(std::int64_t cid, bool force);
    // channeledit cid=... key=value; raises TTS3Error, TTimeoutError, std::invalid_argument for a bad key.
    virtual void ChannelEdit(std::int64_t cid, const std::string& key, const std::string& value);
    // channeledit cid=... key1=value1 ...; raises TTS3Error, TTimeoutError, std::invalid_argument for a
    // bad key or fewer values than keys.
    virtual void ChannelEdit(std::int64_t cid, const std::vector<std::string>& keys, const std::vector<std::string>& values);
    void ChannelEdit(std::int64_t cid, TTexts keys, TTexts values)
    {
        ChannelEdit(cid, std::vector<std::string>(keys), std::vector<std::string>(values));
    }

    // ---- Server groups and channel groups ----
    // servergrouplist; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupList(TServerGroupListResponse& response);
    // servergroupadd name=... type=...; sgid gets the new group's id. Raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid);
    // servergroupdel sgid=... force=1|0; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDel(std::int64_t sgid, bool force);
    // servergroupcopy ssgid=... tsgid=... name=... type=...; sgid gets the id the server reports. Raises TTS3Error, TTimeoutError.
    virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                                 std::int64_t& sgid);
    // servergrouprename sgid=... name=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);
    // servergroupaddclient sgid=... cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
    // servergroupdelclient sgid=... cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
    // servergroupclientlist sgid=... [-names]; the name columns are touched only with names. Raises TTS3Error, TTimeoutError.
    virtual void ServerGroupClientList(std::int64_t sgid, bool names, TServerGroupClientListResponse& response);
    // servergroupsbyclientid cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupsByClientId(std::int64_t cldbid, TServerGroupsByClientIDResponse& response);
    // channelgrouplist; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupList(TChannelGroupListResponse& response);
    // channelgroupadd name=... type=...; cgid gets the new group's id. Raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid);
    // channelgroupdel cgid=... force=1|0; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupDel(std::int64_t cgid, bool force);
    // channelgroupcopy scgid=... tcgid=... name=... type=...; cgid gets the id the server reports. Raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                  std::int64_t& cgid);
    // channelgrouprename cgid=... name=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);
    // channelgroupclientlist, unfiltered; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cid=...] [cgid=...] (negative filters left out); raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cldbid=...] (left out when negative); raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response);
    // channelgroupclientlist [cid=...] [cldbid=...] [cgid=...] (negative filters left out); raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response);
    // setclientchannelgroup cgid=... cid=... cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);

    // ---- Permissions ----
    // Value arrays of the add forms parallel the ids; a shorter one raises std::invalid_argument before anything is sent.

    // servergrouppermlist sgid=... [-permsid]; fills permsid with useSid, else permid; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupPermList(std::int64_t sgid, bool useSid, TGenericPermListResponse& response);
    // servergroupaddperm sgid=... permid=... permvalue=... permnegated=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids,
                                    const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    // servergroupaddperm sgid=... permsid=... permvalue=... permnegated=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::string>& permsids,
                                    const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                    const std::vector<bool>& permskip);
    // servergroupaddperm sgid=... permid=... permvalue=... permnegated=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                    bool permskip);
    // servergroupaddperm sgid=... permsid=... permvalue=... permnegated=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAddPerm(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                    bool permskip);
    // servergroupdelperm sgid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permids);
    // servergroupdelperm sgid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::string>& permsids);
    // servergroupdelperm sgid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid);
    // servergroupdelperm sgid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupDelPerm(std::int64_t sgid, const std::string& permsid);
    // servergroupautoaddperm sgtype=... permid=... permvalue=... permnegated=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permids,
                                        const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    // servergroupautoaddperm sgtype=... permsid=... permvalue=... permnegated=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::string>& permsids,
                                        const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permnegated,
                                        const std::vector<bool>& permskip);
    // servergroupautoaddperm sgtype=... permid=... permvalue=... permnegated=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                        bool permskip);
    // servergroupautoaddperm sgtype=... permsid=... permvalue=... permnegated=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                        bool permskip);
    // servergroupautodelperm sgtype=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permids);
    // servergroupautodelperm sgtype=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::string>& permsids);
    // servergroupautodelperm sgtype=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid);
    // servergroupautodelperm sgtype=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::string& permsid);
    // channelgroupaddperm cgid=... permid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids,
                                     const std::vector<std::int64_t>& permvalues);
    // channelgroupaddperm cgid=... permsid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::string>& permsids,
                                     const std::vector<std::int64_t>& permvalues);
    // channelgroupaddperm cgid=... permid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue);
    // channelgroupaddperm cgid=... permsid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue);
    // channelgrouppermlist cgid=... [-permsid]; fills permsid with useSid, else permid; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupPermList(std::int64_t cgid, bool useSid, TGenericPermListResponse& response);
    // channelgroupdelperm cgid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permids);
    // channelgroupdelperm cgid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::string>& permsids);
    // channelgroupdelperm cgid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid);
    // channelgroupdelperm cgid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::string& permsid);
    // channelpermlist cid=... [-permsid]; fills permsid with useSid, else permid; raises TTS3Error, TTimeoutError.
    virtual void ChannelPermList(std::int64_t cid, bool useSid, TGenericPermListResponse& response);
    // channeladdperm cid=... permid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permids,
                                const std::vector<std::int64_t>& permvalues);
    // channeladdperm cid=... permsid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::string>& permsids,
                                const std::vector<std::int64_t>& permvalues);
    // channeladdperm cid=... permid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue);
    // channeladdperm cid=... permsid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelAddPerm(std::int64_t cid, const std::string& permsid, std::int64_t permvalue);
    // channeldelperm cid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permids);
    // channeldelperm cid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::string>& permsids);
    // channeldelperm cid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelDelPerm(std::int64_t cid, std::int64_t permid);
    // channeldelperm cid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelDelPerm(std::int64_t cid, const std::string& permsid);
    // clientpermlist cldbid=... [-permsid]; fills permsid with useSid, else permid; raises TTS3Error, TTimeoutError.
    virtual void ClientPermList(std::int64_t cldbid, bool useSid, TGenericPermListResponse& response);
    // clientaddperm cldbid=... permid=... permvalue=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                               const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permskip);
    // clientaddperm cldbid=... permsid=... permvalue=... permskip=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::string>& permsids,
                               const std::vector<std::int64_t>& permvalues, const std::vector<bool>& permskip);
    // clientaddperm cldbid=... permid=... permvalue=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip);
    // clientaddperm cldbid=... permsid=... permvalue=... permskip=...; raises TTS3Error, TTimeoutError.
    virtual void ClientAddPerm(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue, bool permskip);
    // clientdelperm cldbid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permids);
    // clientdelperm cldbid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::string>& permsids);
    // clientdelperm cldbid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientDelPerm(std::int64_t cldbid, std::int64_t permid);
    // clientdelperm cldbid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ClientDelPerm(std::int64_t cldbid, const std::string& permsid);
    // channelclientpermlist cid=... cldbid=... [-permsid]; fills permsid with useSid, else permid; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool useSid, TGenericPermListResponse& response);
    // channelclientaddperm cid=... cldbid=... permid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                                      const std::vector<std::int64_t>& permvalues);
    // channelclientaddperm cid=... cldbid=... permsid=... permvalue=...|...; raises std::invalid_argument, TTS3Error, TTimeoutError.
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids,
                                      const std::vector<std::int64_t>& permvalues);
    // channelclientaddperm cid=... cldbid=... permid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue);
    // channelclientaddperm cid=... cldbid=... permsid=... permvalue=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue);
    // channelclientdelperm cid=... cldbid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids);
    // channelclientdelperm cid=... cldbid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids);
    // channelclientdelperm cid=... cldbid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid);
    // channelclientdelperm cid=... cldbid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid);
    // permissionlist [-new]; leading group_id_end entries go to their own column; raises TTS3Error, TTimeoutError.
    virtual void PermissionList(bool isNew, TPermissionListResponse& response);
    // permidgetbyname permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void PermIdGetByName(const std::vector<std::string>& permsids, TPermIDGetByNameResponse& response);
    // permidgetbyname permsid=...; raises TTS3Error, TTimeoutError.
    virtual void PermIdGetByName(const std::string& permsid, TPermIDGetByNameResponse& response);
    // permoverview cid=... cldbid=... permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permids,
                              TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsids,
                              TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permid=...; raises TTS3Error, TTimeoutError.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permsid=...; raises TTS3Error, TTimeoutError.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, TPermOverviewResponse& response);
    // permoverview cid=... cldbid=... permid=0 (every permission); raises TTS3Error, TTimeoutError.
    virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response);
    // permget permid=...; raises TTS3Error, TTimeoutError.
    virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
    // permget permsid=...; raises TTS3Error, TTimeoutError.
    virtual void PermGet(const std::string& permsid, TPermGetResponse& response);
    // permfind permid=...|...; raises TTS3Error, TTimeoutError.
    virtual void PermFind(const std::vector<std::int64_t>& permids, TPermFindResponse& response);
    // permfind permsid=...|...; raises TTS3Error, TTimeoutError.
    virtual void PermFind(const std::vector<std::string>& permsids, TPermFindResponse& response);
    // permfind permid=...; raises TTS3Error, TTimeoutError.
    virtual void PermFind(std::int64_t permid, TPermFindResponse& response);
    // permfind permsid=...; raises TTS3Error, TTimeoutError.
    virtual void PermFind(const std::string& permsid, TPermFindResponse& response);
    // permreset; token gets the new administrator privilege key; raises TTS3Error, TTimeoutError.
    virtual void PermReset(std::string& token);

    // ---- Privilege keys, offline messages, complaints and bans ----
    // The Token* operations are the same commands under their newer names; they forward here.

    // privilegekeylist; raises TTS3Error, TTimeoutError.
    virtual void PrivilegeKeyList(TPrivelegeKeyListResponse& response);
    // privilegekeyadd tokentype=... tokenid1=... tokenid2=... [tokendescription=...] [tokencustomset=...]
    // (tokenid2=0 when tokentype is false); raises TTS3Error, TTimeoutError.
    virtual void PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                 const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    // privilegekeyadd tokentype=0 tokenid1=... tokenid2=0 [...]: a server-group key; raises TTS3Error, TTimeoutError.
    virtual void PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response);
    // privilegekeydelete token=...; raises TTS3Error, TTimeoutError.
    virtual void PrivilegeKeyDelete(const std::string& token);
    // privilegekeyuse token=...; raises TTS3Error, TTimeoutError.
    virtual void PrivilegeKeyUse(const std::string& token);
    // messagelist; raises TTS3Error, TTimeoutError.
    virtual void MessageList(TMessageListResponse& response);
    // messageadd cluid=... subject=... message=...; raises TTS3Error, TTimeoutError.
    virtual void MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message);
    // messagedel msgid=...; raises TTS3Error, TTimeoutError.
    virtual void MessageDel(std::int64_t msgid);
    // messageget msgid=...; raises TTS3Error, TTimeoutError.
    virtual void MessageGet(std::int64_t msgid, TMessageGetResponse& response);
    // messageupdateflag msgid=... flag=...; raises TTS3Error, TTimeoutError.
    virtual void MessageUpdateFlag(std::int64_t msgid, bool flag);
    // complainlist (every complaint); raises TTS3Error, TTimeoutError.
    virtual void ComplainList(TComplainListResponse& response);
    // complainlist [tcldbid=...] (only when tcldbid >= 0); raises TTS3Error, TTimeoutError.
    virtual void ComplainList(std::int64_t tcldbid, TComplainListResponse& response);
    // complainadd tcldbid=... message=...; raises TTS3Error, TTimeoutError.
    virtual void ComplainAdd(std::int64_t tcldbid, const std::string& message);
    // complaindelall tcldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ComplainDelAll(std::int64_t tcldbid);
    // complaindel tcldbid=... fcldbid=...; raises TTS3Error, TTimeoutError.
    virtual void ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid);
    // banclient clid=... time=... banreason=...; raises TTS3Error, TTimeoutError.
    virtual void BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason, TBanClientResponse& response);
    // banlist; raises TTS3Error, TTimeoutError.
    virtual void BanList(TBanListResponse& response);
    // banadd [ip=...] [name=...] [uid=...] time=... banreason=... (empty texts left out, banreason always
    // sent); banid receives the new ban's id; raises TTS3Error, TTimeoutError.
    virtual void BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                        const std::string& banreason, std::int64_t& banid);
    // bandel banid=...; raises TTS3Error, TTimeoutError.
    virtual void BanDel(std::int64_t banid);
    // bandelall; raises TTS3Error, TTimeoutError.
    virtual void BanDelAll();
    // privilegekeylist, as PrivilegeKeyList; raises TTS3Error, TTimeoutError.
    virtual void TokenList(TPrivelegeKeyListResponse& response);
    // privilegekeyadd ..., as the first PrivilegeKeyAdd; raises TTS3Error, TTimeoutError.
    virtual void TokenAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription,
                          const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
    // privilegekeyadd tokentype=0 ..., as the second PrivilegeKeyAdd; raises TTS3Error, TTimeoutError.
    virtual void TokenAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                          TPrivilegeKeyAddResponse& response);
    // privilegekeydelete token=...; raises TTS3Error, TTimeoutError.
    virtual void TokenDelete(const std::string& token);
    // privilegekeyuse token=...; raises TTS3Error, TTimeoutError.
    virtual void TokenUse(const std::string& token);

    // ---- Text messages, logs and snapshots ----

    // serversnapshotcreate; snapshot receives the data line exactly as sent (still escaped). With
    // longWait the reply may take FLongTimeout; afterwards the time limit is 5000 ms in every case.
    // Raises TTS3Error, TTimeoutError.
    virtual void ServerSnapshotCreate(bool longWait, std::string& snapshot);
    // "serversnapshotdeploy " and the snapshot text unchanged; time limit as ServerSnapshotCreate.
    // Raises std::invalid_argument (text holding LF or CR, nothing sent), TTS3Error, TTimeoutError.
    virtual void ServerSnapshotDeploy(const std::string& snapshot, bool longWait);
    // sendtextmessage targetmode=... target=... msg=...; raises TTS3Error, TTimeoutError.
    virtual void SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg);
    // logview limitcount=...; raises TTS3Error, TTimeoutError.
    virtual void LogView(std::uint16_t limitcount, TLogViewResponse& response);
    // logview limitcount=... [comparator=... timestamp=...] (both only when timestamp >= 0);
    // raises TTS3Error, TTimeoutError.
    virtual void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response);
    // logview lines=... reverse=... instance=... begin_pos=...; raises TTS3Error, TTimeoutError.
    virtual void LogView(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos, TLogView301Response& response);
    // logadd loglevel=... logmsg=...; raises TTS3Error, TTimeoutError.
    virtual void LogAdd(std::uint8_t loglevel, const std::string& logmsg);
    // gm msg=...; raises TTS3Error, TTimeoutError.
    virtual void Gm(const std::string& msg);

    // ---- File transfer ----
    // The session only negotiates transfers; moving the data over the returned port and key is
    // the caller's. An empty channel password is still sent as " cpw=".

    // ftinitupload clientftfid= name= cid= cpw= size= overwrite= resume=; raises TTS3Error, TTS3FtInitError, TTimeoutError.
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                              std::int64_t size, bool overwrite, bool resume, TFtInitResponse& response);
    // ftinitupload with an empty cpw; raises TTS3Error, TTS3FtInitError, TTimeoutError.
    virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size,
                              bool overwrite, bool resume, TFtInitResponse& response);
    // ftinitdownload clientftfid=... name=... cid=... cpw=... seekpos=...; raises TTS3Error, TTS3FtInitError, TTimeoutError.
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw,
                                std::int64_t seekpos, TFtInitResponse& response);
    // ftinitdownload with an empty cpw; raises TTS3Error, TTS3FtInitError, TTimeoutError.
    virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t seekpos,
                                TFtInitResponse& response);
    // ftlist; raises TTS3Error, TTimeoutError.
    virtual void FtList(TFtListResponse& response);
    // ftgetfilelist cid=... cpw=... path=...; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                               TFtGetFileListResponse& response);
    // ftgetfilelist with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response);
    // ftgetfileinfo cid= cpw= name=|cid=...; raises std::invalid_argument (cpws or names short), TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                               const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
    // ftgetfileinfo with empty cpws; raises std::invalid_argument (names shorter than cids), TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo cid=... cpw=... name=...|name=...; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo of several names with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
    // ftgetfileinfo cid=... cpw=... name=...; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                               TFtGetFileInfoResponse& response);
    // ftgetfileinfo of one name with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response);
    // ftstop serverftfid=... delete=...; raises TTS3Error, TTimeoutError.
    virtual void FtStop(std::int64_t serverftfid, bool deleteFile);
    // ftdeletefile cid=... cpw=... name=...|name=...; raises TTS3Error, TTimeoutError.
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names);
    // ftdeletefile of one name; raises TTS3Error, TTimeoutError.
    virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name);
    // ftdeletefile of several names with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names);
    // ftdeletefile of one name with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtDeleteFile(std::int64_t cid, const std::string& name);
    // ftcreatedir cid=... cpw=... dirname=...; raises TTS3Error, TTimeoutError.
    virtual void FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname);
    // ftrenamefile cid=... cpw=... oldname=... newname=...; raises TTS3Error, TTimeoutError.
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname, const std::string& newname);
    // ftrenamefile cid=... cpw=... tcid=... tcpw=... oldname=... newname=... (into another channel); raises TTS3Error, TTimeoutError.
    virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                              const std::string& oldname, const std::string& newname);
    // ftrenamefile with an empty cpw; raises TTS3Error, TTimeoutError.
    virtual void FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname);
    // ftrenamefile into another channel with empty cpw and tcpw; raises TTS3Error, TTimeoutError.
    virtual void FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname, const std::string& newname);

    // ---- Custom info, identity, plugins and client-query commands ----

    // customsearch ident=... pattern=...; raises TTS3Error, TTimeoutError.
    virtual void CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response);
    // custominfo cldbid=...; raises TTS3Error, TTimeoutError.
    virtual void CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response);
    // whoami; raises TTS3Error, TTimeoutError.
    virtual void WhoAmI(TWhoAmIResponse& response);
    // plugincmd name=... data=... targetmode=...; raises TTS3Error, TTimeoutError.
    virtual void PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode);
    // plugincmd name=... data=... targetmode=... target=...; raises TTS3Error, TTimeoutError.
    virtual void PluginCmd(const std::string& name, const std::string& data, std::int64_t target, std::uint8_t targetmode);
    // dummy_connectfailed; raises TTS3Error, TTimeoutError.
    virtual void DummyConnectFailed();
    // dummy_connectionlost; raises TTS3Error, TTimeoutError.
    virtual void DummyConnectionLost();
    // dummy_newip; raises TTS3Error, TTimeoutError.
    virtual void DummyNewIp();
    // connectioninfoautoupdate; raises TTS3Error, TTimeoutError.
    virtual void ConnectionInfoAutoUpdate();
    // setconnectioninfo; raises TTS3Error, TTimeoutError.
    virtual void SetConnectionInfo();
    // clientsitereport; raises TTS3Error, TTimeoutError.
    virtual void ClientSiteReport();
    // verifyserverpassword; raises TTS3Error, TTimeoutError.
    virtual void VerifyServerPassword();
    // verifychannelpassword; raises TTS3Error, TTimeoutError.
    virtual void VerifyChannelPassword();

protected:
    // A reply held for the operation that asked for it; gives it back once on every exit.
    class TReply
    {
    public:
        explicit TReply(TOstrumTS3& session)
            : FSession(&session)
            , FLine(session.DataLineView())
        {
        }
        TReply(TReply&& other) noexcept
            : FSession(other.FSession)
            , FLine(other.FLine)
            , FItems(std::move(other.FItems))
            , FRecord(std::move(other.FRecord))
            , FNextField(other.FNextField)
            , FCursor(other.FCursor)
        {
            other.FSession = nullptr;
        }
        TReply(const TReply&) = delete;
        TReply& operator=(const TReply&) = delete;
        TReply& operator=(TReply&&) = delete;
        ~TReply();

        // CheckError, for the operations that read before they check.
        void Check();
        std::string_view DataLine() const noexcept { return FLine; }
        // One value of the data line read as a single record, converted by the type of out;
        // keys asked for in the order the reply has them are found without an index.
        template <class T> void Get(std::string_view key, T& out) const
        {
            if (!FRecord && FCursor.Read(FLine, key, out)) [[likely]]
                return;
            GetFromRecord(key, out);
        }
        // The data line split into its "|"-joined items.
        const TReplyItems& Items() const;
        const TReplyItems& Record() const;

    private:
        // Get once the cursor has lost the record's order. Out of line, so that a command's
        // reads lie together and take about half the code they took with this inlined.
        template <class T> [[gnu::noinline]] void GetFromRecord(std::string_view key, T& out) const
        {
            if (!FRecord)
                FNextField = FCursor.Taken();
            Record().GetInOrder(0, key, FNextField, out);
        }

        TOstrumTS3* FSession;
        std::string_view FLine; // the data line, held by the session until the reply is released
        mutable std::optional<TReplyItems> FItems;
        mutable std::unique_ptr<TReplyItems> FRecord; // the session's spare while this reply is held
        mutable std::uint32_t FNextField = 0;         // the record's field after the one read last
        mutable TRecordCursor FCursor;                // reads the record until a key is not where it looked
    };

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
    void WriteCommand(const std::string& command, bool appendLineEnd);

    std::unique_ptr<ITransport> FClient;
    std::string FReplyText;               // raw bytes of the reply being collected
    std::vector<std::string> FReplyLines; // the last complete reply, error line last
    std::string FCommandWord;             // first word of the last command sent
    std::atomic<bool> FBusy {false};
    std::unique_ptr<TTrafficLog> FLogStream;
    std::string FInput; // bytes read past the end of the last reply
    int FReadTimeout = 5000;
    std::vector<char> FChunk = std::vector<char>(std::size_t{256} * 1024); // one read from the connection

private:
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
};

} // namespace OstrumTS3
