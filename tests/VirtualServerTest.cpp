// The selected virtual server: serverinfo in its four records, the connection statistics,
// temporary passwords and serveredit.
#include "tests/support/Wire.h"

#include <algorithm>
#include <limits>
#include <random>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// Empty on purpose: the tests share no state, so each one builds its own scripted server, session
// and records. The template parameter is the session type under test, which the bodies hand to
// Connect or RunLineCases as TypeParam.
template <class TSession> class VirtualServer : public ::testing::Test
{
};
// Binds the fixture to the session types and has to stand before the first TYPED_TEST. Each test
// below is then instantiated once per listed type, so an expectation must hold for all of them.
TYPED_TEST_SUITE(VirtualServer, TSessionTypes);

using TNames = std::vector<std::string>;

// The fields of a record that one of its field groups declares.
template <class TGroup> const TGroup& Part(const TGroup& record) { return record; }

// 2^64 - 1, sent as 18446744073709551615 for both bandwidth limits and the download quota. It is
// beyond the range of a signed 64-bit integer, so the fields compared with it have to be unsigned.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// A serverinfo reply as a 3.13 server sends it, with every antiflood key of the older and
// newer rules so that each record finds its own; bare keys for empty values.
std::string ServerInfoLine()
{
    // Raw strings keep the protocol's escapes (\s, \p, \/) as literal backslashes, as they travel
    // on the wire. The order matters too: the key order test cuts the reply after six entries, so
    // virtualserver_maxclients must stay the sixth and virtualserver_clientsonline must stay
    // behind it. The connection_ values count up from 101 so that no two of them are equal.
    return Join({
        R"(virtualserver_unique_identifier=yZGHm7ws3IHvdXy2bTgmqbA2Og0=)",
        R"(virtualserver_name=Zoë’s\sServer\s🎮\s\p\sLAN)",
        R"(virtualserver_welcomemessage=Welcome\sto\sTeamSpeak,\scheck\s[URL]www.teamspeak.com[\/URL]\sfor\slatest\sinformation)",
        R"(virtualserver_platform=Linux)",
        R"(virtualserver_version=3.13.7\s[Build:\s1655727713])",
        R"(virtualserver_maxclients=32)",
        R"(virtualserver_password)",
        R"(virtualserver_clientsonline=3)",
        R"(virtualserver_channelsonline=7)",
        R"(virtualserver_created=1614012345)",
        R"(virtualserver_uptime=864123)",
        R"(virtualserver_codec_encryption_mode=2)",
        R"(virtualserver_hostmessage)",
        R"(virtualserver_hostmessage_mode=0)",
        R"(virtualserver_filebase=files\/virtualserver_1)",
        R"(virtualserver_default_server_group=8)",
        R"(virtualserver_default_channel_group=9)",
        R"(virtualserver_flag_password=1)",
        R"(virtualserver_default_channel_admin_group=5)",
        R"(virtualserver_max_download_total_bandwidth=18446744073709551615)",
        R"(virtualserver_max_upload_total_bandwidth=18446744073709551615)",
        R"(virtualserver_hostbanner_url=https:\/\/example.org\/?lang=de&x=1)",
        R"(virtualserver_hostbanner_gfx_url)",
        R"(virtualserver_hostbanner_gfx_interval=0)",
        R"(virtualserver_complain_autoban_count=5)",
        R"(virtualserver_complain_autoban_time=1200)",
        R"(virtualserver_complain_remove_time=3600)",
        R"(virtualserver_min_clients_in_channel_before_forced_silence=100)",
        R"(virtualserver_priority_speaker_dimm_modificator=-18.0000)",
        R"(virtualserver_id=1)",
        R"(virtualserver_antiflood_points_tick_reduce=5)",
        R"(virtualserver_antiflood_points_needed_warning=21)",
        R"(virtualserver_antiflood_points_needed_kick=22)",
        R"(virtualserver_antiflood_points_needed_ban=23)",
        R"(virtualserver_antiflood_ban_time=300)",
        R"(virtualserver_antiflood_points_needed_command_stop=140)",
        R"(virtualserver_antiflood_points_needed_ip_ban=260)",
        R"(virtualserver_antiflood_points_needed_command_block=150)",
        R"(virtualserver_antiflood_points_needed_ip_block=250)",
        R"(virtualserver_client_connections=12)",
        R"(virtualserver_query_client_connections=340)",
        R"(virtualserver_hostbutton_tooltip)",
        R"(virtualserver_hostbutton_url)",
        R"(virtualserver_hostbutton_gfx_url)",
        R"(virtualserver_queryclientsonline=1)",
        R"(virtualserver_download_quota=18446744073709551615)",
        R"(virtualserver_upload_quota=1048576)",
        R"(virtualserver_month_bytes_downloaded=0)",
        R"(virtualserver_month_bytes_uploaded=1024)",
        R"(virtualserver_total_bytes_downloaded=5000000000)",
        R"(virtualserver_total_bytes_uploaded=6000000000)",
        R"(virtualserver_port=9987)",
        R"(virtualserver_autostart=1)",
        R"(virtualserver_machine_id)",
        R"(virtualserver_needed_identity_security_level=8)",
        R"(virtualserver_log_client=0)",
        R"(virtualserver_log_query=0)",
        R"(virtualserver_log_channel=0)",
        R"(virtualserver_log_permissions=1)",
        R"(virtualserver_log_server=0)",
        R"(virtualserver_log_filetransfer=0)",
        R"(virtualserver_min_client_version=1445512488)",
        R"(virtualserver_name_phonetic=zoe)",
        R"(virtualserver_icon_id=-1294197376)",
        R"(virtualserver_reserved_slots=0)",
        R"(virtualserver_total_packetloss_speech=0.0000)",
        R"(virtualserver_total_packetloss_keepalive=0.0012)",
        R"(virtualserver_total_packetloss_control=0.0000)",
        R"(virtualserver_total_packetloss_total=0.0004)",
        R"(virtualserver_total_ping=60872.8)",
        R"(virtualserver_ip=0.0.0.0,\s::)",
        R"(virtualserver_weblist_enabled=1)",
        R"(virtualserver_ask_for_privilegekey=0)",
        R"(virtualserver_hostbanner_mode=0)",
        R"(virtualserver_channel_temp_delete_delay_default=180)",
        R"(virtualserver_min_android_version=0)",
        R"(virtualserver_min_ios_version=0)",
        R"(virtualserver_nickname)",
        R"(virtualserver_antiflood_points_needed_plugin_block=0)",
        R"(virtualserver_status=online)",
        R"(connection_filetransfer_bandwidth_sent=101)",
        R"(connection_filetransfer_bandwidth_received=102)",
        R"(connection_filetransfer_bytes_sent_total=103)",
        R"(connection_filetransfer_bytes_received_total=104)",
        R"(connection_packets_sent_speech=105)",
        R"(connection_bytes_sent_speech=106)",
        R"(connection_packets_received_speech=107)",
        R"(connection_bytes_received_speech=108)",
        R"(connection_packets_sent_keepalive=109)",
        R"(connection_bytes_sent_keepalive=110)",
        R"(connection_packets_received_keepalive=111)",
        R"(connection_bytes_received_keepalive=112)",
        R"(connection_packets_sent_control=113)",
        R"(connection_bytes_sent_control=114)",
        R"(connection_packets_received_control=115)",
        R"(connection_bytes_received_control=116)",
        R"(connection_packets_sent_total=117)",
        R"(connection_bytes_sent_total=118)",
        R"(connection_packets_received_total=119)",
        R"(connection_bytes_received_total=120)",
        R"(connection_bandwidth_sent_last_second_total=121)",
        R"(connection_bandwidth_sent_last_minute_total=122)",
        R"(connection_bandwidth_received_last_second_total=123)",
        R"(connection_bandwidth_received_last_minute_total=124)",
    });
}

} // namespace

