// Clients and client database: the exact lines sent and the records read.
#include "tests/support/Wire.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// Colon-separated pairs with no character that needs escaping, so the tests append this text to
// replies as it is. It has to be defined before the strings built from it, because objects at
// namespace scope in one file are initialized in order of definition.
const std::string kBadgesAsSent = "Overwolf=1:badges=c2368518-3728-4260-bcd1-8b85e9f8984c";

// One query client and one voice client with every option's keys, as a current server sends them.
const std::string kQueryClient
    = "clid=1 cid=1 client_database_id=1 client_nickname=serveradmin\\sfrom\\s127.0.0.1:49725 client_type=1 "
      "client_away=0 client_away_message client_flag_talking=0 client_input_muted=0 client_output_muted=0 "
      "client_input_hardware=0 client_output_hardware=0 client_talk_power=0 client_is_talker=0 "
      "client_is_priority_speaker=0 client_is_recording=0 client_is_channel_commander=0 "
      "client_unique_identifier=serveradmin client_servergroups=2 client_channel_group_id=8 "
      "client_channel_group_inherited_channel_id=1 client_version=ServerQuery client_platform=ServerQuery "
      "client_idle_time=0 client_created=0 client_lastconnected=0 client_icon_id=0 client_country "
      "connection_client_ip=127.0.0.1 client_badges";
// The flags here are the reverse of the query client's: client_type is 0 and the others are 1. A
// list of both clients thus shows both values in each flag column. The icon id is 4294967295, the
// largest unsigned 32-bit number, which a signed 32-bit field could not hold.
const std::string kVoiceClient
    = "clid=5 cid=3 client_database_id=17 client_nickname=Zoë\\s🎧\\s\\p\\sMüller client_type=0 "
      "client_away=1 client_away_message=brb\\s\\/\\sKaffee client_flag_talking=1 client_input_muted=1 "
      "client_output_muted=1 client_input_hardware=1 client_output_hardware=1 client_talk_power=75 "
      "client_is_talker=1 client_is_priority_speaker=1 client_is_recording=1 client_is_channel_commander=1 "
      "client_unique_identifier=EYNCtSc4lz5i+kj5ZOcFl+AN7R4= client_servergroups=6,8 client_channel_group_id=5 "
      "client_channel_group_inherited_channel_id=3 client_version=3.6.2\\s[Build:\\s1695203293] "
      "client_platform=Windows client_idle_time=1234 client_created=1600000000 client_lastconnected=1700000000 "
      "client_icon_id=4294967295 client_country=DE connection_client_ip=203.0.113.7 client_badges="
    + kBadgesAsSent;

