// The response records of the whole command catalogue. List replies are held as parallel
// columns: one std::vector per field, element i of every column belonging to item i.
// Records are filled in place; columns of options the caller did not ask for keep what they held.
// Rows.h walks the columns row by row.
#pragma once

#include "OstrumTS3/Rows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace OstrumTS3 {

// The columns of every permission-list reply; exactly one of permid and permsid is filled.
struct TGenericPermListResponse
{
    std::vector<std::int64_t> permid;
    std::vector<std::string> permsid;
    std::vector<std::int64_t> permvalue;
    std::vector<bool> permnegated;
    std::vector<bool> permskip;
};

// ---- Login, instance and server selection ----

// Reply of "version".
struct TVersionResponse
{
    std::string version;
    std::int64_t build {};
    std::string platform;
};

// Reply of "hostinfo".
struct THostInfoResponse
{
    std::int64_t instance_uptime {};
    std::int64_t host_timestamp_utc {};
    std::int64_t virtualservers_running_total {};
    std::int64_t virtualservers_total_maxclients {};
    std::int64_t virtualservers_total_clients_online {};
    std::int64_t virtualservers_total_channels_online {};
    std::int64_t connection_filetransfer_bandwidth_sent {};
    std::int64_t connection_filetransfer_bandwidth_received {};
    std::int64_t connection_filetransfer_bytes_sent_total {};
    std::int64_t connection_filetransfer_bytes_received_total {};
    std::int64_t connection_packets_sent_total {};
    std::int64_t connection_bytes_sent_total {};
    std::int64_t connection_packets_received_total {};
    std::int64_t connection_bytes_received_total {};
    std::int64_t connection_bandwidth_sent_last_second_total {};
    std::int64_t connection_bandwidth_sent_last_minute_total {};
    std::int64_t connection_bandwidth_received_last_second_total {};
    std::int64_t connection_bandwidth_received_last_minute_total {};
};

// Reply of "instanceinfo". The two bandwidth limits are unsigned: servers send
// 18446744073709551615 for "unlimited", which a signed read would turn into 0.
struct TInstanceInfoResponse
{
    std::int64_t serverinstance_database_version {};
    std::int64_t serverinstance_filetransfer_port {};
    std::uint64_t serverinstance_max_download_total_bandwidth {};
    std::uint64_t serverinstance_max_upload_total_bandwidth {};
    std::int64_t serverinstance_guest_serverquery_group {};
    std::int64_t serverinstance_serverquery_flood_commands {};
    std::int64_t serverinstance_serverquery_flood_time {};
    std::int64_t serverinstance_serverquery_ban_time {};
    std::int64_t serverinstance_template_serveradmin_group {};
    std::int64_t serverinstance_template_serverdefault_group {};
    std::int64_t serverinstance_template_channeladmin_group {};
    std::int64_t serverinstance_template_channeldefault_group {};
    std::int64_t serverinstance_permissions_version {};
    std::int64_t serverinstance_pending_connections_per_ip {};
};

// Reply of "bindinglist".
struct TBindingListResponse
{
    std::vector<std::string> ip;
};

// Reply of "serverlist". Columns 4 to 10 are filled only without -short, the unique
// identifier only with -uid and without -short.
struct TServerListResponse
{
    std::vector<std::int64_t> virtualserver_id;
    std::vector<std::int64_t> virtualserver_port;
    std::vector<std::string> virtualserver_status;
    std::vector<std::int64_t> virtualserver_clientsonline;
    std::vector<std::int64_t> virtualserver_queryclientsonline;
    std::vector<std::int64_t> virtualserver_maxclients;
    std::vector<std::int64_t> virtualserver_uptime;
    std::vector<std::string> virtualserver_name;
    std::vector<bool> virtualserver_autostart;
    std::vector<std::string> virtualserver_machine_id;
    std::vector<std::string> virtualserver_unique_identifier;
};

// Reply of "serveridgetbyport"; the id is kept as the server sent it.
struct TServerIDGetByPortResponse
{
    std::vector<std::string> server_id;
};

// Reply of "servercreate".
struct TServerCreateResponse
{
    std::int32_t sid {};
    std::int32_t virtualserver_port {};
    std::string token;
};

// ---- Virtual server information and settings ----