// Each case holds a label, a call on the session and the exact command line that the call must
// produce. Escaping is part of the expectation: a blank becomes \s, a slash \/ and a pipe \p,
// while UTF-8 text passes unchanged.
TYPED_TEST(VirtualServer, SendsTheDocumentedCommandLines)
{
    RunLineCases<TypeParam>({
        {"info, every field",
         [](TOstrumTS3& s) {
             // The type of the record is all that tells the four serverinfo cases apart. The
             // command on the wire is the same bare word, because the choice of antiflood fields
             // concerns only how the reply is read.
             TServerInfoResponse r;
             s.ServerInfo(r);
         },
         "serverinfo"},
        {"info, ban rule",
         [](TOstrumTS3& s) {
             TServerInfoBanResponse r;
             s.ServerInfo(r);
         },
         "serverinfo"},
        {"info, address ban rule",
         [](TOstrumTS3& s) {
             TServerInfoIpBanResponse r;
             s.ServerInfo(r);
         },
         "serverinfo"},
        {"info, address block rule",
         [](TOstrumTS3& s) {
             TServerInfoIpBlockResponse r;
             s.ServerInfo(r);
         },
         "serverinfo"},
        {"connection info",
         [](TOstrumTS3& s) {
             TServerRequestConnectionInfoResponse r;
             s.ServerRequestConnectionInfo(r);
         },
         "serverrequestconnectioninfo"},
        {"temporary password with channel password",
         [](TOstrumTS3& s) { s.ServerTempPasswordAdd("s3cret", "for our guests", 3600, 5, "chan pw"); },
         R"(servertemppasswordadd pw=s3cret desc=for\sour\sguests duration=3600 tcid=5 tcpw=chan\spw)"},
        {"temporary password without channel password keeps empty desc and tcid 0",
         [](TOstrumTS3& s) { s.ServerTempPasswordAdd("a/b|c", "", 60, 0, ""); },
         R"(servertemppasswordadd pw=a\/b\pc desc= duration=60 tcid=0)"},
        {"delete temporary password", [](TOstrumTS3& s) { s.ServerTempPasswordDel("Zoë 🎧"); },
         R"(servertemppassworddel pw=Zoë\s🎧)"},
        {"list temporary passwords",
         [](TOstrumTS3& s) {
             // The record only receives the reply; nothing from it goes into the command, which
             // has no parameters.
             TServerTempPasswordListResponse r;
             s.ServerTempPasswordList(r);
         },
         "servertemppasswordlist"},
        {"edit one property", [](TOstrumTS3& s) { s.ServerEdit("virtualserver_name", "My Server/LAN"); },
         R"(serveredit virtualserver_name=My\sServer\/LAN)"},
        {"edit properties from braced lists",
         [](TOstrumTS3& s) {
             // Keys and values are paired by position, so a|b goes with the name and 64 with
             // maxclients. Two string literals in braces can also initialise a std::string through
             // its iterator pair constructor, so the case also pins down that such a call is taken
             // as two lists.
             s.ServerEdit({"virtualserver_name", "virtualserver_maxclients"}, {"a|b", "64"});
         },
         R"(serveredit virtualserver_name=a\pb virtualserver_maxclients=64)"},
        {"edit one property from braced lists", [](TOstrumTS3& s) { s.ServerEdit({"virtualserver_hostmessage"}, {""}); },
         R"(serveredit virtualserver_hostmessage=)"},
        {"edit properties from vectors",
         [](TOstrumTS3& s) {
             // The same pairing with real vectors: value 0 belongs to key 0 and value 1 to key 1.
             // Naming the type leaves no doubt about which form of the call is meant.
             s.ServerEdit(TNames {"virtualserver_reserved_slots", "virtualserver_welcomemessage"}, TNames {"2", "hi there"});
         },
         R"(serveredit virtualserver_reserved_slots=2 virtualserver_welcomemessage=hi\sthere)"},
    });
}