// Every column of a client list as "length:values", for comparing whole records.
template <class T> std::string Render(const std::vector<T>& column)
{
    // The count in front keeps columns of different length apart even when their values agree. The
    // numbers {1, 5} give "2:1;5;", and the group lists {{2}, {6, 8}} give "2:1:2;;2:6;8;;", since
    // the inner lists are rendered the same way.
    std::string text = std::to_string(column.size()) + ":";
    for (const auto& value : column) {
        // The branches have to be chosen at compile time: std::to_string accepts neither a string
        // nor a vector, so an ordinary if would not compile for those columns. Booleans take the
        // last branch and come out as 1 or 0.
        if constexpr (std::is_same_v<T, std::string>)
            text += value + ";";
        else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>)
            text += Render(value) + ";";
        else
            text += std::to_string(value) + ";";
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> Columns(const TClientListResponse& r)
{
    // The order is fixed, so two results can be compared index by index. The names must match
    // those in the option table of the test that uses them, and a column missing from this list
    // would not be checked there.
    return {
        {"clid", Render(r.clid)},
        {"cid", Render(r.cid)},
        {"client_database_id", Render(r.client_database_id)},
        {"client_nickname", Render(r.client_nickname)},
        {"client_type", Render(r.client_type)},
        {"client_away", Render(r.client_away)},
        {"client_away_message", Render(r.client_away_message)},
        {"client_flag_talking", Render(r.client_flag_talking)},
        {"client_input_muted", Render(r.client_input_muted)},
        {"client_output_muted", Render(r.client_output_muted)},
        {"client_input_hardware", Render(r.client_input_hardware)},
        {"client_output_hardware", Render(r.client_output_hardware)},
        {"client_talk_power", Render(r.client_talk_power)},
        {"client_is_talker", Render(r.client_is_talker)},
        {"client_is_priority_speaker", Render(r.client_is_priority_speaker)},
        {"client_is_recording", Render(r.client_is_recording)},
        {"client_is_channel_commander", Render(r.client_is_channel_commander)},
        {"client_unique_identifier", Render(r.client_unique_identifier)},
        {"client_servergroups", Render(r.client_servergroups)},
        {"client_channel_group_id", Render(r.client_channel_group_id)},
        {"client_channel_group_inherited_channel_id", Render(r.client_channel_group_inherited_channel_id)},
        {"client_version", Render(r.client_version)},
        {"client_platform", Render(r.client_platform)},
        {"client_idle_time", Render(r.client_idle_time)},
        {"client_created", Render(r.client_created)},
        {"client_lastconnected", Render(r.client_lastconnected)},
        {"client_icon_id", Render(r.client_icon_id)},
        {"client_country", Render(r.client_country)},
        {"connection_client_ip", Render(r.connection_client_ip)},
        {"client_badges", Render(r.client_badges)},
    };
}

// A record whose every column holds one value no reply gives.
TClientListResponse Sentinel()
{
    // Each column gets one element, while the replies compared with this record carry two clients.
    // A written column therefore differs in its length even if a value happens to agree.
    TClientListResponse r;
    // The loops run over pointers to the columns, and a braced list of pointers needs one common
    // type. That is why numbers, texts and flags are filled in separate loops.
    for (auto* c : {&r.clid, &r.cid, &r.client_database_id, &r.client_talk_power, &r.client_channel_group_id,
                    &r.client_channel_group_inherited_channel_id, &r.client_idle_time, &r.client_created, &r.client_lastconnected,
                    &r.client_icon_id})
        *c = {-77};
    for (auto* c : {&r.client_nickname, &r.client_away_message, &r.client_unique_identifier, &r.client_version,
                    &r.client_platform, &r.client_country, &r.connection_client_ip})
        *c = {"kept"};
    // client_type and client_badges belong here because their columns hold booleans, not the
    // number or the text that is sent.
    for (auto* c : {&r.client_type, &r.client_away, &r.client_flag_talking, &r.client_input_muted, &r.client_output_muted,
                    &r.client_input_hardware, &r.client_output_hardware, &r.client_is_talker, &r.client_is_priority_speaker,
                    &r.client_is_recording, &r.client_is_channel_commander, &r.client_badges})
        *c = {true};
    // The outer list is the clients, the inner one the groups of a client: one client in the
    // single group 42.
    r.client_servergroups = {{42}};
    return r;
}

// Gives every field of a record its own value in one reply line, so that a misspelt or
// swapped key shows as a wrong value. Keys as the server names them.
template <class TRecord> struct TFields
{
    // A key is paired with a pointer to the member it should fill, and the same table both writes
    // the reply and checks the record. The position in the list decides the value, so the order is
    // free but must be the same for both, which sharing the table ensures.
    std::vector<std::pair<std::string, std::int64_t TRecord::*>> numbers;
    std::vector<std::pair<std::string, std::string TRecord::*>> texts;
    // Flags carry no value of their own: they are sent as 1 and expected to be true, so a flag key
    // that is not recognised shows as false.
    std::vector<std::pair<std::string, bool TRecord::*>> flags;
};

// TextValue(0) is "Zoë 🎧|/0". The blank, the pipe and the slash need escaping on the wire, so each
// text field also tests the way through Escape and back.
std::string TextValue(std::size_t i) { return "Zoë 🎧|/" + std::to_string(i); }

template <class TRecord> std::string LineOf(const TFields<TRecord>& fields)
{
    // Numbers start at 1000 and count up with the index: in the clientinfo table cid is sent as
    // 1000, client_idle_time as 1001 and client_database_id, the fourth, as 1003. None of these
    // can be mistaken for the -1 of a missing key.
    std::string line;
    for (std::size_t i = 0; i < fields.numbers.size(); ++i)
        line += " " + fields.numbers[i].first + "=" + std::to_string(1000 + i);
    for (std::size_t i = 0; i < fields.texts.size(); ++i)
        line += " " + fields.texts[i].first + "=" + Escape(TextValue(i));
    for (const auto& flag : fields.flags)
        line += " " + flag.first + "=1";
    // Each pair was added with a blank in front, and the first blank is dropped here. The table
    // must hold at least one field: on an empty line substr(1) would throw std::out_of_range.
    return line.substr(1);
}

template <class TRecord> void ExpectFields(const TFields<TRecord>& fields, const TRecord& record)
{
    // The expected value is computed by the same rule as in LineOf, so the two must be changed
    // together. The cast is there because the index is unsigned while the field is signed. The key
    // is appended so that a failure names the field.
    for (std::size_t i = 0; i < fields.numbers.size(); ++i)
        EXPECT_EQ(record.*fields.numbers[i].second, static_cast<std::int64_t>(1000 + i)) << fields.numbers[i].first;
    for (std::size_t i = 0; i < fields.texts.size(); ++i)
        EXPECT_EQ(record.*fields.texts[i].second, TextValue(i)) << fields.texts[i].first;
    for (const auto& flag : fields.flags)
        EXPECT_TRUE(record.*flag.second) << flag.first;
}

template <class TRecord> void ExpectNotFound(const TFields<TRecord>& fields, const TRecord& record)
{
    // The values of a key that is absent or sent without a value: -1 for numbers, an empty text
    // and false. The record should have held other values before, or the check cannot tell a
    // written default from an initial one.
    for (const auto& number : fields.numbers)
        EXPECT_EQ(record.*number.second, -1) << number.first;
    for (const auto& text : fields.texts)
        EXPECT_EQ(record.*text.second, "") << text.first;
    for (const auto& flag : fields.flags)
        EXPECT_FALSE(record.*flag.second) << flag.first;
}

using I = TClientInfoResponse;
// The fields of clientinfo that are read plainly (the five with rules of their own are not here).
const TFields<I> kInfoFields = {
    {{"cid", &I::cid},
     {"client_idle_time", &I::client_idle_time},
     {"client_default_channel", &I::client_default_channel},
     {"client_database_id", &I::client_database_id},
     {"client_channel_group_id", &I::client_channel_group_id},
     {"client_created", &I::client_created},
     {"client_lastconnected", &I::client_lastconnected},
     {"client_totalconnections", &I::client_totalconnections},
     {"client_talk_power", &I::client_talk_power},
     {"client_month_bytes_uploaded", &I::client_month_bytes_uploaded},
     {"client_month_bytes_downloaded", &I::client_month_bytes_downloaded},
     {"client_total_bytes_uploaded", &I::client_total_bytes_uploaded},
     {"client_total_bytes_downloaded", &I::client_total_bytes_downloaded},
     {"client_unread_messages", &I::client_unread_messages},
     {"client_needed_serverquery_view_power", &I::client_needed_serverquery_view_power},
     {"client_icon_id", &I::client_icon_id},
     {"client_channel_group_inherited_channel_id", &I::client_channel_group_inherited_channel_id},
     {"connection_filetransfer_bandwidth_sent", &I::connection_filetransfer_bandwidth_sent},
     {"connection_filetransfer_bandwidth_received", &I::connection_filetransfer_bandwidth_received},
     {"connection_packets_sent_total", &I::connection_packets_sent_total},
     {"connection_bytes_sent_total", &I::connection_bytes_sent_total},
     {"connection_packets_received_total", &I::connection_packets_received_total},
     {"connection_bytes_received_total", &I::connection_bytes_received_total},
     {"connection_bandwidth_sent_last_second_total", &I::connection_bandwidth_sent_last_second_total},
     {"connection_bandwidth_sent_last_minute_total", &I::connection_bandwidth_sent_last_minute_total},
     {"connection_bandwidth_received_last_second_total", &I::connection_bandwidth_received_last_second_total},
     {"connection_bandwidth_received_last_minute_total", &I::connection_bandwidth_received_last_minute_total},
     {"connection_connected_time", &I::connection_connected_time}},
    {{"client_unique_identifier", &I::client_unique_identifier},
     {"client_nickname", &I::client_nickname},
     {"client_version", &I::client_version},
     {"client_platform", &I::client_platform},
     {"client_meta_data", &I::client_meta_data},
     {"client_version_sign", &I::client_version_sign},
     {"client_security_hash", &I::client_security_hash},
     {"client_login_name", &I::client_login_name},
     {"client_away_message", &I::client_away_message},
     {"client_flag_avatar", &I::client_flag_avatar},
     {"client_talk_request_msg", &I::client_talk_request_msg},
     {"client_description", &I::client_description},
     {"client_nickname_phonetic", &I::client_nickname_phonetic},
     {"client_default_token", &I::client_default_token},
     {"connection_client_ip", &I::connection_client_ip}},
    {{"client_input_muted", &I::client_input_muted},
     {"client_output_muted", &I::client_output_muted},
     {"client_outputonly_muted", &I::client_outputonly_muted},
     {"client_input_hardware", &I::client_input_hardware},
     {"client_output_hardware", &I::client_output_hardware},
     {"client_is_recording", &I::client_is_recording},
     {"client_away", &I::client_away},
     {"client_type", &I::client_type},
     {"client_talk_request", &I::client_talk_request},
     {"client_is_talker", &I::client_is_talker},
     {"client_is_priority_speaker", &I::client_is_priority_speaker},
     {"client_is_channel_commander", &I::client_is_channel_commander}},
};

using D = TClientDBInfoResponse;
// No plain flags are read for clientdbinfo, so the third list is empty and LineOf adds nothing for
// it. The hash is left out because the test appends it to the line itself and checks that it is
// kept at full length.
const TFields<D> kDbInfoFields = {
    {{"client_database_id", &D::client_database_id},
     {"client_created", &D::client_created},
     {"client_lastconnected", &D::client_lastconnected},
     {"client_totalconnections", &D::client_totalconnections},
     {"client_month_bytes_uploaded", &D::client_month_bytes_uploaded},
     {"client_month_bytes_downloaded", &D::client_month_bytes_downloaded},
     {"client_total_bytes_uploaded", &D::client_total_bytes_uploaded},
     {"client_total_bytes_downloaded", &D::client_total_bytes_downloaded},
     {"client_icon_id", &D::client_icon_id}},
    {{"client_unique_identifier", &D::client_unique_identifier},
     {"client_nickname", &D::client_nickname},
     {"client_description", &D::client_description},
     {"client_lastip", &D::client_lastip}},
    {},
};

// 43 characters: longer than the 40 that clientinfo keeps.
const std::string kLongHash = "jneilbgomklpfnkjclkoggokfdmdlhnbbpmdpaghXYZ";

// A clientinfo reply in the order a 3.13 server sends it, with the keys no record reads.
const std::string kClientInfoAsSent
    = "cid=12 client_idle_time=48213 client_unique_identifier=Hq4c8r2\\/vM0zPp1T+Yq6QaXWnE= "
      "client_nickname=Zoë\\s\\p\\sSupport\\s🎧 client_version=3.6.2\\s[Build:\\s1701868400] client_platform=Windows "
      "client_input_muted=1 client_output_muted=0 client_outputonly_muted=1 client_input_hardware=0 "
      "client_output_hardware=1 client_default_channel=\\/12 client_meta_data=meta client_is_recording=1 "
      "client_version_sign=mUn3DBf2Rw\\/DSwUpwuBwDJ client_security_hash=sec client_login_name=bot "
      "client_database_id=48731 client_channel_group_id=8 client_servergroups=6,8,27 client_created=1586364772 "
      "client_lastconnected=1702303311 client_totalconnections=1893 client_away=1 client_away_message=brb "
      "client_type=0 client_flag_avatar=7c5b8a3e client_talk_power=75 client_talk_request=1 "
      "client_talk_request_msg=please client_description=Admin\\s\\p\\sMod client_is_talker=1 "
      "client_month_bytes_uploaded=1048576 client_month_bytes_downloaded=73400320 "
      "client_total_bytes_uploaded=52428800 client_total_bytes_downloaded=1073741824 client_is_priority_speaker=1 "
      "client_unread_messages=2 client_nickname_phonetic=zoe client_needed_serverquery_view_power=76 "
      "client_default_token=tok client_icon_id=3845251722 client_is_channel_commander=1 client_country=PLX "
      "client_channel_group_inherited_channel_id=13 client_badges="
    + kBadgesAsSent
    + " client_myteamspeak_id client_integrations client_myteamspeak_avatar client_signed_badges "
      "client_base64HashClientUID="
    + kLongHash
    + " connection_filetransfer_bandwidth_sent=1 connection_filetransfer_bandwidth_received=2 "
      "connection_packets_sent_total=129834 connection_bytes_sent_total=14290120 connection_packets_received_total=118203 "
      "connection_bytes_received_total=10843387 connection_bandwidth_sent_last_second_total=81 "
      "connection_bandwidth_sent_last_minute_total=97 connection_bandwidth_received_last_second_total=83 "
      "connection_bandwidth_received_last_minute_total=101 connection_connected_time=5423114 "
      "connection_client_ip=203.0.113.47";

// Compares two records field by field instead of as a whole, so that a failure names the key that
// differs. The table covers the plainly read fields; those read by a rule of their own follow one
// by one and have to be extended by hand.
void ExpectSameInfo(const TClientInfoResponse& a, const TClientInfoResponse& b)
{
    for (const auto& number : kInfoFields.numbers)
        EXPECT_EQ(a.*number.second, b.*number.second) << number.first;
    for (const auto& text : kInfoFields.texts)
        EXPECT_EQ(a.*text.second, b.*text.second) << text.first;
    for (const auto& flag : kInfoFields.flags)
        EXPECT_EQ(a.*flag.second, b.*flag.second) << flag.first;
    EXPECT_EQ(a.client_servergroups, b.client_servergroups);
    EXPECT_EQ(a.client_country, b.client_country);
    EXPECT_EQ(a.client_badges, b.client_badges);
    EXPECT_EQ(a.client_base64HashClientUID, b.client_base64HashClientUID);
}

} // namespace