// The serverinfo fields that all four TServerInfo records hold, declared once: the records
// differ only in their antiflood keys (the groups below) and in the channel delete delay.
struct TServerInfoFields
{
    std::string virtualserver_unique_identifier;
    std::string virtualserver_name;
    std::string virtualserver_welcomemessage;
    std::string virtualserver_platform;
    std::string virtualserver_version;
    std::int64_t virtualserver_maxclients {};
    std::string virtualserver_password;
    std::int64_t virtualserver_clientsonline {};
    std::int64_t virtualserver_channelsonline {};
    std::int64_t virtualserver_created {};
    std::int64_t virtualserver_uptime {};
    std::int64_t virtualserver_codec_encryption_mode {};
    std::string virtualserver_hostmessage;
    std::int64_t virtualserver_hostmessage_mode {};
    std::string virtualserver_filebase;
    std::int64_t virtualserver_default_server_group {};
    std::int64_t virtualserver_default_channel_group {};
    std::int64_t virtualserver_flag_password {};
    std::int64_t virtualserver_default_channel_admin_group {};
    std::uint64_t virtualserver_max_download_total_bandwidth {};
    std::uint64_t virtualserver_max_upload_total_bandwidth {};
    std::string virtualserver_hostbanner_url;
    std::string virtualserver_hostbanner_gfx_url;
    std::int64_t virtualserver_hostbanner_gfx_interval {};
    std::int64_t virtualserver_complain_autoban_count {};
    std::int64_t virtualserver_complain_autoban_time {};
    std::int64_t virtualserver_complain_remove_time {};
    std::int64_t virtualserver_min_clients_in_channel_before_forced_silence {};
    double virtualserver_priority_speaker_dimm_modificator {};
    std::int64_t virtualserver_id {};
    std::int64_t virtualserver_antiflood_points_tick_reduce {};
    std::int64_t virtualserver_client_connections {};
    std::int64_t virtualserver_query_client_connections {};
    std::string virtualserver_hostbutton_tooltip;
    std::string virtualserver_hostbutton_url;
    std::string virtualserver_hostbutton_gfx_url;
    std::int64_t virtualserver_queryclientsonline {};
    std::uint64_t virtualserver_download_quota {};
    std::uint64_t virtualserver_upload_quota {};
    std::int64_t virtualserver_month_bytes_downloaded {};
    std::int64_t virtualserver_month_bytes_uploaded {};
    std::int64_t virtualserver_total_bytes_downloaded {};
    std::int64_t virtualserver_total_bytes_uploaded {};
    std::int64_t virtualserver_port {};
    bool virtualserver_autostart {};
    std::string virtualserver_machine_id;
    std::int64_t virtualserver_needed_identity_security_level {};
    std::int64_t virtualserver_log_client {};
    std::int64_t virtualserver_log_query {};
    std::int64_t virtualserver_log_channel {};
    std::int64_t virtualserver_log_permissions {};
    std::int64_t virtualserver_log_server {};
    std::int64_t virtualserver_log_filetransfer {};
    std::int64_t virtualserver_min_client_version {};
    std::string virtualserver_name_phonetic;
    std::int64_t virtualserver_icon_id {};
    std::int64_t virtualserver_reserved_slots {};
    double virtualserver_total_packetloss_speech {};
    double virtualserver_total_packetloss_keepalive {};
    double virtualserver_total_packetloss_control {};
    double virtualserver_total_packetloss_total {};
    double virtualserver_total_ping {};
    std::string virtualserver_ip;
    bool virtualserver_weblist_enabled {};
    bool virtualserver_ask_for_privilegekey {};
    std::int64_t virtualserver_hostbanner_mode {};
    std::string virtualserver_status;
    std::int64_t connection_filetransfer_bandwidth_sent {};
    std::int64_t connection_filetransfer_bandwidth_received {};
    std::int64_t connection_filetransfer_bytes_sent_total {};
    std::int64_t connection_filetransfer_bytes_received_total {};
    std::int64_t connection_packets_sent_speech {};
    std::int64_t connection_bytes_sent_speech {};
    std::int64_t connection_packets_received_speech {};
    std::int64_t connection_bytes_received_speech {};
    std::int64_t connection_packets_sent_keepalive {};
    std::int64_t connection_bytes_sent_keepalive {};
    std::int64_t connection_packets_received_keepalive {};
    std::int64_t connection_bytes_received_keepalive {};
    std::int64_t connection_packets_sent_control {};
    std::int64_t connection_bytes_sent_control {};
    std::int64_t connection_packets_received_control {};
    std::int64_t connection_bytes_received_control {};
    std::int64_t connection_packets_sent_total {};
    std::int64_t connection_bytes_sent_total {};
    std::int64_t connection_packets_received_total {};
    std::int64_t connection_bytes_received_total {};
    std::int64_t connection_bandwidth_sent_last_second_total {};
    std::int64_t connection_bandwidth_sent_last_minute_total {};
    std::int64_t connection_bandwidth_received_last_second_total {};
    std::int64_t connection_bandwidth_received_last_minute_total {};