// Covers the field kinds with one realistic reply: escaped text, bare keys, signed and unsigned
// 64-bit numbers, fractions and booleans. A new kind of field deserves a line here as well as in
// ServerInfoLine.
TYPED_TEST(VirtualServer, ServerInfoReadsARealReplyIntoEveryKindOfField)
{
    TFakeServer server;
    // The answer is scripted before the session connects, so it is ready when the command arrives.
    // Answer adds the closing "error id=0 msg=ok" line itself; only data lines are passed.
    server.Answer("serverinfo", {ServerInfoLine()});
    auto session = Connect<TypeParam>(server);
    TServerInfoResponse r;
    session->ServerInfo(r);

    EXPECT_EQ(r.virtualserver_unique_identifier, "yZGHm7ws3IHvdXy2bTgmqbA2Og0=");
    // \s turns into a blank and \p into a pipe, while the typographic apostrophe, the ë and the
    // emoji, each several bytes long, must come through whole.
    EXPECT_EQ(r.virtualserver_name, "Zoë’s Server 🎮 | LAN");
    EXPECT_EQ(r.virtualserver_welcomemessage, "Welcome to TeamSpeak, check [URL]www.teamspeak.com[/URL] for latest information");
    EXPECT_EQ(r.virtualserver_version, "3.13.7 [Build: 1655727713]");
    // The key arrives without an equals sign. For a text field that reads as an empty string.
    EXPECT_EQ(r.virtualserver_password, "");
    // The value itself contains equals signs, so only the first one in a token may separate key
    // from value. Splitting at a later one would lose the part from "?lang" on.
    EXPECT_EQ(r.virtualserver_hostbanner_url, "https://example.org/?lang=de&x=1");
    EXPECT_EQ(r.virtualserver_ip, "0.0.0.0, ::");
    EXPECT_EQ(r.virtualserver_status, "online");
    EXPECT_EQ(r.virtualserver_maxclients, 32);
    EXPECT_EQ(r.virtualserver_flag_password, 1);
    // 6000000000 does not fit into 32 bits, so a narrower conversion anywhere on the way would
    // show here.
    EXPECT_EQ(r.virtualserver_total_bytes_uploaded, 6000000000);
    // The icon id is sent as a negative number and has to keep its sign.
    EXPECT_EQ(r.virtualserver_icon_id, -1294197376);
    EXPECT_EQ(r.virtualserver_max_download_total_bandwidth, kUnlimited);
    EXPECT_EQ(r.virtualserver_max_upload_total_bandwidth, kUnlimited);
    EXPECT_EQ(r.virtualserver_download_quota, kUnlimited);
    // An ordinary number in an unsigned field, next to the maximum above: the conversion must
    // handle both and not treat the field as always unlimited.
    EXPECT_EQ(r.virtualserver_upload_quota, 1048576u);
    EXPECT_DOUBLE_EQ(r.virtualserver_priority_speaker_dimm_modificator, -18.0);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_packetloss_keepalive, 0.0012);
    EXPECT_DOUBLE_EQ(r.virtualserver_total_ping, 60872.8);
    EXPECT_TRUE(r.virtualserver_autostart);
    EXPECT_TRUE(r.virtualserver_weblist_enabled);
    EXPECT_FALSE(r.virtualserver_ask_for_privilegekey);
    // The antiflood keys share long beginnings and similar endings, such as needed_ban and
    // needed_ip_ban. Each has its own number in the reply, so 23 in place of 260 would reveal a
    // key matched only in part.
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_warning, 21);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_kick, 22);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ban, 23);
    EXPECT_EQ(r.virtualserver_antiflood_ban_time, 300);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_stop, 140);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_ban, 260);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_block, 150);
    EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_block, 250);
    EXPECT_EQ(r.virtualserver_channel_temp_delete_delay_default, 180);
    // Neighbouring statistics with distinct values: a swapped key shows here.
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 101);
    // The values follow the position of the statistic in the reply, so a wrong number names the
    // key that was read instead: 105 is the fifth statistic and 112 the twelfth, and 106 here
    // would mean the bytes had been read for the packets.
    EXPECT_EQ(r.connection_packets_sent_speech, 105);
    EXPECT_EQ(r.connection_bytes_received_keepalive, 112);
    EXPECT_EQ(r.connection_packets_received_control, 115);
    EXPECT_EQ(r.connection_bytes_sent_total, 118);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 124);
}