// Carries no state; it lends its name to the typed tests, and TypeParam is the session type each
// of them connects with.
template <class TSession> class ClientsCommands : public ::testing::Test
{
};
// Has to come before the tests that use the suite. The list of session types is the one the
// channel tests run with.
TYPED_TEST_SUITE(ClientsCommands, TSessionTypes);

TYPED_TEST(ClientsCommands, EveryOperationSendsItsDocumentedLine)
{
    // The cases capture these records by reference, so they must outlive the RunLineCases call.
    // Values left by one case are still there in the next; that does no harm because only the
    // lines sent are compared here.
    TClientListResponse list;
    TClientInfoResponse info;
    TClientFindResponse found;
    TClientDBListResponse dbList;
    TClientDBInfoResponse dbInfo;
    TClientDBFindResponse dbFound;
    TClientGetIDsResponse ids;
    TClientGetDBIDFromUIDResponse dbid;
    TClientGetNameFromUIDResponse name;
    TClientSetServerQueryLoginResponse login;
    using Keys = std::vector<std::string>;
    using Ids = std::vector<std::int64_t>;
    // The ten switches of ClientList follow the order of the options in the full line, from uid to
    // badges. With the second, fourth, seventh and ninth on, the line is "clientlist -away -times
    // -icon -ip".
    RunLineCases<TypeParam>({
        {"clientlist with every option off",
         [&](TOstrumTS3& s) { s.ClientList(false, false, false, false, false, false, false, false, false, false, list); },
         "clientlist"},
        {"clientlist with every option in order",
         [&](TOstrumTS3& s) { s.ClientList(true, true, true, true, true, true, true, true, true, true, list); },
         "clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges"},
        {"clientlist with some options",
         [&](TOstrumTS3& s) { s.ClientList(false, true, false, true, false, false, true, false, true, false, list); },
         "clientlist -away -times -icon -ip"},
        {"clientinfo", [&](TOstrumTS3& s) { s.ClientInfo(5, info); }, "clientinfo clid=5", {"cid=3"}},
        {"clientfind escapes",
         [&](TOstrumTS3& s) { s.ClientFind("Zoë 🎧", found); },
         "clientfind pattern=Zoë\\s🎧",
         {"clid=5 client_nickname=Zoë\\s🎧"}},
        {"clientedit one pair", [](TOstrumTS3& s) { s.ClientEdit(5, "client_description", "AFK | back/soon"); },
         "clientedit clid=5 client_description=AFK\\s\\p\\sback\\/soon"},
        {"clientedit pairs after the target",
         [](TOstrumTS3& s) {
             // The target clid comes first and the pairs follow, matched by position. Escaping
             // applies to the values, so "x y" goes out as x\sy.
             s.ClientEdit(5, Keys {"client_description", "client_is_talker"}, Keys {"x y", "1"});
         },
         "clientedit clid=5 client_description=x\\sy client_is_talker=1"},
        {"clientdblist sends the caller's duration",
         [&](TOstrumTS3& s) { s.ClientDbList(0, 25, false, dbList); },
         "clientdblist start=0 duration=25",
         {"cldbid=1"}},
        {"clientdblist count last",
         [&](TOstrumTS3& s) { s.ClientDbList(100, 5000, true, dbList); },
         "clientdblist start=100 duration=5000 -count",
         {"count=1 cldbid=1"}},
        {"clientdbinfo", [&](TOstrumTS3& s) { s.ClientDbInfo(17, dbInfo); }, "clientdbinfo cldbid=17", {"client_database_id=17"}},
        {"clientdbfind by name",
         [&](TOstrumTS3& s) { s.ClientDbFind("Zoë", false, dbFound); },
         "clientdbfind pattern=Zoë",
         {"cldbid=17"}},
        {"clientdbfind by uid",
         [&](TOstrumTS3& s) { s.ClientDbFind("EYNC/x+=", true, dbFound); },
         "clientdbfind pattern=EYNC\\/x+= -uid",
         {"cldbid=17"}},
        {"clientdbedit one pair", [](TOstrumTS3& s) { s.ClientDbEdit(17, "client_description", "Ops Team"); },
         "clientdbedit cldbid=17 client_description=Ops\\sTeam"},
        {"clientdbedit pairs after the target",
         [](TOstrumTS3& s) {
             // An empty value still sends its key with the equals sign, giving
             // "client_description=", so a text can be set to nothing. Compare the move and kick
             // cases below, where an empty password or message drops its key altogether.
             s.ClientDbEdit(17, Keys {"client_description", "client_icon_id"}, Keys {"", "5"});
         },
         "clientdbedit cldbid=17 client_description= client_icon_id=5"},
        {"clientdbdelete", [](TOstrumTS3& s) { s.ClientDbDelete(17); }, "clientdbdelete cldbid=17"},
        {"clientgetids",
         [&](TOstrumTS3& s) { s.ClientGetIds("EYNCtSc4lz5i+kj5ZOcFl+AN7R4=", ids); },
         "clientgetids cluid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4=",
         {"cluid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4= cldbid=17 name=Zoë"}},
        {"clientgetdbidfromuid", [&](TOstrumTS3& s) { s.ClientGetDbIdFromUid("EYNCtSc4lz5i+kj5ZOcFl+AN7R4=", dbid); },
         "clientgetdbidfromuid cluid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4="},
        {"clientgetnamefromuid", [&](TOstrumTS3& s) { s.ClientGetNameFromUid("EYNCtSc4lz5i+kj5ZOcFl+AN7R4=", name); },
         "clientgetnamefromuid cluid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4="},
        {"clientgetnamefromdbid", [&](TOstrumTS3& s) { s.ClientGetNameFromDbId(17, name); }, "clientgetnamefromdbid cldbid=17"},
        {"clientsetserverquerylogin",
         [&](TOstrumTS3& s) { s.ClientSetServerQueryLogin("bot one", login); },
         "clientsetserverquerylogin client_login_name=bot\\sone",
         {"client_login_password=NEWpw"}},
        {"clientupdate one pair", [](TOstrumTS3& s) { s.ClientUpdate("client_nickname", "Korvane Bot"); },
         "clientupdate client_nickname=Korvane\\sBot"},
        {"clientupdate pairs in order",
         [](TOstrumTS3& s) {
             // There is no target id in this command, so the line goes straight from the command
             // name to the pairs, in the caller's order.
             s.ClientUpdate(Keys {"client_nickname", "client_away"}, Keys {"Bot", "1"});
         },
         "clientupdate client_nickname=Bot client_away=1"},
        {"clientmove several",
         [](TOstrumTS3& s) {
             // The ids are joined as "clid=12|clid=15" and stand last, while cid is sent once in
             // front of them. The next case pins the edge: with no ids the line keeps the blank
             // after "cid=7".
             s.ClientMove(Ids {12, 15}, 7, "");
         },
         "clientmove cid=7 clid=12|clid=15"},
        {"clientmove none ends in the blank", [](TOstrumTS3& s) { s.ClientMove(Ids {}, 7, ""); }, "clientmove cid=7 "},
        {"clientmove one with password", [](TOstrumTS3& s) { s.ClientMove(4, 765, "pass word"); },
         "clientmove cid=765 cpw=pass\\sword clid=4"},
        {"clientmove one without password", [](TOstrumTS3& s) { s.ClientMove(4, 765, ""); }, "clientmove cid=765 clid=4"},
        {"clientkick several",
         [](TOstrumTS3& s) {
             // The reason stands once in front of the joined ids, and the empty message leaves no
             // reasonmsg key. The cases with 255 and 0 below pin that the reason is written as
             // digits: a byte streamed as a character would send something else, and zero is not
             // treated as absent.
             s.ClientKick(Ids {3, 4}, 5, "");
         },
         "clientkick reasonid=5 clid=3|clid=4"},
        {"clientkick one with message", [](TOstrumTS3& s) { s.ClientKick(3, 4, "go away"); },
         "clientkick reasonid=4 reasonmsg=go\\saway clid=3"},
        {"clientkick reasonid is a number, not a character", [](TOstrumTS3& s) { s.ClientKick(3, 255, ""); },
         "clientkick reasonid=255 clid=3"},
        {"clientkick reasonid zero", [](TOstrumTS3& s) { s.ClientKick(Ids {3}, 0, ""); }, "clientkick reasonid=0 clid=3"},
        {"clientpoke message first", [](TOstrumTS3& s) { s.ClientPoke("hi there", 3); }, "clientpoke msg=hi\\sthere clid=3"},
    });
}

