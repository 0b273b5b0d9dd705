/*
 * Queries, edits and manages temporary passwords for a virtual server by sending one text command
 * and, where an answer is wanted, copying its values into the caller's record. The ServerInfo
 * overloads all send the same command; the type of the response decides which groups of fields are
 * read. Fields common to them go through one plain function, while the antiflood groups are chosen
 * at compile time from the record's base classes. The tables pair each key with a member, and
 * ReadFields turns them into direct lookups on the reply. The commands that add, delete or edit
 * only send their parameters and read nothing back.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

#include <type_traits>

namespace OstrumTS3 {

namespace {

// The array needs static storage and a constexpr value, because ReadFields takes it by reference
// as a template argument and picks each conversion while compiling. A member whose type is not
// among the alternatives of TFieldKey does not compile, but a misspelled key does: it is looked up
// like the others and leaves its member with the not-found value. New entries belong where the
// server sends their key, since the lookups run in table order.
constexpr TFieldKey<TServerInfoFields> kServerInfoFields[] = {
    {"virtualserver_unique_identifier", &TServerInfoFields::virtualserver_unique_identifier},
    {"virtualserver_name", &TServerInfoFields::virtualserver_name},
    {"virtualserver_welcomemessage", &TServerInfoFields::virtualserver_welcomemessage},
    {"virtualserver_platform", &TServerInfoFields::virtualserver_platform},
    {"virtualserver_version", &TServerInfoFields::virtualserver_version},
    {"virtualserver_maxclients", &TServerInfoFields::virtualserver_maxclients},
    {"virtualserver_password", &TServerInfoFields::virtualserver_password},
    {"virtualserver_clientsonline", &TServerInfoFields::virtualserver_clientsonline},
    {"virtualserver_channelsonline", &TServerInfoFields::virtualserver_channelsonline},
    {"virtualserver_created", &TServerInfoFields::virtualserver_created},
    {"virtualserver_uptime", &TServerInfoFields::virtualserver_uptime},
    {"virtualserver_codec_encryption_mode", &TServerInfoFields::virtualserver_codec_encryption_mode},
    {"virtualserver_hostmessage", &TServerInfoFields::virtualserver_hostmessage},
    {"virtualserver_hostmessage_mode", &TServerInfoFields::virtualserver_hostmessage_mode},
    {"virtualserver_filebase", &TServerInfoFields::virtualserver_filebase},
    {"virtualserver_default_server_group", &TServerInfoFields::virtualserver_default_server_group},
    {"virtualserver_default_channel_group", &TServerInfoFields::virtualserver_default_channel_group},
    {"virtualserver_flag_password", &TServerInfoFields::virtualserver_flag_password},
    {"virtualserver_default_channel_admin_group", &TServerInfoFields::virtualserver_default_channel_admin_group},
    {"virtualserver_max_download_total_bandwidth", &TServerInfoFields::virtualserver_max_download_total_bandwidth},
    {"virtualserver_max_upload_total_bandwidth", &TServerInfoFields::virtualserver_max_upload_total_bandwidth},
    {"virtualserver_hostbanner_url", &TServerInfoFields::virtualserver_hostbanner_url},
    {"virtualserver_hostbanner_gfx_url", &TServerInfoFields::virtualserver_hostbanner_gfx_url},
    {"virtualserver_hostbanner_gfx_interval", &TServerInfoFields::virtualserver_hostbanner_gfx_interval},
    {"virtualserver_complain_autoban_count", &TServerInfoFields::virtualserver_complain_autoban_count},
    {"virtualserver_complain_autoban_time", &TServerInfoFields::virtualserver_complain_autoban_time},
    {"virtualserver_complain_remove_time", &TServerInfoFields::virtualserver_complain_remove_time},
    {"virtualserver_min_clients_in_channel_before_forced_silence",
     &TServerInfoFields::virtualserver_min_clients_in_channel_before_forced_silence},
    {"virtualserver_priority_speaker_dimm_modificator", &TServerInfoFields::virtualserver_priority_speaker_dimm_modificator},
    {"virtualserver_id", &TServerInfoFields::virtualserver_id},
    {"virtualserver_antiflood_points_tick_reduce", &TServerInfoFields::virtualserver_antiflood_points_tick_reduce},
    {"virtualserver_client_connections", &TServerInfoFields::virtualserver_client_connections},
    {"virtualserver_query_client_connections", &TServerInfoFields::virtualserver_query_client_connections},
    {"virtualserver_hostbutton_tooltip", &TServerInfoFields::virtualserver_hostbutton_tooltip},
    {"virtualserver_hostbutton_url", &TServerInfoFields::virtualserver_hostbutton_url},
    {"virtualserver_hostbutton_gfx_url", &TServerInfoFields::virtualserver_hostbutton_gfx_url},
    {"virtualserver_queryclientsonline", &TServerInfoFields::virtualserver_queryclientsonline},
    {"virtualserver_download_quota", &TServerInfoFields::virtualserver_download_quota},
    {"virtualserver_upload_quota", &TServerInfoFields::virtualserver_upload_quota},
    {"virtualserver_month_bytes_downloaded", &TServerInfoFields::virtualserver_month_bytes_downloaded},
    {"virtualserver_month_bytes_uploaded", &TServerInfoFields::virtualserver_month_bytes_uploaded},
    {"virtualserver_total_bytes_downloaded", &TServerInfoFields::virtualserver_total_bytes_downloaded},
    {"virtualserver_total_bytes_uploaded", &TServerInfoFields::virtualserver_total_bytes_uploaded},
    {"virtualserver_port", &TServerInfoFields::virtualserver_port},
    {"virtualserver_autostart", &TServerInfoFields::virtualserver_autostart},
    {"virtualserver_machine_id", &TServerInfoFields::virtualserver_machine_id},
    {"virtualserver_needed_identity_security_level", &TServerInfoFields::virtualserver_needed_identity_security_level},
    {"virtualserver_log_client", &TServerInfoFields::virtualserver_log_client},
    {"virtualserver_log_query", &TServerInfoFields::virtualserver_log_query},
    {"virtualserver_log_channel", &TServerInfoFields::virtualserver_log_channel},
    {"virtualserver_log_permissions", &TServerInfoFields::virtualserver_log_permissions},
    {"virtualserver_log_server", &TServerInfoFields::virtualserver_log_server},
    {"virtualserver_log_filetransfer", &TServerInfoFields::virtualserver_log_filetransfer},
    {"virtualserver_min_client_version", &TServerInfoFields::virtualserver_min_client_version},
    {"virtualserver_name_phonetic", &TServerInfoFields::virtualserver_name_phonetic},
    {"virtualserver_icon_id", &TServerInfoFields::virtualserver_icon_id},
    {"virtualserver_reserved_slots", &TServerInfoFields::virtualserver_reserved_slots},
    {"virtualserver_total_packetloss_speech", &TServerInfoFields::virtualserver_total_packetloss_speech},
    {"virtualserver_total_packetloss_keepalive", &TServerInfoFields::virtualserver_total_packetloss_keepalive},
    {"virtualserver_total_packetloss_control", &TServerInfoFields::virtualserver_total_packetloss_control},
    {"virtualserver_total_packetloss_total", &TServerInfoFields::virtualserver_total_packetloss_total},
    {"virtualserver_total_ping", &TServerInfoFields::virtualserver_total_ping},
    {"virtualserver_ip", &TServerInfoFields::virtualserver_ip},
    {"virtualserver_weblist_enabled", &TServerInfoFields::virtualserver_weblist_enabled},
    {"virtualserver_ask_for_privilegekey", &TServerInfoFields::virtualserver_ask_for_privilegekey},
    {"virtualserver_hostbanner_mode", &TServerInfoFields::virtualserver_hostbanner_mode},
    {"virtualserver_status", &TServerInfoFields::virtualserver_status},
};

// The counters per packet kind, which serverinfo alone reports (between the file transfer
// totals and the connection totals).
constexpr TFieldKey<TServerInfoFields> kPacketKindFields[] = {
    {"connection_packets_sent_speech", &TServerInfoFields::connection_packets_sent_speech},
    {"connection_bytes_sent_speech", &TServerInfoFields::connection_bytes_sent_speech},
    {"connection_packets_received_speech", &TServerInfoFields::connection_packets_received_speech},
    {"connection_bytes_received_speech", &TServerInfoFields::connection_bytes_received_speech},
    {"connection_packets_sent_keepalive", &TServerInfoFields::connection_packets_sent_keepalive},
    {"connection_bytes_sent_keepalive", &TServerInfoFields::connection_bytes_sent_keepalive},
    {"connection_packets_received_keepalive", &TServerInfoFields::connection_packets_received_keepalive},
    {"connection_bytes_received_keepalive", &TServerInfoFields::connection_bytes_received_keepalive},
    {"connection_packets_sent_control", &TServerInfoFields::connection_packets_sent_control},
    {"connection_bytes_sent_control", &TServerInfoFields::connection_bytes_sent_control},
    {"connection_packets_received_control", &TServerInfoFields::connection_packets_received_control},
    {"connection_bytes_received_control", &TServerInfoFields::connection_bytes_received_control},
};

// The member pointers belong to the group's own struct, not to a response type, so this one table
// serves any record derived from that struct.
constexpr TFieldKey<TServerInfoAntifloodBanFields> kAntifloodBanFields[] = {
    {"virtualserver_antiflood_points_needed_warning",
     &TServerInfoAntifloodBanFields::virtualserver_antiflood_points_needed_warning},
    {"virtualserver_antiflood_points_needed_kick", &TServerInfoAntifloodBanFields::virtualserver_antiflood_points_needed_kick},
    {"virtualserver_antiflood_points_needed_ban", &TServerInfoAntifloodBanFields::virtualserver_antiflood_points_needed_ban},
    {"virtualserver_antiflood_ban_time", &TServerInfoAntifloodBanFields::virtualserver_antiflood_ban_time},
};

// Kept apart from the table above so that a record can take either group without the other.
constexpr TFieldKey<TServerInfoAntifloodIpBanFields> kAntifloodIpBanFields[] = {
    {"virtualserver_antiflood_points_needed_command_stop",
     &TServerInfoAntifloodIpBanFields::virtualserver_antiflood_points_needed_command_stop},
    {"virtualserver_antiflood_points_needed_ip_ban",
     &TServerInfoAntifloodIpBanFields::virtualserver_antiflood_points_needed_ip_ban},
};

// These keys differ from those of the previous table only in their endings: command_stop and
// ip_ban there, command_block and ip_block here. Each table has to stay with its own struct, as
// ReadServerInfo picks the table by the struct.
constexpr TFieldKey<TServerInfoAntifloodIpBlockFields> kAntifloodIpBlockFields[] = {
    {"virtualserver_antiflood_points_needed_command_block",
     &TServerInfoAntifloodIpBlockFields::virtualserver_antiflood_points_needed_command_block},
    {"virtualserver_antiflood_points_needed_ip_block",
     &TServerInfoAntifloodIpBlockFields::virtualserver_antiflood_points_needed_ip_block},
};

// The fields all four records share, read by one function rather than once in each record's.
void ReadServerInfoFields(const TReply& reply, TServerInfoFields& response)
{
    // The calls below follow the order of the groups in the reply, which lets the lookups move
    // forward through it; swapping them would give up the benefit of ordered tables.
    ReadFields<kServerInfoFields>(reply, response);
    ReadFields<kFileTransferBandwidthFields<TServerInfoFields>>(reply, response);
    ReadFields<kFileTransferTotalsFields<TServerInfoFields>>(reply, response);
    // This group is why ReadConnectionTotals is not used here: that function reads its three
    // groups back to back and leaves no place for the 12 packet kind counters before the totals.
    ReadFields<kPacketKindFields>(reply, response);
    ReadFields<kConnectionTotalsFields<TServerInfoFields>>(reply, response);
}

// The fields a ServerInfo record holds, found by the groups it is made of; keys outside the
// record are never read.
template <class TRecord> void ReadServerInfo(const TReply& reply, TRecord& response)
{
    // The record converts to its TServerInfoFields base here, so the long tables are compiled for
    // that one type. The tests below still need the full type, which is why this function stays a
    // template.
    ReadServerInfoFields(reply, response);
    // The test has to be if constexpr: with a plain if, the call would also be compiled for
    // records without this base, and applying the table's member pointers to them would be an
    // error.
    if constexpr (std::is_base_of_v<TServerInfoAntifloodBanFields, TRecord>)
        ReadFields<kAntifloodBanFields>(reply, response);
    // The three tests are independent rather than an else chain, so a record may combine groups.
    // One that derives from this struct and the one above, but not from the one below, gets 4 + 2
    // = 6 antiflood fields on top of the common ones.
    if constexpr (std::is_base_of_v<TServerInfoAntifloodIpBanFields, TRecord>)
        ReadFields<kAntifloodIpBanFields>(reply, response);
    if constexpr (std::is_base_of_v<TServerInfoAntifloodIpBlockFields, TRecord>)
        ReadFields<kAntifloodIpBlockFields>(reply, response);
}

} // namespace

void TOstrumTS3::ServerInfo(TServerInfoResponse& response)
{
    // The response is first written after Execute has returned, so an exception thrown there
    // leaves the caller's record as it was.
    const auto reply = Execute(TCommand("serverinfo"));
    ReadServerInfo(reply, response);
    // This key is in none of the tables and its member is named on this response directly, so the
    // overloads below do not read it.
    reply.Get("virtualserver_channel_temp_delete_delay_default", response.virtualserver_channel_temp_delete_delay_default);
}

void TOstrumTS3::ServerInfo(TServerInfoBanResponse& response)
{
    const auto reply = Execute(TCommand("serverinfo"));
    // TRecord is deduced from the declared type of the response. Passing it on as a reference to a
    // base would still compile, but the base class tests would then see only that base and could
    // skip groups the record holds.
    ReadServerInfo(reply, response);
}

void TOstrumTS3::ServerInfo(TServerInfoIpBanResponse& response)
{
    const auto reply = Execute(TCommand("serverinfo"));
    ReadServerInfo(reply, response);
}

void TOstrumTS3::ServerInfo(TServerInfoIpBlockResponse& response)
{
    const auto reply = Execute(TCommand("serverinfo"));
    ReadServerInfo(reply, response);
}

void TOstrumTS3::ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response)
{
    const auto reply = Execute(TCommand("serverrequestconnectioninfo"));
    // Fills 12 counters: 2 for file transfer bandwidth, 2 for file transfer totals and 8 for the
    // connection totals. The tables are templates on the record, so they are instantiated here for
    // this response and need no base shared with the ServerInfo records.
    ReadConnectionTotals(reply, response);
    // The remaining values are read singly through the same reply.Get that the tables end in, so
    // the member's type picks the conversion here as well.
    reply.Get("connection_connected_time", response.connection_connected_time);
    reply.Get("connection_packetloss_total", response.connection_packetloss_total);
    reply.Get("connection_ping", response.connection_ping);
}

void TOstrumTS3::ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration, std::int64_t tcid,
                                       const std::string& tcpw)
{
    TCommand command("servertemppasswordadd");
    // These four are added on every call, whatever their values: an empty desc or a tcid of 0 is
    // still passed on.
    command.Param("pw", pw).Param("desc", desc).Param("duration", duration).Param("tcid", tcid);
    // An empty tcpw means that no channel password is given, and the key is left out altogether.
    // With tcid 5 and tcpw "abc" the command gets five parameters, with an empty tcpw four. The
    // command is a named variable so that this one can be added before it is sent.
    if (!tcpw.empty())
        command.Param("tcpw", tcpw);
    Execute(command);
}

// The password text is the only parameter, so it alone tells the server which entry to remove.
void TOstrumTS3::ServerTempPasswordDel(const std::string& pw) { Execute(TCommand("servertemppassworddel").Param("pw", pw)); }

void TOstrumTS3::ServerTempPasswordList(TServerTempPasswordListResponse& response)
{
    // The reply is kept in a local for the whole function, so that whatever Items refers to inside
    // it stays alive during the reads below.
    const auto reply = Execute(TCommand("servertemppasswordlist"));
    const auto& items = reply.Items();
    // The response is filled key by key, not entry by entry: each call hands over one key together
    // with the member that takes its values.
    items.Get("nickname", response.nickname);
    items.Get("uid", response.uid);
    items.Get("desc", response.desc);
    items.Get("pw_clear", response.pw_clear);
    items.Get("start", response.start);
    items.Get("end", response.end);
    items.Get("tcid", response.tcid);
}

// The key is passed on as given, so the caller supplies the server's full property name, such as
// virtualserver_name.
void TOstrumTS3::ServerEdit(const std::string& key, const std::string& value) { SendSimpleCommand("serveredit", key, value); }

// Takes several properties in one call, where the overload above takes a single pair. Matching
// keys to values, their lengths included, is left to SendCommandWithParams.
void TOstrumTS3::ServerEdit(const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    SendCommandWithParams("serveredit", keys, values);
}

} // namespace OstrumTS3