    bool operator==(const TServerInfoFields&) const = default;
};

// Antiflood keys of the rule that bans (TServerInfoResponse, TServerInfoBanResponse).
struct TServerInfoAntifloodBanFields
{
    std::int64_t virtualserver_antiflood_points_needed_warning {};
    std::int64_t virtualserver_antiflood_points_needed_kick {};
    std::int64_t virtualserver_antiflood_points_needed_ban {};
    std::int64_t virtualserver_antiflood_ban_time {};

    bool operator==(const TServerInfoAntifloodBanFields&) const = default;
};

// Antiflood keys of the rule that stops commands and bans the address
// (TServerInfoResponse, TServerInfoIpBanResponse).
struct TServerInfoAntifloodIpBanFields
{
    std::int64_t virtualserver_antiflood_points_needed_command_stop {};
    std::int64_t virtualserver_antiflood_points_needed_ip_ban {};

    bool operator==(const TServerInfoAntifloodIpBanFields&) const = default;
};

// Antiflood keys of the rule that blocks commands and the address
// (TServerInfoResponse, TServerInfoIpBlockResponse).
struct TServerInfoAntifloodIpBlockFields
{
    std::int64_t virtualserver_antiflood_points_needed_command_block {};
    std::int64_t virtualserver_antiflood_points_needed_ip_block {};

    bool operator==(const TServerInfoAntifloodIpBlockFields&) const = default;
};

// serverinfo with every field.
struct TServerInfoResponse : TServerInfoFields,
                             TServerInfoAntifloodBanFields,
                             TServerInfoAntifloodIpBanFields,
                             TServerInfoAntifloodIpBlockFields
{
    std::int64_t virtualserver_channel_temp_delete_delay_default {};

    bool operator==(const TServerInfoResponse&) const = default;
};

struct TServerInfoBanResponse : TServerInfoFields, TServerInfoAntifloodBanFields
{
    bool operator==(const TServerInfoBanResponse&) const = default;
};

struct TServerInfoIpBanResponse : TServerInfoFields, TServerInfoAntifloodIpBanFields
{
    bool operator==(const TServerInfoIpBanResponse&) const = default;
};

struct TServerInfoIpBlockResponse : TServerInfoFields, TServerInfoAntifloodIpBlockFields
{
    bool operator==(const TServerInfoIpBlockResponse&) const = default;
};

struct TServerRequestConnectionInfoResponse
{
    std::int64_t connection_filetransfer_bandwidth_sent {};
    std::int64_t connection_filetransfer_bandwidth_received {};
    std::int64_t connection_filetransfer_bytes_sent_total {};
    std::int64_t connection_filetransfer_bytes_received_total {};
    std::int64_t connection_packets_sent_total {};
    std::int64_t connection_bytes_sent_total {};
    std::int64_t connection_packets_received_total {};
    std::int64_t connection_bytes_received_total {};
    std::int64_t connection_bandwidth_sent_last_second_total {};
    std::int64_t connection_bandwidth_sent_last_minute_total {};
    std::int64_t connection_bandwidth_received_last_second_total {};
    std::int64_t connection_bandwidth_received_last_minute_total {};
    std::int64_t connection_connected_time {};
    double connection_packetloss_total {};
    double connection_ping {};
};

struct TServerTempPasswordListResponse
{
    std::vector<std::string> nickname;
    std::vector<std::string> uid;
    std::vector<std::string> desc;
    std::vector<std::string> pw_clear;
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> end;
    std::vector<std::int64_t> tcid;
};