TYPED_TEST(ClientsCommands, ClientListFillsTheBaseColumnsAndOnlyTheColumnsOfEachOption)
{
    // These columns are expected in each round, whichever option is on. They are listed once here
    // and left out of the table below.
    const std::set<std::string> base = {"clid", "cid", "client_database_id", "client_nickname", "client_type"};
    struct TOption
    {
        // The option name without its dash. The empty name stands for the round with no option at
        // all.
        std::string flag;
        std::set<std::string> columns;
    };
    // With the base set this table names all thirty columns that Columns returns. A new column has
    // to be entered here under its option, otherwise the test expects it to stay untouched.
    const std::vector<TOption> options = {
        {"", {}},
        {"uid", {"client_unique_identifier"}},
        {"away", {"client_away", "client_away_message"}},
        {"voice",
         {"client_flag_talking", "client_input_muted", "client_output_muted", "client_input_hardware", "client_output_hardware",
          "client_talk_power", "client_is_talker", "client_is_priority_speaker", "client_is_recording",
          "client_is_channel_commander"}},
        {"times", {"client_idle_time", "client_created", "client_lastconnected"}},
        {"groups", {"client_servergroups", "client_channel_group_id", "client_channel_group_inherited_channel_id"}},
        {"info", {"client_version", "client_platform"}},
        {"icon", {"client_icon_id"}},
        {"country", {"client_country"}},
        {"ip", {"connection_client_ip"}},
        {"badges", {"client_badges"}},
    };
    TFakeServer server;
    // The reply carries every key, so a column filled without its option would show.
    for (const auto& option : options)
        server.Answer(option.flag.empty() ? "clientlist" : "clientlist -" + option.flag, {kQueryClient + "|" + kVoiceClient});
    auto session = Connect<TypeParam>(server);
    // The sentinel is rendered once. Its columns begin with "1:", those filled from the two-client
    // reply with "2:".
    const auto untouched = Columns(Sentinel());
    for (const auto& option : options) {
        // Adds the option to any failure message inside the loop, which otherwise would not tell
        // the rounds apart.
        SCOPED_TRACE("option " + option.flag);
        // True for the one argument whose name equals the current option, so each round switches
        // on a single option and the round with the empty name none.
        const auto on = [&](const char* flag) { return option.flag == flag; };
        // A fresh sentinel in each round: a reused record would still hold the columns filled for
        // the option before.
        TClientListResponse list = Sentinel();
        session->ClientList(on("uid"), on("away"), on("voice"), on("times"), on("groups"), on("info"), on("icon"), on("country"),
                            on("ip"), on("badges"), list);
        const auto columns = Columns(list);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto& [name, text] = columns[i];
            // A filled column is only checked for its length of two here; the values are the
            // subject of the next test. The other columns must equal the sentinel exactly, which
            // catches both a write and a clearing. Index i is valid for both lists because Columns
            // builds them in one fixed order.
            if (base.contains(name) || option.columns.contains(name))
                EXPECT_TRUE(text.starts_with("2:")) << name << " " << text;
            else
                EXPECT_EQ(text, untouched[i].second) << name;
        }
    }
}

