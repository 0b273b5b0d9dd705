/*
 * Generates the reply texts that the fake server sends and, next to them, the values a correct
 * parse must give back. MakeClientList writes each client in its escaped wire form and keeps the
 * plain form of a few fields, so the check compares with text that never went through the
 * library's own unescaping. ReplyOf turns a data line into a full reply, and ServerReplies files
 * replies under the command word that the server looks up. Nothing is shared between calls: the
 * generator's state lives inside one MakeClientList call, so a second process can rebuild the same
 * list from the client count alone.
 */
#include "bench/support/BenchData.h"

#include "bench/support/BenchServer.h"

#include <array>
#include <string_view>

namespace OstrumTS3::Bench {

namespace {

// A fixed pseudo-random sequence, so that every run measures the same bytes.
class TSequence
{
public:
    // A linear congruential step: the multiplication wraps at 64 bits on purpose. The low bits of
    // such a generator repeat after short periods, so the shift drops them and returns the upper
    // 31 bits.
    std::uint64_t Next()
    {
        FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
        return FState >> 33;
    }
    // Gives 0 to limit - 1. The limit must not be zero, because it is the divisor.
    std::uint64_t Below(std::uint64_t limit) { return Next() % limit; }

private:
    // The fixed start value makes the sequence repeat. Since values are drawn in order, a draw
    // added or removed in MakeClientList changes the random fields that come after it.
    std::uint64_t FState = 0x2545F4914F6CDD1DULL;
};

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A 28-character identity in base64 as servers show it; "/" goes out escaped.
void AppendUid(TSequence& random, std::string& escaped, std::string& plain)
{
    // 27 drawn characters plus the closing "=" make 28 in the plain form. The escaped form is one
    // longer for each "/" drawn.
    for (int i = 0; i < 27; ++i) {
        const char c = kBase64[random.Below(kBase64.size())];
        plain.push_back(c);
        if (c == '/')
            escaped.append("\\/");
        else
            escaped.push_back(c);
    }
    plain.push_back('=');
    escaped.push_back('=');
}

// One name in two forms that must be kept in step: escaped goes into the line, plain is what the
// parse must return for it.
struct TNickname
{
    std::string escaped;
    std::string plain;
};

// Nicknames as seen on busy servers: escaped blanks and slashes, accents, CJK, emoji.
TNickname Nickname(std::size_t i, std::size_t variant)
{
    // The number keeps names of the same variant apart.
    const std::string n = std::to_string(i);
    switch (variant) {
    case 0:
        return {"\xF0\x9F\x8E\xAE\\sGamer" + n + "\\s\\/\\s\xF0\x9F\x94\xA5",
                "\xF0\x9F\x8E\xAE Gamer" + n + " / \xF0\x9F\x94\xA5"};
    case 1:
        return {"J\xC3\xBCrgen\\s\\p\\sAFK" + n, "J\xC3\xBCrgen | AFK" + n};
    case 2:
        return {"\xC5\x81ukasz_" + n, "\xC5\x81ukasz_" + n};
    case 3:
        return {"Player\\s" + n, "Player " + n};
    case 4:
        return {"\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E" + n, "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E" + n};
    case 5:
        return {"Zo\xC3\xAB\\s\\/\\sDJ" + n, "Zo\xC3\xAB / DJ" + n};
    case 6:
        // The literal is split because a hex escape takes in all hex digits that follow: joined,
        // "\x91" and the "a" of "and" would be read as one escape.
        return {"\xC3\x91"
                "and\xC3\xBA-"
                    + n,
                "\xC3\x91"
                "and\xC3\xBA-"
                    + n};
    // The caller passes a remainder of 8, so this stands for variant 7: plain ASCII with nothing
    // to unescape.
    default:
        return {"xX_Sniper_Xx" + n, "xX_Sniper_Xx" + n};
    }
}

// Platforms and versions are stored already escaped, since they are copied straight into the line;
// no plain form is kept to check them.
constexpr std::array<std::string_view, 4> kPlatforms = {"Windows", "Linux", "OS\\sX", "Android"};
constexpr std::array<std::string_view, 3> kVersions
    = {"3.6.2\\s[Build:\\s1701868400]", "3.5.6\\s[Build:\\s1606312422]", "5.0.0-beta.77\\s[Build:\\s1700056437]"};

} // namespace

// A complete reply with its line ends, to be used as it is and not passed through ReplyOf. The
// training run checks client_login_name, so that value must stay "serveradmin".
std::string WhoAmIReply()
{
    return "virtualserver_status=online virtualserver_id=1 virtualserver_unique_identifier=zQ3ZbA\\/3Xj+7yS0mWRcAbcRl8tE= "
           "virtualserver_port=9987 client_id=700 client_channel_id=1 "
           "client_nickname=serveradmin\\sfrom\\s127.0.0.1:49725 client_database_id=1 client_login_name=serveradmin "
           "client_unique_identifier=serveradmin client_origin_server_id=1\n\r"
        + std::string(kOkLine);
}

TClientList MakeClientList(std::size_t clients)
{
    TClientList list;
    list.count = clients;
    // An estimate of 900 bytes a client, about 9 MB for 10,000, which spares repeated regrowth. A
    // longer line would still be correct and only cost a reallocation.
    list.line.reserve(clients * 900);
    TSequence random;
    for (std::size_t i = 0; i < clients; ++i) {
        std::string& s = list.line;
        // The bar separates entries, so it goes before each client but the first; a trailing one
        // would start an empty entry.
        if (i > 0)
            s.push_back('|');
        // One client in 50 is a query client (17, 67, 117 and so on), which makes 200 of 10,000.
        // These take the other branch for name, uid, groups, version and address.
        const bool query = i % 50 == 17;
        const std::size_t cid = 1 + i % 97;
        // Variant 0 (emoji) falls on the last client, the one that is checked.
        const TNickname nick = query ? TNickname {"serveradmin\\sfrom\\s127.0.0.1:" + std::to_string(40000 + i),
                                                  "serveradmin from 127.0.0.1:" + std::to_string(40000 + i)}
                                     : Nickname(i, (clients - 1 - i) % 8);
        s += "clid=" + std::to_string(i + 1) + " cid=" + std::to_string(cid) + " client_database_id=" + std::to_string(1000 + i)
            + " client_nickname=" + nick.escaped + " client_type=" + (query ? "1" : "0");
        // Query clients are left out, so 17 is not away although 17 % 7 is 3. Later matches
        // overwrite awayIndex and awayMessage, so the last one stays: index 9999 for 10,000
        // clients. Below four clients there is no match and both keep their initial values.
        if (!query && i % 7 == 3) {
            s += " client_away=1 client_away_message=brb\\s\\/\\sdinner\\sat\\s19:00\\s\xF0\x9F\x8D\x95";
            list.awayIndex = i;
            list.awayMessage = "brb / dinner at 19:00 \xF0\x9F\x8D\x95";
        } else {
            // A key without "=" is how an empty value is sent, so the parser meets this form as
            // well.
            s += " client_away=0 client_away_message";
        }
        const bool talking = random.Below(10) == 0;
        s += std::string(" client_flag_talking=") + (talking ? "1" : "0") + " client_input_muted="
            + (random.Below(5) == 0 ? "1" : "0") + " client_output_muted=" + (random.Below(20) == 0 ? "1" : "0")
            + " client_input_hardware=" + (query ? "0" : "1") + " client_output_hardware=" + (query ? "0" : "1")
            + " client_talk_power=" + std::to_string(query ? 0 : 25 + random.Below(50))
            + " client_is_talker=0 client_is_priority_speaker=0 client_is_recording=0"
            + " client_is_channel_commander=" + (random.Below(30) == 0 ? "1" : "0");
        // AppendUid writes the escaped uid directly into the line and the plain one into uid,
        // which is needed below if this is the last client.
        s += " client_unique_identifier=";
        std::string uid;
        if (query) {
            s += "serveradmin";
            uid = "serveradmin";
        } else {
            AppendUid(random, s, uid);
        }
        // Runs from 10 to 29. It is kept in a variable because the same number goes into the line
        // and into lastServerGroups.
        const std::int64_t extraGroup = 10 + static_cast<std::int64_t>(i % 20);
        if (query) {
            s += " client_servergroups=2";
        } else {
            s += " client_servergroups=6,8," + std::to_string(extraGroup);
        }
        s += " client_channel_group_id=" + std::to_string(5 + i % 4)
            + " client_channel_group_inherited_channel_id=" + std::to_string(cid);
        if (query) {
            s += " client_version=ServerQuery client_platform=ServerQuery";
        } else {
            s += " client_version=" + std::string(kVersions[i % kVersions.size()])
                + " client_platform=" + std::string(kPlatforms[i % kPlatforms.size()]);
        }
        // The icon id 3845251722 is above the signed 32-bit maximum of 2147483647, so a parse into
        // a type that narrow would not hold it.
        s += " client_idle_time=" + std::to_string(random.Below(3600000)) + " client_created="
            + std::to_string(1500000000 + 3571 * i) + " client_lastconnected=" + std::to_string(1700000000 + 17 * i)
            + " client_icon_id=" + (i % 13 == 0 ? std::string("3845251722") : std::string("0"));
        if (query) {
            s += " client_country client_estimated_location connection_client_ip=127.0.0.1 client_badges";
        } else {
            static constexpr std::array<std::string_view, 6> countries = {"DE", "US", "PL", "JP", "FR", "BR"};
            // The first two numbers of the address come from the index: client 450 gets 10 + 50 =
            // 60 and 450 / 200 = 2, so "60.2.", followed by two random numbers.
            s += " client_country=" + std::string(countries[i % countries.size()]) + " client_estimated_location"
                + " connection_client_ip=" + std::to_string(10 + i % 200) + "." + std::to_string(i / 200 % 250) + "."
                + std::to_string(random.Below(250)) + "." + std::to_string(1 + random.Below(250));
            // As with the away message, the last match wins: index 9993 for 10,000 clients. The
            // first match is index 5, so a list of fewer than six leaves overwolfIndex at 0.
            if (i % 11 == 5) {
                s += " client_badges=Overwolf=1:badges=c2368518-3728-4260-bcd1-8b85e9f8984c";
                list.overwolfIndex = i;
            } else if (i % 2 == 0) {
                // The badge value itself holds "=" signs and a comma, so a reader must end the key
                // at the first "=" and keep the rest whole.
                s += " client_badges=Overwolf=0:badges=c2368518-3728-4260-bcd1-8b85e9f8984c,"
                     "94ec66de-5940-4e38-b002-970df0cf6c94";
            } else {
                s += " client_badges";
            }
        }
        // The expected values follow the kind of the last client: a list of 18 ends on query
        // client 17 and expects uid "serveradmin" and group 2 alone. With zero clients the loop
        // never runs, and the line and these fields stay empty.
        if (i + 1 == clients) {
            list.lastNickname = nick.plain;
            list.lastUid = uid;
            list.lastServerGroups = query ? std::vector<std::int64_t> {2} : std::vector<std::int64_t> {6, 8, extraGroup};
        }
    }
    return list;
}

// The data line must come without a line end, since LF CR is added here before the error line.
std::string ReplyOf(const std::string& dataLine) { return dataLine + "\n\r" + std::string(kOkLine); }

// A fixed line without a line end, so it has to go through ReplyOf before it is served. The
// training run expects cid=12 from it. It mixes bare keys, escaped text, UTF-8 and values that
// contain "=", such as the signature's closing "==".
std::string ClientInfoLine()
{
    return "cid=12 client_idle_time=48213 client_unique_identifier=Hq4c8r2\\/vM0zPp1T+Yq6QaXWnE= "
           "client_nickname=\xC5\x81ukasz\\s\\/\\sSupport\\s\xF0\x9F\x8E\xA7 "
           "client_version=3.6.2\\s[Build:\\s1701868400] client_platform=Windows client_input_muted=0 "
           "client_output_muted=0 client_outputonly_muted=0 client_input_hardware=1 client_output_hardware=1 "
           "client_default_channel=\\/12 client_meta_data client_is_recording=0 "
           "client_version_sign=mUn3DBf2Rw\\/DSwUpwuBwDJpdHy\\/ndWzOr3X9FXr2M7ilCyeDPPVYz2r5Q6mmcJgNL2vpPDsDcSUX5Q9HGUDCAw== "
           "client_security_hash client_login_name client_database_id=48731 client_channel_group_id=8 "
           "client_servergroups=6,8,27 client_created=1586364772 client_lastconnected=1702303311 "
           "client_totalconnections=1893 client_away=0 client_away_message client_type=0 "
           "client_flag_avatar=7c5b8a3e0a12e8b8d2c1ad6ae4f7c930 client_talk_power=75 client_talk_request=0 "
           "client_talk_request_msg client_description=Admin\\s\\p\\sMod\\s-\\scontact\\svia\\sforum client_is_talker=0 "
           "client_month_bytes_uploaded=1048576 client_month_bytes_downloaded=73400320 "
           "client_total_bytes_uploaded=52428800 client_total_bytes_downloaded=1073741824 "
           "client_is_priority_speaker=0 client_unread_messages=2 client_nickname_phonetic=lukasch "
           "client_needed_serverquery_view_power=75 client_default_token client_icon_id=3845251722 "
           "client_is_channel_commander=0 client_country=PL client_channel_group_inherited_channel_id=12 "
           "client_badges=Overwolf=0:badges=c2368518-3728-4260-bcd1-8b85e9f8984c "
           "client_integrations client_signed_badges "
           "client_base64HashClientUID=ihcbhfcgjkmnkdlkpbgjifikdmhjjknjbhdcjhdg "
           "connection_filetransfer_bandwidth_sent=0 connection_filetransfer_bandwidth_received=0 "
           "connection_packets_sent_total=129834 connection_bytes_sent_total=14290120 "
           "connection_packets_received_total=118203 connection_bytes_received_total=10843387 "
           "connection_bandwidth_sent_last_second_total=81 connection_bandwidth_sent_last_minute_total=97 "
           "connection_bandwidth_received_last_second_total=83 connection_bandwidth_received_last_minute_total=101 "
           "connection_connected_time=5423114 connection_client_ip=203.0.113.47";
}

// The std::less<> comparison lets the server look up a string_view of the received line without
// building a std::string for each command.
std::map<std::string, std::string, std::less<>> ServerReplies(const std::string& listReply)
{
    std::map<std::string, std::string, std::less<>> replies;
    replies.emplace("whoami", WhoAmIReply());
    replies.emplace("quit", std::string(kOkLine));
    // Without a list reply the key is left out, and "clientlist" is then answered as an unknown
    // command. A caller may add further commands to the returned map, as the training run does
    // with "clientinfo".
    if (!listReply.empty())
        replies.emplace("clientlist", listReply);
    return replies;
}

} // namespace OstrumTS3::Bench