// ---- Clients and client database ----

// Reply of "clientlist". The first five columns are filled on every call, the others only
// when their option was asked for.
struct TClientListResponse
{
    std::vector<std::int64_t> clid;
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> client_database_id;
    std::vector<std::string> client_nickname;
    std::vector<bool> client_type;
    std::vector<bool> client_away;                                       // -away
    std::vector<std::string> client_away_message;                        // -away
    std::vector<bool> client_flag_talking;                               // -voice
    std::vector<bool> client_input_muted;                                // -voice
    std::vector<bool> client_output_muted;                               // -voice
    std::vector<bool> client_input_hardware;                             // -voice
    std::vector<bool> client_output_hardware;                            // -voice
    std::vector<std::int64_t> client_talk_power;                         // -voice
    std::vector<bool> client_is_talker;                                  // -voice
    std::vector<bool> client_is_priority_speaker;                        // -voice
    std::vector<bool> client_is_recording;                               // -voice
    std::vector<bool> client_is_channel_commander;                       // -voice
    std::vector<std::string> client_unique_identifier;                   // -uid
    std::vector<std::vector<std::int64_t>> client_servergroups;          // -groups
    std::vector<std::int64_t> client_channel_group_id;                   // -groups
    std::vector<std::int64_t> client_channel_group_inherited_channel_id; // -groups
    std::vector<std::string> client_version;                             // -info
    std::vector<std::string> client_platform;                            // -info
    std::vector<std::int64_t> client_idle_time;                          // -times
    std::vector<std::int64_t> client_created;                            // -times
    std::vector<std::int64_t> client_lastconnected;                      // -times
    std::vector<std::int64_t> client_icon_id;                            // -icon
    std::vector<std::string> client_country;                             // -country, at most 2 characters
    std::vector<std::string> connection_client_ip;                       // -ip
    std::vector<bool> client_badges;                                     // -badges: the Overwolf badge is shown
};

// Reply of "clientinfo"; the caller knows the clid it asked for.
struct TClientInfoResponse
{
    std::int64_t cid {};
    std::int64_t client_idle_time {};
    std::string client_unique_identifier;
    std::string client_nickname;
    std::string client_version;
    std::string client_platform;
    bool client_input_muted {};
    bool client_output_muted {};
    bool client_outputonly_muted {};
    bool client_input_hardware {};
    bool client_output_hardware {};
    std::int64_t client_default_channel {};
    std::string client_meta_data;
    bool client_is_recording {};
    std::string client_version_sign;
    std::string client_security_hash;
    std::string client_login_name;
    std::int64_t client_database_id {};
    std::int64_t client_channel_group_id {};
    std::vector<std::int64_t> client_servergroups;
    std::int64_t client_created {};
    std::int64_t client_lastconnected {};
    std::int64_t client_totalconnections {};
    bool client_away {};
    std::string client_away_message;
    bool client_type {};
    std::string client_flag_avatar;
    std::int64_t client_talk_power {};
    bool client_talk_request {};
    std::string client_talk_request_msg;
    std::string client_description;
    bool client_is_talker {};
    std::int64_t client_month_bytes_uploaded {};
    std::int64_t client_month_bytes_downloaded {};
    std::int64_t client_total_bytes_uploaded {};
    std::int64_t client_total_bytes_downloaded {};
    bool client_is_priority_speaker {};
    std::int64_t client_unread_messages {};
    std::string client_nickname_phonetic;
    std::int64_t client_needed_serverquery_view_power {};
    std::string client_default_token;
    std::int64_t client_icon_id {};
    bool client_is_channel_commander {};
    std::string client_country; // at most 2 characters
    std::int64_t client_channel_group_inherited_channel_id {};
    bool client_badges {};                  // the Overwolf badge is shown
    std::string client_base64HashClientUID; // at most 40 characters
    std::int64_t connection_filetransfer_bandwidth_sent {};
    std::int64_t connection_filetransfer_bandwidth_received {};
    std::int64_t connection_packets_sent_total {};
    std::int64_t connection_bytes_sent_total {};
    std::int64_t connection_packets_received_total {};
    std::int64_t connection_bytes_received_total {};
    std::int64_t connection_bandwidth_sent_last_second_total {};
    std::int64_t connection_bandwidth_sent_last_minute_total {};
    std::int64_t connection_bandwidth_received_last_second_total {};
    std::int64_t connection_bandwidth_received_last_minute_total {};
    std::int64_t connection_connected_time {};
    std::string connection_client_ip;
};