TYPED_TEST(ClientsCommands, ClientListReadsEveryColumnOfEveryItem)
{
    // The third client is sparse: its missing keys read as -1, "" and false; 2 is not true.
    const std::string sparse = "clid=9 cid=3 client_database_id=18 client_nickname=Gast client_type=0 client_away=2 "
                               "client_flag_talking=-1";
    TFakeServer server;
    // The three items mix a full query client, a full voice client and a sparse one, so each
    // column below shows a value from each of them in that order.
    server.Answer("clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges",
                  {kQueryClient + "|" + kVoiceClient + "|" + sparse});
    auto session = Connect<TypeParam>(server);
    TClientListResponse l;
    session->ClientList(true, true, true, true, true, true, true, true, true, true, l);
    using N = std::vector<std::int64_t>;
    using S = std::vector<std::string>;
    using B = std::vector<bool>;
    EXPECT_EQ(l.clid, (N {1, 5, 9}));
    EXPECT_EQ(l.cid, (N {1, 3, 3}));
    EXPECT_EQ(l.client_database_id, (N {1, 17, 18}));
    EXPECT_EQ(l.client_nickname, (S {"serveradmin from 127.0.0.1:49725", "Zoë 🎧 | Müller", "Gast"}));
    EXPECT_EQ(l.client_type, (B {true, false, false}));
    EXPECT_EQ(l.client_away, (B {false, true, false}));
    EXPECT_EQ(l.client_away_message, (S {"", "brb / Kaffee", ""}));
    // These nine columns share one pattern: the query client sends 0, the voice client 1, and the
    // third client has no such key or, for client_flag_talking, sends -1. A talk power is a
    // number, so it is checked apart.
    for (const auto* column : {&l.client_flag_talking, &l.client_input_muted, &l.client_output_muted, &l.client_input_hardware,
                               &l.client_output_hardware, &l.client_is_talker, &l.client_is_priority_speaker,
                               &l.client_is_recording, &l.client_is_channel_commander})
        EXPECT_EQ(*column, (B {false, true, false}));
    EXPECT_EQ(l.client_talk_power, (N {0, 75, -1}));
    EXPECT_EQ(l.client_unique_identifier, (S {"serveradmin", "EYNCtSc4lz5i+kj5ZOcFl+AN7R4=", ""}));
    // The third client sends no groups and gets an empty inner list. The outer list keeps an entry
    // for it, so index 2 still belongs to clid 9.
    EXPECT_EQ(l.client_servergroups, (std::vector<N> {{2}, {6, 8}, {}}));
    EXPECT_EQ(l.client_channel_group_id, (N {8, 5, -1}));
    EXPECT_EQ(l.client_channel_group_inherited_channel_id, (N {1, 3, -1}));
    EXPECT_EQ(l.client_version, (S {"ServerQuery", "3.6.2 [Build: 1695203293]", ""}));
    EXPECT_EQ(l.client_platform, (S {"ServerQuery", "Windows", ""}));
    EXPECT_EQ(l.client_idle_time, (N {0, 1234, -1}));
    EXPECT_EQ(l.client_created, (N {0, 1600000000, -1}));
    EXPECT_EQ(l.client_lastconnected, (N {0, 1700000000, -1}));
    // 4294967295 must come back as a positive number and stay distinct from the -1 of the client
    // without the key; in 32 bits the two would have the same bit pattern.
    EXPECT_EQ(l.client_icon_id, (N {0, 4294967295, -1}));
    EXPECT_EQ(l.client_country, (S {"", "DE", ""}));
    EXPECT_EQ(l.connection_client_ip, (S {"127.0.0.1", "203.0.113.7", ""}));
    EXPECT_EQ(l.client_badges, (B {false, true, false}));
}