// The full record carries every antiflood group, while each of the other three carries one of them
// beside the common fields. Reading the same reply into all four shows that the smaller records do
// not drift from the full one.
TYPED_TEST(VirtualServer, FourServerInfoRecordsAgreeOnEverySharedField)
{
    TFakeServer server;
    // One answer per ServerInfo call, since each call sends its own command. A fifth record type
    // would need a fifth answer.
    for (int i = 0; i < 4; ++i)
        server.Answer("serverinfo", {ServerInfoLine()});
    auto session = Connect<TypeParam>(server);
    TServerInfoResponse full;
    TServerInfoBanResponse ban;
    TServerInfoIpBanResponse ipBan;
    TServerInfoIpBlockResponse ipBlock;
    session->ServerInfo(full);
    session->ServerInfo(ban);
    session->ServerInfo(ipBan);
    session->ServerInfo(ipBlock);

    EXPECT_EQ(full.virtualserver_name, "Zoë’s Server 🎮 | LAN"); // the reply was read, not left at defaults
    // Part views a record as one of its field groups, so the comparison uses that group's equality
    // and leaves out the antiflood fields that the two records do not share.
    EXPECT_TRUE(Part<TServerInfoFields>(ban) == Part<TServerInfoFields>(full));
    EXPECT_TRUE(Part<TServerInfoFields>(ipBan) == Part<TServerInfoFields>(full));
    EXPECT_TRUE(Part<TServerInfoFields>(ipBlock) == Part<TServerInfoFields>(full));
    // Each smaller record is compared on its own antiflood group, which the full record has as
    // well.
    EXPECT_TRUE(Part<TServerInfoAntifloodBanFields>(ban) == Part<TServerInfoAntifloodBanFields>(full));
    EXPECT_TRUE(Part<TServerInfoAntifloodIpBanFields>(ipBan) == Part<TServerInfoAntifloodIpBanFields>(full));
    EXPECT_TRUE(Part<TServerInfoAntifloodIpBlockFields>(ipBlock) == Part<TServerInfoAntifloodIpBlockFields>(full));
    // Equality alone would also hold if both sides had missed the key and carried -1. The fixed
    // numbers rule that out for each of the three rules.
    EXPECT_EQ(ban.virtualserver_antiflood_points_needed_ban, 23);
    EXPECT_EQ(ipBan.virtualserver_antiflood_points_needed_ip_ban, 260);
    EXPECT_EQ(ipBlock.virtualserver_antiflood_points_needed_ip_block, 250);
}