// Reply of "clientfind": the first match only.
struct TClientFindResponse
{
    std::int64_t clid {};
    std::string client_nickname;
};

// Every match of clientfind, as columns.
struct TClientFindListResponse
{
    std::vector<std::int64_t> clid;
    std::vector<std::string> client_nickname;
};

// Reply of "clientdblist"; count is one value (sent with -count), the rest are columns.
struct TClientDBListResponse
{
    std::int64_t count {};
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> client_unique_identifier;
    std::vector<std::string> client_nickname;
    std::vector<std::int64_t> client_created;
    std::vector<std::int64_t> client_lastconnected;
    std::vector<std::int64_t> client_totalconnections;
    std::vector<std::string> client_description;
    std::vector<std::string> client_lastip;
};

// Reply of "clientdbinfo"; client_base64HashClientUID is kept whole here.
struct TClientDBInfoResponse
{
    std::string client_unique_identifier;
    std::string client_nickname;
    std::int64_t client_database_id {};
    std::int64_t client_created {};
    std::int64_t client_lastconnected {};
    std::int64_t client_totalconnections {};
    std::string client_description;
    std::int64_t client_month_bytes_uploaded {};
    std::int64_t client_month_bytes_downloaded {};
    std::int64_t client_total_bytes_uploaded {};
    std::int64_t client_total_bytes_downloaded {};
    std::int64_t client_icon_id {};
    std::string client_base64HashClientUID;
    std::string client_lastip;
};

// Reply of "clientdbfind".
struct TClientDBFindResponse
{
    std::vector<std::int64_t> cldbid;
};

// Reply of "clientgetids".
struct TClientGetIDsResponse
{
    std::vector<std::string> cluid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> name;
};

// Reply of "clientgetdbidfromuid".
struct TClientGetDBIDFromUIDResponse
{
    std::string cluid;
    std::int64_t cldbid {};
};

// Reply of "clientgetnamefromuid" and "clientgetnamefromdbid".
struct TClientGetNameFromUIDResponse
{
    std::string cluid;
    std::int64_t cldbid {};
    std::string name;
};

// Reply of "clientsetserverquerylogin".
struct TClientSetServerQueryLoginResponse
{
    std::string client_login_password;
};

// ---- Channels ----

// channellist: the columns of cid, pid, channel_order, channel_name, total_clients and
// channel_needed_subscribe_power are always filled; the others only with their option.
struct TChannelListResponse
{
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> pid;
    std::vector<std::int64_t> channel_order;
    std::vector<std::string> channel_name;
    std::vector<std::string> channel_topic;
    std::vector<bool> channel_flag_default;
    std::vector<bool> channel_flag_password;
    std::vector<bool> channel_flag_permanent;
    std::vector<bool> channel_flag_semi_permanent;
    std::vector<std::uint8_t> channel_codec;
    std::vector<std::uint8_t> channel_codec_quality;
    std::vector<std::int64_t> channel_needed_talk_power;
    std::vector<std::int64_t> channel_icon_id;
    std::vector<std::int64_t> seconds_empty;
    std::vector<std::int64_t> total_clients_family;
    std::vector<std::int64_t> channel_maxclients;
    std::vector<std::int64_t> channel_maxfamilyclients;
    std::vector<std::int64_t> total_clients;
    std::vector<std::int64_t> channel_needed_subscribe_power;
};

// channelinfo; the reply carries no cid (the caller knows the one it asked for).
struct TChannelInfoResponse
{
    std::int64_t pid {};
    std::string channel_name;
    std::string channel_topic;
    std::string channel_description;
    std::string channel_password;
    std::uint8_t channel_codec {};
    std::uint8_t channel_codec_quality {};
    std::int64_t channel_maxclients {};
    std::int64_t channel_maxfamilyclients {};
    std::int64_t channel_order {};
    bool channel_flag_permanent {};
    bool channel_flag_semi_permanent {};
    bool channel_flag_default {};
    bool channel_flag_password {};
    std::uint8_t channel_codec_latency_factor {};
    bool channel_codec_is_unencrypted {};
    std::string channel_security_salt;
    std::int64_t channel_delete_delay {};
    bool channel_flag_maxclients_unlimited {};
    bool channel_flag_maxfamilyclients_unlimited {};
    bool channel_flag_maxfamilyclients_inherited {};
    std::string channel_filepath;
    std::int64_t channel_needed_talk_power {};
    bool channel_forced_silence {};
    std::string channel_name_phonetic;
    std::int64_t channel_icon_id {};
    bool channel_flag_private {};
    std::int64_t seconds_empty {};

