/*
 * Carries out the client operations of the session: listing, looking up, editing, moving, kicking
 * and poking clients, online or in the database. A method builds a command, sends it and, where
 * the reply carries data, copies it into the caller's record. Single records are read by key or
 * through the tables below, lists as columns, and the large clientlist reply through a TColumnSet
 * that is described first and filled at the end. Overloads for one client or one property mostly
 * wrap the value in a vector and call the list form.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

#include <string_view>

namespace OstrumTS3 {

namespace {

// Compares two texts of equal length character by character and stops at the first difference;
// texts of different length are unequal without a look at their content. Two empty texts are
// equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only the letters A to Z, so the result does not depend on the locale and bytes
        // outside ASCII must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The value of client_badges is itself a list of pairs joined by ":", as real servers send
// it: "Overwolf=1:badges=<guid>,<guid>". The first overwolf pair decides (its key in any
// letter case); like every Boolean it is true only for the integer 1, so "1x" reads false.
bool HasOverwolfBadge(std::string_view badges)
{
    // Walks the pairs from left to right, with start at the first character of the current one.
    // For "Overwolf=1:badges=a" the colon is at 10, the pair is "Overwolf=1", its equals sign is
    // at 8 and the value "1" gives true. An empty text makes one empty pair and gives false.
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = badges.find(':', start);
        // Without a further colon the pair runs to the end of the text. The npos case is kept
        // apart because npos - start would be a length that only happens to work.
        const std::string_view pair
            = badges.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        const std::size_t eq = pair.find('=');
        // A pair without an equals sign is passed over, even if it reads "overwolf".
        if (eq != std::string_view::npos && EqualsIgnoringCase(pair.substr(0, eq), "overwolf")) {
            std::int64_t value = 0;
            // Returns for a matching key whatever its value is, so in "overwolf=0:overwolf=1" the
            // first pair decides and the result is false.
            return TryParseInt64(pair.substr(eq + 1), value) && value == 1;
        }
        if (colon == std::string_view::npos)
            return false;
        // Moves past the colon, so the loop always advances. After a trailing colon start equals
        // the size, which substr accepts, and the last pair is empty.
        start = colon + 1;
    }
}

// clientgetnamefromuid and clientgetnamefromdbid answer the same record.
void ReadName(const TReply& reply, TClientGetNameFromUIDResponse& response)
{
    // Callers pass the reply of either command; the record type is named after the uid lookup but
    // serves both.
    reply.Get("cluid", response.cluid);
    reply.Get("cldbid", response.cldbid);
    reply.Get("name", response.name);
}

// Used by both the clientinfo table and ClientList, so that a country has the same length limit in
// either record.
constexpr std::size_t kCountryLength = 2;
// Limits the hash in the clientinfo table only; the clientdbinfo table below stores the same key
// through a plain member.
constexpr std::size_t kHashClientUidLength = 40;

using TInfo = TClientInfoResponse;
// In the order servers send them, then the connection counters and the address. The fields with
// rules of their own stand in their places too, so that the reply is read in its order and a
// server group id that does not convert leaves the fields after it as they were.
constexpr TFieldKey<TInfo> kClientInfoFields[] = {
    {"cid", &TInfo::cid},
    {"client_idle_time", &TInfo::client_idle_time},
    {"client_unique_identifier", &TInfo::client_unique_identifier},
    {"client_nickname", &TInfo::client_nickname},
    {"client_version", &TInfo::client_version},
    {"client_platform", &TInfo::client_platform},
    {"client_input_muted", &TInfo::client_input_muted},
    {"client_output_muted", &TInfo::client_output_muted},
    {"client_outputonly_muted", &TInfo::client_outputonly_muted},
    {"client_input_hardware", &TInfo::client_input_hardware},
    {"client_output_hardware", &TInfo::client_output_hardware},
    {"client_default_channel", &TInfo::client_default_channel},
    {"client_meta_data", &TInfo::client_meta_data},
    {"client_is_recording", &TInfo::client_is_recording},
    {"client_version_sign", &TInfo::client_version_sign},
    {"client_security_hash", &TInfo::client_security_hash},
    {"client_login_name", &TInfo::client_login_name},
    {"client_database_id", &TInfo::client_database_id},
    {"client_channel_group_id", &TInfo::client_channel_group_id},
    {"client_servergroups", &TInfo::client_servergroups},
    {"client_created", &TInfo::client_created},
    {"client_lastconnected", &TInfo::client_lastconnected},
    {"client_totalconnections", &TInfo::client_totalconnections},
    {"client_away", &TInfo::client_away},
    {"client_away_message", &TInfo::client_away_message},
    {"client_type", &TInfo::client_type},
    {"client_flag_avatar", &TInfo::client_flag_avatar},
    {"client_talk_power", &TInfo::client_talk_power},
    {"client_talk_request", &TInfo::client_talk_request},
    {"client_talk_request_msg", &TInfo::client_talk_request_msg},
    {"client_description", &TInfo::client_description},
    {"client_is_talker", &TInfo::client_is_talker},
    {"client_month_bytes_uploaded", &TInfo::client_month_bytes_uploaded},
    {"client_month_bytes_downloaded", &TInfo::client_month_bytes_downloaded},
    {"client_total_bytes_uploaded", &TInfo::client_total_bytes_uploaded},
    {"client_total_bytes_downloaded", &TInfo::client_total_bytes_downloaded},
    {"client_is_priority_speaker", &TInfo::client_is_priority_speaker},
    {"client_unread_messages", &TInfo::client_unread_messages},
    {"client_nickname_phonetic", &TInfo::client_nickname_phonetic},
    {"client_needed_serverquery_view_power", &TInfo::client_needed_serverquery_view_power},
    {"client_default_token", &TInfo::client_default_token},
    {"client_icon_id", &TInfo::client_icon_id},
    {"client_is_channel_commander", &TInfo::client_is_channel_commander},
    {"client_country", +[](TInfo& r, std::string_view text) { r.client_country = FirstCharacters(text, kCountryLength); }},
    {"client_channel_group_inherited_channel_id", &TInfo::client_channel_group_inherited_channel_id},
    {"client_badges", +[](TInfo& r, std::string_view text) { r.client_badges = HasOverwolfBadge(text); }},
    {"client_base64HashClientUID",
     +[](TInfo& r, std::string_view text) { r.client_base64HashClientUID = FirstCharacters(text, kHashClientUidLength); }},
};

// The table for ClientDbInfo. All its rows are plain members, with no conversion function, because
// no key here needs a rule of its own. It must stay constexpr, as it is a template argument of
// ReadFields.
constexpr TFieldKey<TClientDBInfoResponse> kClientDbInfoFields[] = {
    {"client_unique_identifier", &TClientDBInfoResponse::client_unique_identifier},
    {"client_nickname", &TClientDBInfoResponse::client_nickname},
    {"client_database_id", &TClientDBInfoResponse::client_database_id},
    {"client_created", &TClientDBInfoResponse::client_created},
    {"client_lastconnected", &TClientDBInfoResponse::client_lastconnected},
    {"client_totalconnections", &TClientDBInfoResponse::client_totalconnections},
    {"client_description", &TClientDBInfoResponse::client_description},
    {"client_month_bytes_uploaded", &TClientDBInfoResponse::client_month_bytes_uploaded},
    {"client_month_bytes_downloaded", &TClientDBInfoResponse::client_month_bytes_downloaded},
    {"client_total_bytes_uploaded", &TClientDBInfoResponse::client_total_bytes_uploaded},
    {"client_total_bytes_downloaded", &TClientDBInfoResponse::client_total_bytes_downloaded},
    {"client_icon_id", &TClientDBInfoResponse::client_icon_id},
    {"client_base64HashClientUID", &TClientDBInfoResponse::client_base64HashClientUID},
    {"client_lastip", &TClientDBInfoResponse::client_lastip},
};

} // namespace

void TOstrumTS3::ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country, bool ip,
                            bool badges, TClientListResponse& response)
{
    // Each flag appears twice in this method, as an option of the command and as the condition of
    // the columns it brings. A new option needs both, or the server sends columns that are not
    // read, or columns are expected that were not requested.
    const auto reply = Execute(TCommand("clientlist")
                                   .Option("uid", uid)
                                   .Option("away", away)
                                   .Option("voice", voice)
                                   .Option("times", times)
                                   .Option("groups", groups)
                                   .Option("info", info)
                                   .Option("icon", icon)
                                   .Option("country", country)
                                   .Option("ip", ip)
                                   .Option("badges", badges));
    // The chain only describes the columns until Fill() runs, so Fill() has to be the last call.
    // An Add without a condition is for a column that clientlist sends regardless of options; a
    // fourth argument is the function that turns an item's text into the stored value. A new
    // column belongs before client_servergroups, which has to stay last. The reply is held in a
    // local and so outlives the whole chain.
    TColumnSet(reply.DataLine())
        .Add("clid", response.clid)
        .Add("cid", response.cid)
        .Add("client_database_id", response.client_database_id)
        .Add("client_nickname", response.client_nickname)
        .Add("client_type", response.client_type)
        .Add("client_away", response.client_away, away)
        .Add("client_away_message", response.client_away_message, away)
        .Add("client_flag_talking", response.client_flag_talking, voice)
        .Add("client_input_muted", response.client_input_muted, voice)
        .Add("client_output_muted", response.client_output_muted, voice)
        .Add("client_input_hardware", response.client_input_hardware, voice)
        .Add("client_output_hardware", response.client_output_hardware, voice)
        .Add("client_talk_power", response.client_talk_power, voice)
        .Add("client_is_talker", response.client_is_talker, voice)
        .Add("client_is_priority_speaker", response.client_is_priority_speaker, voice)
        .Add("client_is_recording", response.client_is_recording, voice)
        .Add("client_is_channel_commander", response.client_is_channel_commander, voice)
        .Add("client_unique_identifier", response.client_unique_identifier, uid)
        .Add("client_channel_group_id", response.client_channel_group_id, groups)
        .Add("client_channel_group_inherited_channel_id", response.client_channel_group_inherited_channel_id, groups)
        .Add("client_version", response.client_version, info)
        .Add("client_platform", response.client_platform, info)
        .Add("client_idle_time", response.client_idle_time, times)
        .Add("client_created", response.client_created, times)
        .Add("client_lastconnected", response.client_lastconnected, times)
        .Add("client_icon_id", response.client_icon_id, icon)
        .Add("connection_client_ip", response.connection_client_ip, ip)
        .Add("client_country", response.client_country, country,
             [](std::string_view text) { return FirstCharacters(text, kCountryLength); })
        .Add("client_badges", response.client_badges, badges, HasOverwolfBadge)
        // A bad group id raises after every other column is complete.
        .Add("client_servergroups", response.client_servergroups, groups,
             [](std::string_view text) { return ParseIdList("client_servergroups", text); })
        .Fill();
}

void TOstrumTS3::ClientInfo(std::int64_t clid, TClientInfoResponse& response)
{
    const auto reply = Execute(TCommand("clientinfo").Param("clid", clid));
    // Three tables are read in turn, then two single keys. If reading one field raises, the steps
    // after it are not reached and their members keep their earlier values.
    ReadFields<kClientInfoFields>(reply, response);
    // This table and the next are templates over the record type, so the same keys can be read
    // into other records that have members of these names.
    ReadFields<kFileTransferBandwidthFields<TClientInfoResponse>>(reply, response);
    ReadFields<kConnectionTotalsFields<TClientInfoResponse>>(reply, response);
    reply.Get("connection_connected_time", response.connection_connected_time);
    reply.Get("connection_client_ip", response.connection_client_ip);
}

void TOstrumTS3::ClientFind(const std::string& pattern, TClientFindResponse& response)
{
    // The first match: the first item of the list, so that a later match never runs into its values.
    const auto reply = Execute(TCommand("clientfind").Param("pattern", pattern));
    const auto& items = reply.Items();
    // With no item in the reply the record is left as the caller passed it in, so a caller can
    // preset clid to recognise that nothing was found.
    if (items.Count() == 0)
        return;
    items.Get(0, "clid", response.clid);
    items.Get(0, "client_nickname", response.client_nickname);
}

void TOstrumTS3::ClientFind(const std::string& pattern, TClientFindListResponse& response)
{
    const auto reply = Execute(TCommand("clientfind").Param("pattern", pattern));
    // This overload keeps every match. Both columns come from the same data line, so entry i of
    // clid and entry i of client_nickname describe one client.
    TColumnSet(reply.DataLine()).Add("clid", response.clid).Add("client_nickname", response.client_nickname).Fill();
}

void TOstrumTS3::ClientEdit(std::int64_t clid, const std::string& key, const std::string& value)
{
    // The helper takes text, so the command with its clid is turned into a line first and the
    // property is added after it.
    SendSimpleCommand(TCommand("clientedit").Param("clid", clid).Line(), key, value);
}

void TOstrumTS3::ClientEdit(std::int64_t clid, const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    SendCommandWithParams(TCommand("clientedit").Param("clid", clid).Line(), keys, values);
}

void TOstrumTS3::ClientDbList(std::int64_t start, std::int64_t duration, bool count, TClientDBListResponse& response)
{
    const auto reply = Execute(TCommand("clientdblist").Param("start", start).Param("duration", duration).Option("count", count));
    // The server puts count into the first item only; it is read from the whole data line.
    reply.Get("count", response.count);
    // From here on the reply is read item by item, one entry per database client in each column.
    const auto& items = reply.Items();
    items.Get("cldbid", response.cldbid);
    items.Get("client_unique_identifier", response.client_unique_identifier);
    items.Get("client_nickname", response.client_nickname);
    items.Get("client_created", response.client_created);
    items.Get("client_lastconnected", response.client_lastconnected);
    items.Get("client_totalconnections", response.client_totalconnections);
    items.Get("client_description", response.client_description);
    items.Get("client_lastip", response.client_lastip);
}

void TOstrumTS3::ClientDbInfo(std::int64_t cldbid, TClientDBInfoResponse& response)
{
    const auto reply = Execute(TCommand("clientdbinfo").Param("cldbid", cldbid));
    ReadFields<kClientDbInfoFields>(reply, response);
}

void TOstrumTS3::ClientDbFind(const std::string& pattern, bool uid, TClientDBFindResponse& response)
{
    // The uid option changes what pattern is compared with: a unique identifier instead of a
    // nickname.
    const auto reply = Execute(TCommand("clientdbfind").Param("pattern", pattern).Option("uid", uid));
    reply.Items().Get("cldbid", response.cldbid);
}

void TOstrumTS3::ClientDbEdit(std::int64_t cldbid, const std::string& key, const std::string& value)
{
    // Passes the single pair on as two vectors of one element, so the line is built in one place
    // for both overloads.
    ClientDbEdit(cldbid, std::vector<std::string> {key}, std::vector<std::string> {value});
}

void TOstrumTS3::ClientDbEdit(std::int64_t cldbid, const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    SendCommandWithParams(TCommand("clientdbedit").Param("cldbid", cldbid).Line(), keys, values);
}

void TOstrumTS3::ClientDbDelete(std::int64_t cldbid) { Execute(TCommand("clientdbdelete").Param("cldbid", cldbid)); }

void TOstrumTS3::ClientGetIds(const std::string& cluid, TClientGetIDsResponse& response)
{
    const auto reply = Execute(TCommand("clientgetids").Param("cluid", cluid));
    // Read as a list, since one unique identifier can belong to several connected clients. The
    // three lookups that follow read a single record from the reply instead.
    const auto& items = reply.Items();
    items.Get("cluid", response.cluid);
    items.Get("cldbid", response.cldbid);
    items.Get("name", response.name);
}

void TOstrumTS3::ClientGetDbIdFromUid(const std::string& cluid, TClientGetDBIDFromUIDResponse& response)
{
    const auto reply = Execute(TCommand("clientgetdbidfromuid").Param("cluid", cluid));
    reply.Get("cluid", response.cluid);
    reply.Get("cldbid", response.cldbid);
}

void TOstrumTS3::ClientGetNameFromUid(const std::string& cluid, TClientGetNameFromUIDResponse& response)
{
    const auto reply = Execute(TCommand("clientgetnamefromuid").Param("cluid", cluid));
    ReadName(reply, response);
}

void TOstrumTS3::ClientGetNameFromDbId(std::int64_t cldbid, TClientGetNameFromUIDResponse& response)
{
    const auto reply = Execute(TCommand("clientgetnamefromdbid").Param("cldbid", cldbid));
    ReadName(reply, response);
}

void TOstrumTS3::ClientSetServerQueryLogin(const std::string& client_login_name, TClientSetServerQueryLoginResponse& response)
{
    // Only the login name is sent. The password is chosen by the server and comes back in the
    // reply, which makes this response the place to get it.
    const auto reply = Execute(TCommand("clientsetserverquerylogin").Param("client_login_name", client_login_name));
    reply.Get("client_login_password", response.client_login_password);
}

void TOstrumTS3::ClientUpdate(const std::string& key, const std::string& value) { SendSimpleCommand("clientupdate", key, value); }

void TOstrumTS3::ClientUpdate(const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    // There is no client id in the command: clientupdate changes the session's own client, whereas
    // ClientEdit names another by clid.
    SendCommandWithParams("clientupdate", keys, values);
}

void TOstrumTS3::ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw)
{
    TCommand command("clientmove");
    // The parameters shared by all clients must be written before Items() starts the list. Moving
    // 5 and 6 to channel 2 gives cid=2 once, followed by one clid item for each of the two.
    command.Param("cid", cid);
    // An empty password means that cpw is not sent at all, rather than sent with an empty value.
    if (!cpw.empty())
        command.Param("cpw", cpw);
    command.Items(); // the separating blank, even for an empty list
    for (const auto clid : clids)
        command.Item().Param("clid", clid);
    // One command moves the whole list. It is sent for an empty list too, so the answer to that is
    // the server's.
    Execute(command);
}

void TOstrumTS3::ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw)
{
    // The explicit vector type selects the list overload; a plain clid would call this method
    // again.
    ClientMove(std::vector<std::int64_t> {clid}, cid, cpw);
}

void TOstrumTS3::ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg)
{
    TCommand command("clientkick");
    command.Param("reasonid", reasonid);
    // Like the channel password in ClientMove, the message is left out when empty. It has to come
    // before the list, as it applies to every client in it.
    if (!reasonmsg.empty())
        command.Param("reasonmsg", reasonmsg);
    // Starts the list once, ahead of the loop, so an empty clids is formatted the same way as in
    // ClientMove.
    command.Items();
    for (const auto clid : clids)
        command.Item().Param("clid", clid);
    Execute(command);
}

void TOstrumTS3::ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg)
{
    // A single kick is a list of one, which keeps the rules for reasonid and reasonmsg in the
    // overload above.
    ClientKick(std::vector<std::int64_t> {clid}, reasonid, reasonmsg);
}

void TOstrumTS3::ClientPoke(const std::string& msg, std::int64_t clid)
{
    // Takes one client per command and has no list form, so poking several clients means one call
    // and one round trip for each.
    Execute(TCommand("clientpoke").Param("msg", msg).Param("clid", clid));
}

} // namespace OstrumTS3