// The record is read key after key while the reply keeps the order it is asked in, and from an
// index once it does not; where that happens must not change a value.
TYPED_TEST(VirtualServer, ServerInfoReadsTheSameRecordWhateverTheKeyOrder)
{
    // Tokens takes the line apart into its key and value entries, so the orders below rearrange
    // whole entries and never change their content.
    const std::vector<std::string> sent = Tokens(ServerInfoLine());
    // The worst case for reading in sequence: every key stands in front of the one that preceded
    // it in the original order.
    std::vector<std::string> reversed(sent.rbegin(), sent.rend());
    std::vector<std::string> halvesSwapped = sent;
    // Moves the second half to the front. Inside each half the order is still the original one, so
    // long runs match and the sequence breaks only where the halves meet or the reading starts.
    std::rotate(halvesSwapped.begin(), halvesSwapped.begin() + static_cast<std::ptrdiff_t>(sent.size() / 2), halvesSwapped.end());
    std::vector<std::string> shuffled = sent;
    // The fixed seed gives the same permutation on every run with a given standard library, so a
    // failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // The label goes into the failure message of the comparison loop, which would otherwise not
    // tell which order went wrong.
    const std::vector<std::pair<std::string, std::vector<std::string>>> orders
        = {{"reversed", reversed}, {"halves swapped", halvesSwapped}, {"shuffled", shuffled}};
    // A reply that ends after its first keys, in order and reversed: the others are missing.
    const std::vector<std::string> head(sent.begin(), sent.begin() + 6);
    // The same six entries backwards, so the missing keys are looked up once after an ordered
    // start and once after an unordered one.
    const std::vector<std::string> headReversed(head.rbegin(), head.rend());

    TFakeServer server;
    // Answers are used up in the order they are scripted: the original, the three rearrangements,
    // the head and the reversed head. The six ServerInfo calls below must keep that order.
    server.Answer("serverinfo", {Join(sent)});
    for (const auto& order : orders)
        server.Answer("serverinfo", {Join(order.second)});
    server.Answer("serverinfo", {Join(head)});
    server.Answer("serverinfo", {Join(headReversed)});
    auto session = Connect<TypeParam>(server);

    TServerInfoResponse expected;
    session->ServerInfo(expected);
    // Checks the reference record at several places along the reply before anything is compared
    // with it. If it held only not-found values, the comparisons below could pass without proving
    // anything.
    EXPECT_EQ(expected.virtualserver_port, 9987);
    EXPECT_EQ(expected.virtualserver_antiflood_points_needed_ip_block, 250);
    EXPECT_EQ(expected.virtualserver_channel_temp_delete_delay_default, 180);
    EXPECT_EQ(expected.connection_bandwidth_received_last_minute_total, 124);
    for (const auto& order : orders) {
        TServerInfoResponse r;
        session->ServerInfo(r);
        // Compares the whole record, so a single field that changes with the key order is enough
        // to fail.
        EXPECT_TRUE(r == expected) << order.first;
    }

    TServerInfoResponse inOrder;
    TServerInfoResponse outOfOrder;
    session->ServerInfo(inOrder);
    session->ServerInfo(outOfOrder);
    EXPECT_TRUE(inOrder == outOfOrder);
    // maxclients is the sixth entry and so still inside the shortened reply; clientsonline is the
    // eighth and was cut off. A missing number reads as -1 and a missing text as empty, also for
    // keys near the end of the record.
    EXPECT_EQ(inOrder.virtualserver_maxclients, 32);
    EXPECT_EQ(inOrder.virtualserver_clientsonline, -1);
    EXPECT_EQ(inOrder.virtualserver_status, "");
    EXPECT_EQ(inOrder.connection_bytes_sent_total, -1);
}