    bool operator==(const TChannelInfoResponse&) const = default;
};

// channelfind; channelname holds the reply's channel_name.
struct TChannelFindResponse
{
    std::vector<std::int64_t> cid;
    std::vector<std::string> channelname;
};

// ---- Server groups and channel groups ----

// servergrouplist: one element per server group.
struct TServerGroupListResponse
{
    std::vector<std::int64_t> sgid;
    std::vector<std::string> name;
    std::vector<std::uint8_t> type;
    std::vector<std::int64_t> iconid;
    std::vector<bool> savedb;
    std::vector<std::int64_t> sortid;
    std::vector<std::int64_t> namemode;
    std::vector<std::int64_t> n_modifyp;
    std::vector<std::int64_t> n_member_addp;
    std::vector<std::int64_t> n_member_removep;
};

// channelgrouplist: one element per channel group.
struct TChannelGroupListResponse
{
    std::vector<std::int64_t> cgid;
    std::vector<std::string> name;
    std::vector<std::uint8_t> type;
    std::vector<std::int64_t> iconid;
    std::vector<bool> savedb;
    std::vector<std::int64_t> sortid;
    std::vector<std::int64_t> namemode;
    std::vector<std::int64_t> n_modifyp;
    std::vector<std::int64_t> n_member_addp;
    std::vector<std::int64_t> n_member_removep;
};

// servergroupclientlist: the name columns are filled only with -names.
struct TServerGroupClientListResponse
{
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> client_nickname;
    std::vector<std::string> client_unique_identifier;
};

// servergroupsbyclientid: one element per group the client belongs to.
struct TServerGroupsByClientIDResponse
{
    std::vector<std::string> name;
    std::vector<std::int64_t> sgid;
    std::vector<std::int64_t> cldbid;
};

// channelgroupclientlist: one element per channel group assignment.
struct TChannelGroupClientListResponse
{
    std::vector<std::int64_t> cid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::int64_t> cgid;
};

// ---- Permissions ----

// permissionlist: group_id_end holds one element per leading group entry; the permission
// columns one element per permission entry.
struct TPermissionListResponse
{
    std::vector<std::int64_t> group_id_end;
    std::vector<std::int64_t> permid;
    std::vector<std::string> permname;
    std::vector<std::string> permdesc;
};

// permidgetbyname: one element per name asked for.
struct TPermIDGetByNameResponse
{
    std::vector<std::string> permsid;
    std::vector<std::int64_t> permid;
};

// permoverview: one element per permission assignment that applies.
struct TPermOverviewResponse
{
    std::vector<std::int64_t> t;
    std::vector<std::int64_t> id1;
    std::vector<std::int64_t> id2;
    std::vector<std::int64_t> p;
    std::vector<std::int64_t> v;
    std::vector<bool> n;
    std::vector<bool> s;
};

// permget: the one permission asked for.
struct TPermGetResponse
{
    std::string permsid {};
    std::int64_t permid {};
    std::int64_t permvalue {};
};

// permfind: one element per place the permission is assigned.
struct TPermFindResponse
{
    std::vector<std::int64_t> t;
    std::vector<std::int64_t> id1;
    std::vector<std::int64_t> id2;
    std::vector<std::int64_t> p;
};

// ---- Privilege keys, offline messages, complaints and bans ----

// privilegekeylist (the name keeps the server tool's historic spelling).
struct TPrivelegeKeyListResponse
{
    std::vector<std::string> token;
    std::vector<bool> token_type;
    std::vector<std::int64_t> token_id1;
    std::vector<std::int64_t> token_id2;
    std::vector<std::int64_t> token_created;
    std::vector<std::string> token_description;
};

struct TPrivilegeKeyAddResponse
{
    std::string token;
};