TYPED_TEST(ClientsCommands, CountryKeepsTwoCharactersAndBadgesReadTheOverwolfPair)
{
    struct TCase
    {
        // The badge text goes into the reply unescaped, so a new case must not contain a blank or
        // a pipe, which would split the item. The country is passed through Escape.
        std::string sent; // as on the wire
        std::string country;
        bool overwolf;
    };
    // The same texts serve as country and as badges: each case is one client.
    const std::vector<TCase> cases = {
        {"DE", "DE", false},
        {"DEU", "DE", false},
        {"ÄÖÜ", "ÄÖ", false},                            // two characters, four bytes
        {"🇩🇪🇦🇹", "🇩🇪", false},                           // each flag is two characters of four bytes
        {"overwolf=1", "ov", true},                      // a text that is only the pair
        {kBadgesAsSent, "Ov", true},                     // as real servers send it
        {"badges=c2368518-3728:OVERWOLF=1", "ba", true}, // any position, any letter case
        {"Overwolf=0:badges=c2368518", "Ov", false},
        {"overwolf=1x", "ov", false}, // not the number 1
        {"overwolf=2", "ov", false},
        {"overwolf", "ov", false},    // no value
        {"overwolfs=1", "ov", false}, // another key
    };
    // Builds one reply with a client per case, using the index as clid and a pipe before each item
    // but the first. Element i of the result columns then belongs to case i.
    std::string data;
    for (std::size_t i = 0; i < cases.size(); ++i)
        data += (i == 0 ? "" : "|") + std::string("clid=") + std::to_string(i) + " client_country=" + Escape(cases[i].sent)
            + " client_badges=" + cases[i].sent;
    TFakeServer server;
    server.Answer("clientlist -country -badges", {data});
    // The country and badges of clientinfo go through the same two rules, shown with the flags
    // text and the badge text. The cases are picked by index, so a case inserted before them would
    // change which ones are used.
    for (const auto& c : {cases[3], cases[5]})
        server.Answer("clientinfo clid=5", {"cid=3 client_country=" + Escape(c.sent) + " client_badges=" + c.sent});
    auto session = Connect<TypeParam>(server);

    TClientListResponse list;
    session->ClientList(false, false, false, false, false, false, false, true, false, true, list);
    // ASSERT stops the test on a wrong length; otherwise the loop below would index past the end
    // of a short column.
    ASSERT_EQ(list.client_country.size(), cases.size());
    ASSERT_EQ(list.client_badges.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(list.client_country[i], cases[i].country) << cases[i].sent;
        EXPECT_EQ(list.client_badges[i], cases[i].overwolf) << cases[i].sent;
    }
    // Both calls send the same line, so the replies are told apart by their order alone. This loop
    // must visit the cases in the order in which they were scripted.
    for (const auto& c : {cases[3], cases[5]}) {
        TClientInfoResponse info;
        session->ClientInfo(5, info);
        EXPECT_EQ(info.client_country, c.country);
        EXPECT_EQ(info.client_badges, c.overwolf);
    }
}