// Booleans are true only for the value 1, while a numeric field keeps whatever number was sent: 2
// gives false for autostart but 2 for flag_password.
TYPED_TEST(VirtualServer, ServerInfoGivesNotFoundValuesAndBooleansOnlyForOne)
{
    struct TCase
    {
        std::string line;
        bool autostart;
        // Declared as a number although it looks like a flag, so -1 can mean a sent -1 or a
        // missing key; the second last and last cases cover the latter.
        std::int64_t flagPassword;
    };
    // The fifth case sends the autostart key without a value and the last leaves it out. Both have
    // to end as false.
    const std::vector<TCase> cases = {
        {"virtualserver_autostart=1 virtualserver_flag_password=1", true, 1},
        {"virtualserver_autostart=0 virtualserver_flag_password=0", false, 0},
        {"virtualserver_autostart=2 virtualserver_flag_password=2", false, 2},
        {"virtualserver_autostart=-1 virtualserver_flag_password=-1", false, -1},
        {"virtualserver_autostart virtualserver_name=x", false, -1},
        {"virtualserver_name=x", false, -1},
    };
    TFakeServer server;
    // All answers are queued first and one session then works through them, so both loops must
    // walk the cases in the same order.
    for (const auto& c : cases)
        server.Answer("serverinfo", {c.line});
    auto session = Connect<TypeParam>(server);
    for (const auto& c : cases) {
        // Adds the reply line to any failure message in this pass of the loop, as the expectations
        // themselves look alike for every case.
        SCOPED_TRACE(c.line);
        TServerInfoIpBlockResponse r;
        // Both fields start with something the lookup would not give for a missing key. If
        // ServerInfo skipped absent keys, true and "stale" would survive and the checks would
        // fail.
        r.virtualserver_autostart = true;
        r.virtualserver_platform = "stale";
        session->ServerInfo(r);
        EXPECT_EQ(r.virtualserver_autostart, c.autostart);
        EXPECT_EQ(r.virtualserver_flag_password, c.flagPassword);
        // Every field is written, a missing key with the lookup's not-found value.
        EXPECT_EQ(r.virtualserver_platform, "");
        EXPECT_EQ(r.virtualserver_port, -1);
        // An unsigned field cannot hold -1, and converting it would give 2^64 - 1, the value for
        // unlimited. A missing key therefore has to read as 0.
        EXPECT_EQ(r.virtualserver_max_download_total_bandwidth, 0u);
        EXPECT_DOUBLE_EQ(r.virtualserver_total_ping, -1.0);
        EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_block, -1);
    }
}