struct TMessageListResponse
{
    std::vector<std::int64_t> msgid;
    std::vector<std::string> cluid;
    std::vector<std::string> subject;
    std::vector<std::int64_t> timestamp;
    std::vector<bool> flag_read;
};

struct TMessageGetResponse
{
    std::int64_t msgid {};
    std::string cluid;
    std::string subject;
    std::string message;
    std::int64_t timestamp {};
};

struct TComplainListResponse
{
    std::vector<std::int64_t> tcldbid;
    std::vector<std::string> tname;
    std::vector<std::int64_t> fcldbid;
    std::vector<std::string> fname;
    std::vector<std::string> message;
    std::vector<std::int64_t> timestamp;
};

// The first two ban ids of a banclient reply (one per ban rule the server created); -1 for none.
struct TBanClientResponse
{
    std::int64_t banid1 {};
    std::int64_t banid2 {};
};

struct TBanListResponse
{
    std::vector<std::int64_t> banid;
    std::vector<std::string> ip;
    std::vector<std::string> name;
    std::vector<std::string> uid;
    std::vector<std::int64_t> created;
    std::vector<std::int64_t> duration;
    std::vector<std::string> invokername;
    std::vector<std::int64_t> invokercldbid;
    std::vector<std::string> invokeruid;
    std::vector<std::string> reason;
    std::vector<std::int64_t> enforcements;
};

// ---- Text messages, logs and snapshots ----

// logview, limitcount form: one element per log entry.
struct TLogViewResponse
{
    std::vector<std::int64_t> timestamp;
    std::vector<std::uint8_t> level;
    std::vector<std::string> channel;
    std::vector<std::string> msg;
};

// logview, lines form: the read position and file size once, then one text per log line.
struct TLogView301Response
{
    std::int64_t last_pos {};
    std::int64_t file_size {};
    std::vector<std::string> l;
};

// ---- File transfer ----

// Reply of ftinitupload and ftinitdownload: where the file-transfer port expects the data.
struct TFtInitResponse
{
    std::int64_t clientftfid {};
    std::int64_t serverftfid {};
    std::string ftkey;
    std::uint16_t port {};
    std::string ip;          // servers leave it out: then connect to the query host
    std::int64_t seekpos {}; // upload: where to resume; download: the size of the file
};

// Reply of ftlist: the running transfers.
struct TFtListResponse
{
    std::vector<std::int64_t> clid;
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> path;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> sizedone;
    std::vector<std::int64_t> clientftfid;
    std::vector<std::int64_t> serverftfid;
    std::vector<bool> sender;
    std::vector<std::uint8_t> status;
    std::vector<double> current_speed;
    std::vector<double> average_speed;
    std::vector<std::int64_t> runtime;
};

// Reply of ftgetfilelist: the channel and path once, then one entry per file or directory.
struct TFtGetFileListResponse
{
    std::int64_t cid {};
    std::string path;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> datetime;
    std::vector<bool> type; // true for a file, false for a directory
    std::vector<std::int64_t> incompletesize;
};

// Reply of ftgetfileinfo.
struct TFtGetFileInfoResponse
{
    std::vector<std::int64_t> cid;
    std::vector<std::string> name;
    std::vector<std::int64_t> size;
    std::vector<std::int64_t> datetime;
};

// ---- Custom info, identity, plugins and client-query commands ----

// Reply of customsearch: one entry per matching client property.
struct TCustomSearchResponse
{
    std::vector<std::int64_t> cldbid;
    std::vector<std::string> ident;
    std::vector<std::string> value;
};

// Reply of custominfo: the client once, then its properties.
struct TCustomInfoResponse
{
    std::int64_t cldbid {};
    std::vector<std::string> ident;
    std::vector<std::string> value;
};

// Reply of whoami.
struct TWhoAmIResponse
{
    std::string virtualserver_status;
    std::string virtualserver_unique_identifier;
    std::int64_t virtualserver_port {};
    std::int64_t virtualserver_id {};
    std::int64_t client_id {};
    std::int64_t client_channel_id {};
    std::string client_nickname;
    std::int64_t client_database_id {};
    std::string client_login_name;
    std::string client_unique_identifier;
    std::int64_t client_origin_server_id {};
};

} // namespace OstrumTS3
