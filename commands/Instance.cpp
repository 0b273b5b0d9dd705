/*
 * Covers login and logout, version and host data, instance settings, and selecting, listing,
 * creating, starting and stopping virtual servers. Replies made of one record are read through
 * tables that pair a key with a record member, list replies column by column through Items().
 * Methods that read a reply let Execute finish first, except Version, which reads before its
 * check. Quit is the one method here that swallows failures.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {

// An entry ties a reply key to the member that receives its value. The table is given to
// ReadFields as a template argument, so it has to stay a constant with static storage. A new field
// needs a line here and a member in the record, but no change in Version itself.
constexpr TFieldKey<TVersionResponse> kVersionFields[] = {
    {"version", &TVersionResponse::version},
    {"build", &TVersionResponse::build},
    {"platform", &TVersionResponse::platform},
};

// hostinfo's own fields; its connection counters follow them in the reply.
constexpr TFieldKey<THostInfoResponse> kHostInfoFields[] = {
    {"instance_uptime", &THostInfoResponse::instance_uptime},
    {"host_timestamp_utc", &THostInfoResponse::host_timestamp_utc},
    {"virtualservers_running_total", &THostInfoResponse::virtualservers_running_total},
    {"virtualservers_total_maxclients", &THostInfoResponse::virtualservers_total_maxclients},
    {"virtualservers_total_clients_online", &THostInfoResponse::virtualservers_total_clients_online},
    {"virtualservers_total_channels_online", &THostInfoResponse::virtualservers_total_channels_online},
};

constexpr TFieldKey<TInstanceInfoResponse> kInstanceInfoFields[] = {
    {"serverinstance_database_version", &TInstanceInfoResponse::serverinstance_database_version},
    {"serverinstance_filetransfer_port", &TInstanceInfoResponse::serverinstance_filetransfer_port},
    {"serverinstance_max_download_total_bandwidth", &TInstanceInfoResponse::serverinstance_max_download_total_bandwidth},
    {"serverinstance_max_upload_total_bandwidth", &TInstanceInfoResponse::serverinstance_max_upload_total_bandwidth},
    {"serverinstance_guest_serverquery_group", &TInstanceInfoResponse::serverinstance_guest_serverquery_group},
    {"serverinstance_serverquery_flood_commands", &TInstanceInfoResponse::serverinstance_serverquery_flood_commands},
    {"serverinstance_serverquery_flood_time", &TInstanceInfoResponse::serverinstance_serverquery_flood_time},
    {"serverinstance_serverquery_ban_time", &TInstanceInfoResponse::serverinstance_serverquery_ban_time},
    {"serverinstance_template_serveradmin_group", &TInstanceInfoResponse::serverinstance_template_serveradmin_group},
    {"serverinstance_template_serverdefault_group", &TInstanceInfoResponse::serverinstance_template_serverdefault_group},
    {"serverinstance_template_channeladmin_group", &TInstanceInfoResponse::serverinstance_template_channeladmin_group},
    {"serverinstance_template_channeldefault_group", &TInstanceInfoResponse::serverinstance_template_channeldefault_group},
    {"serverinstance_permissions_version", &TInstanceInfoResponse::serverinstance_permissions_version},
    {"serverinstance_pending_connections_per_ip", &TInstanceInfoResponse::serverinstance_pending_connections_per_ip},
};

} // namespace

// The try block spans the Connected test as well as the send, so no exception from either call
// leaves Quit. On a session that is not connected nothing is sent.
void TOstrumTS3::Quit()
{
    // The connection is about to end anyway: a failure to say goodbye is of no use to the caller.
    try {
        if (!FClient->Connected())
            return;
        SendCommand("quit", false, true);
    } catch (...) {
    }
}

void TOstrumTS3::Login(const std::string& client_login_name, const std::string& client_login_password)
{
    Execute(
        TCommand("login").Param("client_login_name", client_login_name).Param("client_login_password", client_login_password));
}

void TOstrumTS3::Logout() { Execute(TCommand("logout")); }

void TOstrumTS3::Version(TVersionResponse& response)
{
    // Read before the check, so that a refused command still leaves what the reply held.
    auto reply = Exchange(TCommand("version"));
    // Exchange stands in for Execute to keep the two steps apart: if Check came first and threw,
    // response would miss the fields that the reply did carry.
    ReadFields<kVersionFields>(reply, response);
    reply.Check();
}

void TOstrumTS3::HostInfo(THostInfoResponse& response)
{
    const auto reply = Execute(TCommand("hostinfo"));
    ReadFields<kHostInfoFields>(reply, response);
    // A second pass over the same reply: the connection counters are not in kHostInfoFields, so
    // without this call they would not be filled.
    ReadConnectionTotals(reply, response);
}

void TOstrumTS3::InstanceInfo(TInstanceInfoResponse& response)
{
    const auto reply = Execute(TCommand("instanceinfo"));
    ReadFields<kInstanceInfoFields>(reply, response);
}

void TOstrumTS3::InstanceEdit(const std::string& key, const std::string& value) { SendSimpleCommand("instanceedit", key, value); }

void TOstrumTS3::InstanceEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    // Entry i of keys belongs to entry i of values. Both lists go on unchanged, so unequal lengths
    // are a matter for SendCommandWithParams.
    SendCommandWithParams("instanceedit", keys, values);
}

void TOstrumTS3::BindingList(TBindingListResponse& response)
{
    const auto reply = Execute(TCommand("bindinglist"));
    reply.Items().Get("ip", response.ip);
}

void TOstrumTS3::Use(std::int64_t sid, bool isVirtual)
{
    Execute(TCommand("use").Param("sid", sid).Option("virtual", isVirtual));
}

// The TPort type keeps a port from being taken for a server id. A plain integer, as in Use(9987,
// false), selects the sid overload, since a built-in integer conversion ranks above one to a
// class; the caller has to wrap a port explicitly.
void TOstrumTS3::Use(TPort port, bool isVirtual)
{
    Execute(TCommand("use").Param("port", port.value).Option("virtual", isVirtual));
}

void TOstrumTS3::ServerList(bool uid, bool all, bool shortList, bool onlyOffline, TServerListResponse& response)
{
    const auto reply = Execute(TCommand("serverlist")
                                   .Option("uid", uid)
                                   .Option("all", all)
                                   .Option("short", shortList)
                                   .Option("onlyoffline", onlyOffline));
    const auto& items = reply.Items();
    items.Get("virtualserver_id", response.virtualserver_id);
    items.Get("virtualserver_port", response.virtualserver_port);
    items.Get("virtualserver_status", response.virtualserver_status);
    // A short list stops after id, port and status. The remaining columns keep their old contents,
    // so on a reused response their lengths may not match virtualserver_id; this holds for the
    // unique identifiers too, even with uid set.
    if (shortList)
        return;
    items.Get("virtualserver_clientsonline", response.virtualserver_clientsonline);
    items.Get("virtualserver_queryclientsonline", response.virtualserver_queryclientsonline);
    items.Get("virtualserver_maxclients", response.virtualserver_maxclients);
    items.Get("virtualserver_uptime", response.virtualserver_uptime);
    items.Get("virtualserver_name", response.virtualserver_name);
    items.Get("virtualserver_autostart", response.virtualserver_autostart);
    items.Get("virtualserver_machine_id", response.virtualserver_machine_id);
    if (uid)
        items.Get("virtualserver_unique_identifier", response.virtualserver_unique_identifier);
}

void TOstrumTS3::ServerIdGetByPort(std::int32_t virtualserver_port, TServerIDGetByPortResponse& response)
{
    const auto reply = Execute(TCommand("serveridgetbyport").Param("virtualserver_port", virtualserver_port));
    reply.Items().Get("server_id", response.server_id);
}

void TOstrumTS3::ServerDelete(std::int32_t sid) { Execute(TCommand("serverdelete").Param("sid", sid)); }

void TOstrumTS3::ServerCreate(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                              TServerCreateResponse& response)
{
    // Checked like every command: a refused create must not look like a created server.
    const auto reply = Execute(TCommand("servercreate").Params(keys, values));
    // Until this point response is untouched, so an exception from Execute leaves the caller's
    // sid, port and token as they were.
    reply.Get("sid", response.sid);
    reply.Get("virtualserver_port", response.virtualserver_port);
    reply.Get("token", response.token);
}

void TOstrumTS3::ServerStart(std::int32_t sid) { Execute(TCommand("serverstart").Param("sid", sid)); }

void TOstrumTS3::ServerStop(std::int32_t sid) { Execute(TCommand("serverstop").Param("sid", sid)); }

// Takes no sid, unlike ServerStop: the command is aimed at the server process as a whole.
void TOstrumTS3::ServerProcessStop() { Execute(TCommand("serverprocessstop")); }

} // namespace OstrumTS3