// The error line has to be evaluated before the record is filled, so that a caller who catches the
// exception still has the previous values.
TYPED_TEST(VirtualServer, ErrorReplyRaisesBeforeAnyFieldIsWritten)
{
    TFakeServer server;
    server.Answer("serverinfo", {ServerInfoLine()});
    // The data line is complete and readable here, and only the closing line reports the failure.
    // Filling the record while reading would therefore succeed and overwrite it before the error
    // is seen.
    server.ExpectLine("serverinfo").Send(ServerInfoLine() + "\n\rerror id=1024 msg=invalid\\sserverID\n\r");
    server.ExpectLine("serverrequestconnectioninfo").Send("error id=1033 msg=server\\sis\\snot\\srunning\n\r");
    auto session = Connect<TypeParam>(server);
    TServerInfoResponse r;
    session->ServerInfo(r);
    // The failing reply carries the same data as the first one, so this changed name is what makes
    // a write visible.
    r.virtualserver_name = "kept";
    const TServerInfoResponse before = r;
    EXPECT_THROW(session->ServerInfo(r), TTS3Error);
    EXPECT_TRUE(r == before);

    TServerRequestConnectionInfoResponse c;
    // A reply without a data line would leave only not-found values to store, so a number other
    // than -1 shows whether the field was touched.
    c.connection_ping = 7.5;
    // Caught by hand instead of with EXPECT_THROW, because the id inside the exception is checked
    // too.
    try {
        session->ServerRequestConnectionInfo(c);
        ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1033);
    }
    EXPECT_DOUBLE_EQ(c.connection_ping, 7.5);
}

TYPED_TEST(VirtualServer, ConnectionInfoReadsItsFifteenFields)
{
    TFakeServer server;
    // The pieces are adjacent literals that form one data line. The blank at the end of each piece
    // separates its last key from the next one, so it must stay when a line is moved.
    server.Answer("serverrequestconnectioninfo",
                  {"connection_filetransfer_bandwidth_sent=1 connection_filetransfer_bandwidth_received=2 "
                   "connection_filetransfer_bytes_sent_total=617 connection_filetransfer_bytes_received_total=4 "
                   "connection_packets_sent_total=3054 connection_bytes_sent_total=231845 connection_packets_received_total=2990 "
                   "connection_bytes_received_total=199410 connection_bandwidth_sent_last_second_total=81 "
                   "connection_bandwidth_sent_last_minute_total=92 connection_bandwidth_received_last_second_total=83 "
                   "connection_bandwidth_received_last_minute_total=88 connection_connected_time=64440 "
                   "connection_packetloss_total=-18.0000 connection_ping=60872.8"});
    auto session = Connect<TypeParam>(server);
    TServerRequestConnectionInfoResponse r;
    session->ServerRequestConnectionInfo(r);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 1);
    EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 2);
    EXPECT_EQ(r.connection_filetransfer_bytes_sent_total, 617);
    EXPECT_EQ(r.connection_filetransfer_bytes_received_total, 4);
    EXPECT_EQ(r.connection_packets_sent_total, 3054);
    EXPECT_EQ(r.connection_bytes_sent_total, 231845);
    EXPECT_EQ(r.connection_packets_received_total, 2990);
    EXPECT_EQ(r.connection_bytes_received_total, 199410);
    EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 81);
    EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 92);
    EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 83);
    EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 88);
    EXPECT_EQ(r.connection_connected_time, 64440);
    // The loss is a signed fraction: the minus sign and the decimal part both have to survive.
    EXPECT_DOUBLE_EQ(r.connection_packetloss_total, -18.0);
    EXPECT_DOUBLE_EQ(r.connection_ping, 60872.8);
}