TYPED_TEST(ClientsCommands, ServerGroupPartThatIsNoNumberRaisesAConversionErrorNamingKeyAndText)
{
    TFakeServer server;
    // The bad part stands in the middle client on purpose. The client before it shows what is
    // kept, and the one after it shows that reading did not stop there.
    server.Answer("clientlist -groups",
                  {"clid=1 client_servergroups=6,8 client_channel_group_id=8|clid=2 "
                   "client_servergroups=6,x8|clid=3 client_servergroups=9 client_channel_group_id=7"});
    server.Answer("clientinfo clid=2", {"cid=1 client_servergroups=6,99999999999"});
    auto session = Connect<TypeParam>(server);
    TClientListResponse list;
    try {
        session->ClientList(false, false, false, false, true, false, false, false, false, false, list);
        // FAIL leaves the test at once when nothing is thrown, since the checks on the message
        // make no sense without the exception.
        FAIL() << "a bad server group id was accepted";
    } catch (const TConvertError& e) {
        // A caller needs both pieces to find the cause: the key tells which column failed, and the
        // text tells which part of "6,x8" was not a number.
        EXPECT_NE(std::string(e.what()).find("client_servergroups"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("x8"), std::string::npos) << e.what();
    }
    // Every other column is complete, also for the items after the bad one.
    EXPECT_EQ(list.client_servergroups.front(), (std::vector<std::int64_t> {6, 8}));
    EXPECT_EQ(list.clid, (std::vector<std::int64_t> {1, 2, 3}));
    // The second client did not send this key and reads as -1. The 7 of the third proves that the
    // error was raised after the remaining columns had been filled.
    EXPECT_EQ(list.client_channel_group_id, (std::vector<std::int64_t> {8, -1, 7}));
    TClientInfoResponse info;
    // 99999999999 consists of digits but is too large for a 32-bit id, so it is refused rather
    // than cut. The call also shows that the session can still be used after a conversion error.
    EXPECT_THROW(session->ClientInfo(2, info), TConvertError); // outside 32 bits
}

TYPED_TEST(ClientsCommands, ClientInfoReadsEveryFieldAndCutsTheHashToFortyCharacters)
{
    TFakeServer server;
    // LineOf covers the plainly read fields. The others are appended by hand, each with a value
    // that exercises its rule, such as a hash longer than the limit.
    server.Answer("clientinfo clid=5",
                  {LineOf(kInfoFields) + " client_servergroups=6,8 client_country=DE client_badges=" + kBadgesAsSent
                   + " client_base64HashClientUID=" + kLongHash});
    // Bare keys and missing keys: every field is written with the not-found value.
    server.Answer("clientinfo clid=6", {"client_meta_data client_away_message client_servergroups client_badges"});
    server.Answer("clientdbinfo cldbid=17", {LineOf(kDbInfoFields) + " client_base64HashClientUID=" + kLongHash});
    auto session = Connect<TypeParam>(server);

    TClientInfoResponse info;
    session->ClientInfo(5, info);
    ExpectFields(kInfoFields, info);
    EXPECT_EQ(info.client_servergroups, (std::vector<std::int64_t> {6, 8}));
    EXPECT_EQ(info.client_country, "DE");
    EXPECT_TRUE(info.client_badges);
    // The first forty of the 43 characters are kept, which drops the closing XYZ.
    EXPECT_EQ(info.client_base64HashClientUID, kLongHash.substr(0, 40));

    // The record is reused on purpose. It is still full from the first reply, so the not-found
    // values checked next must have been written by this call.
    session->ClientInfo(6, info);
    ExpectNotFound(kInfoFields, info);
    EXPECT_TRUE(info.client_servergroups.empty());
    EXPECT_EQ(info.client_country, "");
    EXPECT_FALSE(info.client_badges);
    EXPECT_EQ(info.client_base64HashClientUID, "");

    TClientDBInfoResponse dbInfo;
    session->ClientDbInfo(17, dbInfo);
    ExpectFields(kDbInfoFields, dbInfo);
    EXPECT_EQ(dbInfo.client_base64HashClientUID, kLongHash); // kept whole here
}

TYPED_TEST(ClientsCommands, ClientInfoReadsTheSameRecordWhateverTheKeyOrder)
{
    // Read key after key while the reply keeps the order asked for, from an index once it does
    // not; the fields with rules of their own are read either way.
    const std::vector<std::string> sent = Tokens(kClientInfoAsSent);
    const std::vector<std::string> reversed(sent.rbegin(), sent.rend());
    std::vector<std::string> halvesSwapped = sent;
    // Rotating by half the length puts the second half in front. Inside each half the keys keep
    // their order, so the sequence breaks at one place and not, as in the reversed reply, at each
    // key.
    std::rotate(halvesSwapped.begin(), halvesSwapped.begin() + static_cast<std::ptrdiff_t>(sent.size() / 2), halvesSwapped.end());
    TFakeServer server;
    // Three replies to the same line, used up in this order: as sent, reversed, halves swapped.
    // The calls below rely on that order.
    for (const auto& line : {Join(sent), Join(reversed), Join(halvesSwapped)})
        server.Answer("clientinfo clid=5", {line});
    // A bad server group id raises where it stands: the fields after it keep what they held.
    server.Answer("clientinfo clid=6", {"cid=12 client_servergroups=6,x8 client_created=1586364772"});
    auto session = Connect<TypeParam>(server);

    // The reply in its usual order gives the yardstick. Some of its fields are checked against
    // literal values first, so that three equally wrong records could not pass.
    TClientInfoResponse expected;
    session->ClientInfo(5, expected);
    EXPECT_EQ(expected.client_nickname, "Zoë | Support 🎧");
    EXPECT_EQ(expected.client_servergroups, (std::vector<std::int64_t> {6, 8, 27}));
    // The reply says PLX, and the country is cut to its first two characters.
    EXPECT_EQ(expected.client_country, "PL");
    EXPECT_TRUE(expected.client_badges);
    EXPECT_EQ(expected.client_base64HashClientUID, kLongHash.substr(0, 40));
    EXPECT_EQ(expected.client_channel_group_inherited_channel_id, 13);
    EXPECT_EQ(expected.connection_filetransfer_bandwidth_received, 2);
    EXPECT_EQ(expected.connection_bandwidth_received_last_minute_total, 101);
    EXPECT_EQ(expected.connection_client_ip, "203.0.113.47");
    // The names serve as labels in the trace only; which reply is read depends on the order
    // scripted above.
    for (const char* order : {"reversed", "halves swapped"}) {
        SCOPED_TRACE(order);
        TClientInfoResponse info;
        session->ClientInfo(5, info);
        ExpectSameInfo(info, expected);
    }

    TClientInfoResponse info;
    // 77 differs both from the value in the reply and from the -1 of a missing key, so a write to
    // this field would show.
    info.client_created = 77;
    EXPECT_THROW(session->ClientInfo(6, info), TConvertError);
    // The fields are written one after the other: cid, before the bad groups, already holds the
    // new value, while client_created keeps its 77. After a conversion error the record is
    // therefore a mix of old and new. The client list, in contrast, fills its other columns before
    // it raises.
    EXPECT_EQ(info.cid, 12);
    EXPECT_EQ(info.client_created, 77);
}

TYPED_TEST(ClientsCommands, ClientFindReadsTheFirstMatchAloneOrEveryMatchAsColumns)
{
    TFakeServer server;
    // The reply is scripted twice because each of the two calls below sends the command itself.
    server.Answer("clientfind pattern=o", {"clid=5 client_nickname=foo|clid=7 client_nickname=b\\sar|clid=9 client_nickname"});
    server.Answer("clientfind pattern=o", {"clid=5 client_nickname=foo|clid=7 client_nickname=b\\sar|clid=9 client_nickname"});
    auto session = Connect<TypeParam>(server);
    TClientFindResponse found;
    // The type of the record chooses the overload: this one has plain fields and takes the first
    // match, while the one below has vectors and takes all three.
    session->ClientFind("o", found);
    EXPECT_EQ(found.clid, 5);
    EXPECT_EQ(found.client_nickname, "foo"); // never "foo|clid=7"
    TClientFindListResponse all;
    session->ClientFind("o", all);
    EXPECT_EQ(all.clid, (std::vector<std::int64_t> {5, 7, 9}));
    // The last match sends client_nickname without a value; it still gets an entry, so the two
    // columns stay equally long.
    EXPECT_EQ(all.client_nickname, (std::vector<std::string> {"foo", "b ar", ""}));
}

TYPED_TEST(ClientsCommands, ClientDbListReadsCountFromTheWholeLineThenTheColumns)
{
    // The count belongs to the whole reply but is sent inside the first item, in front of cldbid.
    // It must be read once as a number and must not disturb the columns of that item.
    const std::string first = "count=3 cldbid=1 client_unique_identifier=serveradmin client_nickname=serveradmin "
                              "client_created=1600000000 client_lastconnected=1700000000 client_totalconnections=0 "
                              "client_description client_lastip";
    const std::string second = "cldbid=17 client_unique_identifier=EYNCtSc4lz5i+kj5ZOcFl+AN7R4= client_nickname=Zoë\\s🎧 "
                               "client_created=1600000001 client_lastconnected=1700000001 client_totalconnections=12 "
                               "client_description=Admin\\s\\p\\sOps client_lastip=203.0.113.7";
    TFakeServer server;
    // The third item carries nothing but its id, so the other columns must be padded with -1 or an
    // empty text to stay in step with cldbid.
    server.Answer("clientdblist start=0 duration=100 -count", {first + "|" + second + "|cldbid=18"});
    server.Answer("clientdblist start=3 duration=100", {second});
    server.ExpectLine("clientdblist start=4 duration=100").Reply({"error id=1281 msg=database\\sempty\\sresult\\sset"});
    auto session = Connect<TypeParam>(server);

    TClientDBListResponse list;
    session->ClientDbList(0, 100, true, list);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.cldbid, (std::vector<std::int64_t> {1, 17, 18}));
    EXPECT_EQ(list.client_unique_identifier, (std::vector<std::string> {"serveradmin", "EYNCtSc4lz5i+kj5ZOcFl+AN7R4=", ""}));
    EXPECT_EQ(list.client_nickname, (std::vector<std::string> {"serveradmin", "Zoë 🎧", ""}));
    EXPECT_EQ(list.client_created, (std::vector<std::int64_t> {1600000000, 1600000001, -1}));
    EXPECT_EQ(list.client_lastconnected, (std::vector<std::int64_t> {1700000000, 1700000001, -1}));
    EXPECT_EQ(list.client_totalconnections, (std::vector<std::int64_t> {0, 12, -1}));
    EXPECT_EQ(list.client_description, (std::vector<std::string> {"", "Admin | Ops", ""}));
    EXPECT_EQ(list.client_lastip, (std::vector<std::string> {"", "203.0.113.7", ""}));

    session->ClientDbList(3, 100, false, list);
    // Without the count option the reply has no such key, and the earlier 3 is overwritten with
    // -1. A caller must not take the field for the number of entries read.
    EXPECT_EQ(list.count, -1);
    // The record was reused, so one element here also shows that the three earlier ones were
    // replaced.
    EXPECT_EQ(list.cldbid, std::vector<std::int64_t> {17});

    // Past the end: an error, and the record keeps what it held.
    EXPECT_THROW(session->ClientDbList(4, 100, false, list), TTS3Error);
    EXPECT_EQ(list.cldbid, std::vector<std::int64_t> {17});
}