// The reply holds one record per password, separated by pipes, and the response holds one vector
// per column. Index i in all seven vectors belongs to the same password.
TYPED_TEST(VirtualServer, TempPasswordListFillsSevenColumnsPerPassword)
{
    TFakeServer server;
    // The second record has a bare desc key and a password with \p in it. Records must be split at
    // the plain pipe before escapes are decoded, or a\/b\pc would be torn into two.
    server.Answer("servertemppasswordlist",
                  {R"(nickname=serveradmin uid=serveradmin desc=for\sour\sguests pw_clear=s3cr=t start=1700000000 )"
                   R"(end=1700003600 tcid=0|nickname=Zoë\s🎧 uid=EYNCtSc4lz5i+kj5ZOcFl+AN7R4= desc pw_clear=a\/b\pc )"
                   R"(start=1700000100 end=1700086500 tcid=12)"});
    auto session = Connect<TypeParam>(server);
    TServerTempPasswordListResponse r;
    // Three old rows against two new ones: appending would give five and overwriting in place
    // would leave the third behind.
    r.nickname = {"stale", "stale", "stale"};
    session->ServerTempPasswordList(r);
    EXPECT_EQ(r.nickname, (TNames {"serveradmin", "Zoë 🎧"}));
    EXPECT_EQ(r.uid, (TNames {"serveradmin", "EYNCtSc4lz5i+kj5ZOcFl+AN7R4="}));
    // The bare key still adds an empty entry. Skipping it would make the column shorter and shift
    // every later description to the wrong password.
    EXPECT_EQ(r.desc, (TNames {"for our guests", ""}));
    EXPECT_EQ(r.pw_clear, (TNames {"s3cr=t", "a/b|c"}));
    EXPECT_EQ(r.start, (std::vector<std::int64_t> {1700000000, 1700000100}));
    EXPECT_EQ(r.end, (std::vector<std::int64_t> {1700003600, 1700086500}));
    EXPECT_EQ(r.tcid, (std::vector<std::int64_t> {0, 12}));
}

// An empty list is reported by the server as error 1281, not as a reply without rows.
// FIgnoreEmptyResult decides whether the caller sees that as an exception or as empty columns.
TYPED_TEST(VirtualServer, EmptyTempPasswordListRaisesOrGivesEmptyColumns)
{
    const std::string empty = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";
    TFakeServer server;
    // Scripted twice, once for the call that raises and once for the call that ignores the error.
    server.ExpectLine("servertemppasswordlist").Send(empty);
    server.ExpectLine("servertemppasswordlist").Send(empty);
    auto session = Connect<TypeParam>(server);
    TServerTempPasswordListResponse r;
    // Both a text and a number column are filled beforehand, so the two outcomes can be told
    // apart: kept after the exception, cleared when the error is ignored.
    r.nickname = {"kept"};
    r.tcid = {7};
    EXPECT_THROW(session->ServerTempPasswordList(r), TTS3Error);
    EXPECT_EQ(r.nickname, TNames {"kept"});
    EXPECT_EQ(r.tcid, std::vector<std::int64_t> {7});

    // Takes effect for the next command on the same session; no new connection is needed.
    session->FIgnoreEmptyResult = true;
    session->ServerTempPasswordList(r);
    EXPECT_TRUE(r.nickname.empty());
    EXPECT_TRUE(r.tcid.empty());
}

// The arguments are checked before anything is written, so a rejected call leaves the session
// usable and the server unaware of it.
TYPED_TEST(VirtualServer, ServerEditRejectsFewerValuesThanKeysBeforeSending)
{
    TFakeServer server;
    // The only command the server expects. A partial serveredit from one of the rejected calls
    // would arrive first and not match it.
    server.Answer("serveredit virtualserver_name=ok");
    auto session = Connect<TypeParam>(server);
    // Two keys but one value: maxclients would have nothing to pair with, so the whole call is
    // refused and the name is not sent on its own.
    EXPECT_THROW(session->ServerEdit(TNames {"virtualserver_name", "virtualserver_maxclients"}, TNames {"x"}),
                 std::invalid_argument);
    // A blank inside a key would split it into two parameters on the wire. Values are escaped, but
    // a key like this is refused.
    EXPECT_THROW(session->ServerEdit("virtualserver name", "x"), std::invalid_argument);
    // The server script sees only the next, valid command.
    session->ServerEdit("virtualserver_name", "ok");
}