TYPED_TEST(ClientsCommands, IdAndNameLookupsReadTheirRecords)
{
    // Plus and equals signs need no escaping and this id has no slash, so it can be joined to the
    // lines as it is. Its closing equals sign also shows that a value may contain one.
    const std::string uid = "EYNCtSc4lz5i+kj5ZOcFl+AN7R4=";
    TFakeServer server;
    // The same identity appears twice under different names, so the columns must keep repeated ids
    // and not merge them.
    server.Answer("clientgetids cluid=" + uid, {"cluid=" + uid + " cldbid=17 name=Zoë\\s🎧|cluid=" + uid + " cldbid=17 name=Zoë"});
    server.Answer("clientgetdbidfromuid cluid=" + uid, {"cluid=" + uid + " cldbid=17"});
    server.Answer("clientgetnamefromuid cluid=" + uid, {"cluid=" + uid + " cldbid=17 name=Zoë\\s🎧"});
    server.Answer("clientgetnamefromdbid cldbid=18", {"cluid=serveradmin cldbid=18 name=serveradmin"});
    server.Answer("clientdbfind pattern=Zo -uid", {"cldbid=17|cldbid=18"});
    server.Answer("clientsetserverquerylogin client_login_name=bot", {"client_login_password=dC\\/8+zB2"});
    auto session = Connect<TypeParam>(server);

    TClientGetIDsResponse ids;
    session->ClientGetIds(uid, ids);
    EXPECT_EQ(ids.cluid, (std::vector<std::string> {uid, uid}));
    EXPECT_EQ(ids.cldbid, (std::vector<std::int64_t> {17, 17}));
    EXPECT_EQ(ids.name, (std::vector<std::string> {"Zoë 🎧", "Zoë"}));

    TClientGetDBIDFromUIDResponse dbid;
    session->ClientGetDbIdFromUid(uid, dbid);
    EXPECT_EQ(dbid.cluid, uid);
    EXPECT_EQ(dbid.cldbid, 17);

    // Both name lookups fill this type of record. It is used twice, and the second call must
    // replace all three fields.
    TClientGetNameFromUIDResponse name;
    session->ClientGetNameFromUid(uid, name);
    EXPECT_EQ(name.cluid, uid);
    EXPECT_EQ(name.cldbid, 17);
    EXPECT_EQ(name.name, "Zoë 🎧");
    session->ClientGetNameFromDbId(18, name);
    EXPECT_EQ(name.cluid, "serveradmin");
    EXPECT_EQ(name.cldbid, 18);
    EXPECT_EQ(name.name, "serveradmin");

    TClientDBFindResponse dbFound;
    session->ClientDbFind("Zo", true, dbFound);
    EXPECT_EQ(dbFound.cldbid, (std::vector<std::int64_t> {17, 18}));

    TClientSetServerQueryLoginResponse login;
    session->ClientSetServerQueryLogin("bot", login);
    // The password arrives as dC\/8+zB2 and must be unescaped before it is handed on, otherwise a
    // login with it would fail.
    EXPECT_EQ(login.client_login_password, "dC/8+zB2");
}

TYPED_TEST(ClientsCommands, RefusedCommandsRaiseBeforeTheRecordIsWritten)
{
    TFakeServer server;
    // The three replies consist of the error line alone. Each record below is given a value first,
    // because a default record could not show whether it had been written.
    server.ExpectLine("clientinfo clid=99").Reply({"error id=512 msg=invalid\\sclientID"});
    server.ExpectLine("clientlist").Reply({"error id=1024 msg=invalid\\sserverID"});
    server.ExpectLine("clientfind pattern=nobody").Reply({"error id=512 msg=invalid\\sclientID"});
    auto session = Connect<TypeParam>(server);
    TClientInfoResponse info;
    info.client_nickname = "kept";
    EXPECT_THROW(session->ClientInfo(99, info), TTS3Error);
    // The error has to be raised before reading begins; read from a reply without data, the
    // nickname would have become empty.
    EXPECT_EQ(info.client_nickname, "kept");
    TClientListResponse list;
    list.clid = {42};
    EXPECT_THROW(session->ClientList(false, false, false, false, false, false, false, false, false, false, list), TTS3Error);
    // A list read from a reply without data would have replaced this single 42, so its survival
    // shows that the columns were not touched.
    EXPECT_EQ(list.clid, std::vector<std::int64_t> {42});
    TClientFindResponse found;
    found.clid = 42;
    EXPECT_THROW(session->ClientFind("nobody", found), TTS3Error);
    EXPECT_EQ(found.clid, 42);
}
