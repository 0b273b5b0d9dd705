// Channels: the command lines, the list with its option groups, channel info, find and the
// id that channelcreate hands back.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// The fixture holds no state. It gives the typed tests below a suite to belong to, and TypeParam
// carries the session type under test. Each test builds its own server, so none depends on what
// another left behind.
template <class TSession> class Channels : public ::testing::Test
{
};
// Must stand before the first TYPED_TEST of this suite; each test then runs once for each session
// type in the list.
TYPED_TEST_SUITE(Channels, TSessionTypes);

using TNames = std::vector<std::string>;
using TIds = std::vector<std::int64_t>;
using TFlags = std::vector<bool>;
using TBytes = std::vector<std::uint8_t>;

// channellist with every option, as a 3.13 server answers it (key order as it comes).
const std::string kChannelListAll
    = R"(cid=1 pid=0 channel_order=0 channel_name=Default\sChannel channel_topic=Default\sChannel\shas\sno\stopic )"
      R"(channel_flag_default=1 channel_flag_password=0 channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_codec=4 )"
      R"(channel_codec_quality=6 channel_needed_talk_power=0 channel_icon_id=0 seconds_empty=-1 total_clients_family=1 )"
      R"(channel_maxclients=-1 channel_maxfamilyclients=-1 total_clients=1 channel_needed_subscribe_power=0|cid=2 pid=0 )"
      R"(channel_order=1 channel_name=🎮\sGaming\s\p\sZoë channel_topic=key=value\s\/\sjoin channel_flag_default=0 )"
      R"(channel_flag_password=1 channel_flag_permanent=0 channel_flag_semi_permanent=1 channel_codec=5 )"
      R"(channel_codec_quality=10 channel_needed_talk_power=25 channel_icon_id=3756782252 seconds_empty=3600 )"
      R"(total_clients_family=2 channel_maxclients=10 channel_maxfamilyclients=20 total_clients=0 )"
      R"(channel_needed_subscribe_power=50|cid=3 pid=2 channel_order=0 channel_name=AFK channel_topic channel_flag_default=0 )"
      R"(channel_flag_password=0 channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_codec=4 )"
      R"(channel_codec_quality=6 channel_needed_talk_power=0 channel_icon_id=0 seconds_empty=120 total_clients_family=2 )"
      R"(channel_maxclients=-1 channel_maxfamilyclients=-1 total_clients=2 channel_needed_subscribe_power=0)";

// A record whose every column holds one stale element, to see which columns a call touched.
TChannelListResponse StaleList()
{
    // A written column must not pass for an untouched one. The replies read into this record carry
    // three channels, so a written column has three elements where this one has one. That matters
    // most for the flags, where the value true alone would prove little.
    TChannelListResponse r;
    // The braced list is assigned to the rightmost vector and then copied leftwards, so the
    // columns joined in one chain must share an element type. A new column belongs in a chain of
    // its own type.
    r.cid = r.pid = r.channel_order = {-7};
    r.channel_name = r.channel_topic = {"stale"};
    r.channel_flag_default = r.channel_flag_password = r.channel_flag_permanent = r.channel_flag_semi_permanent = {true};
    r.channel_codec = r.channel_codec_quality = {77};
    r.channel_needed_talk_power = r.channel_icon_id = r.seconds_empty = {-7};
    r.total_clients_family = r.channel_maxclients = r.channel_maxfamilyclients = {-7};
    r.total_clients = r.channel_needed_subscribe_power = {-7};
    return r;
}

} // namespace

TYPED_TEST(Channels, SendsTheDocumentedCommandLines)
{
    // A case gives its name, the call, the exact line expected on the wire and, where the call
    // needs one, the data the server answers with. The records filled here are thrown away; their
    // content is checked in the tests further down.
    RunLineCases<TypeParam>({
        {"list without options",
         [](TOstrumTS3& s) {
             TChannelListResponse r;
             s.ChannelList(false, false, false, false, false, false, r);
         },
         "channellist"},
        {"list with topic and seconds empty",
         [](TOstrumTS3& s) {
             TChannelListResponse r;
             // The six switches stand for topic, flags, voice, limits, icon and seconds empty, in
             // that order. Here the first and the last are true, which gives -topic -secondsempty;
             // a switch that is off leaves no extra blank behind.
             s.ChannelList(true, false, false, false, false, true, r);
         },
         "channellist -topic -secondsempty"},
        {"list with every option",
         [](TOstrumTS3& s) {
             TChannelListResponse r;
             s.ChannelList(true, true, true, true, true, true, r);
         },
         "channellist -topic -flags -voice -limits -icon -secondsempty"},
        {"list with flags and limits",
         [](TOstrumTS3& s) {
             TChannelListResponse r;
             s.ChannelList(false, true, false, true, false, false, r);
         },
         "channellist -flags -limits"},
        {"info",
         [](TOstrumTS3& s) {
             TChannelInfoResponse r;
             s.ChannelInfo(7, r);
         },
         "channelinfo cid=7"},
        {"find",
         [](TOstrumTS3& s) {
             TChannelFindResponse r;
             // The blank goes out as \s and the pipe as \p, while the emoji passes unchanged. Sent
             // raw, the blank would end the value and the pipe would begin another item.
             s.ChannelFind("Lobby 🎮|x", r);
         },
         R"(channelfind pattern=Lobby\s🎮\px)"},
        {"move with order", [](TOstrumTS3& s) { s.ChannelMove(12, 3, 3); }, "channelmove cid=12 cpid=3 order=3"},
        {"move with order 0 sends no order", [](TOstrumTS3& s) { s.ChannelMove(12, 3, 0); }, "channelmove cid=12 cpid=3"},
        {"move with a negative order sends no order", [](TOstrumTS3& s) { s.ChannelMove(12, 0, -1); },
         "channelmove cid=12 cpid=0"},
        {"create with a name only",
         [](TOstrumTS3& s) { s.ChannelCreate("Team Room"); },
         R"(channelcreate channel_name=Team\sRoom)",
         {"cid=17"}},
        {"create with one pair",
         [](TOstrumTS3& s) {
             std::int64_t cid = 0;
             // The new id comes back through the last argument, so this case supplies a reply that
             // carries cid.
             s.ChannelCreate("Team Room", "channel_topic", "a b", cid);
         },
         R"(channelcreate channel_name=Team\sRoom channel_topic=a\sb)",
         {"cid=18"}},
        {"create with pairs from braced lists",
         [](TOstrumTS3& s) {
             std::int64_t cid = 0;
             // Keys and values are paired by position: channel_topic with "a b",
             // channel_flag_permanent with "1". Two string literals in braces can also form one
             // std::string through its iterator-pair constructor, so the expected line also pins
             // that the call is taken as two lists.
             s.ChannelCreate("Zoë/🎧", {"channel_topic", "channel_flag_permanent"}, {"a b", "1"}, cid);
         },
         R"(channelcreate channel_name=Zoë\/🎧 channel_topic=a\sb channel_flag_permanent=1)",
         {"cid=19"}},
        {"create with pairs from vectors",
         [](TOstrumTS3& s) {
             std::int64_t cid = 0;
             // The parent channel and the order have no parameters of their own here; they travel
             // as ordinary pairs, in the order of the vectors.
             s.ChannelCreate("x", TNames {"cpid", "channel_order"}, TNames {"2", "5"}, cid);
         },
         "channelcreate channel_name=x cpid=2 channel_order=5",
         {"cid=20"}},
        {"create with no pairs",
         [](TOstrumTS3& s) {
             std::int64_t cid = 0;
             // Empty lists are allowed: the line ends right after the name, with no trailing
             // blank.
             s.ChannelCreate("x", TNames {}, TNames {}, cid);
         },
         "channelcreate channel_name=x",
         {"cid=21"}},
        {"delete by force", [](TOstrumTS3& s) { s.ChannelDelete(9, true); }, "channeldelete cid=9 force=1"},
        {"delete if empty", [](TOstrumTS3& s) { s.ChannelDelete(9, false); }, "channeldelete cid=9 force=0"},
        {"edit one property", [](TOstrumTS3& s) { s.ChannelEdit(5, "channel_name", "New/Name x"); },
         R"(channeledit cid=5 channel_name=New\/Name\sx)"},
        {"edit properties from braced lists",
         [](TOstrumTS3& s) {
             s.ChannelEdit(5, {"channel_topic", "channel_maxclients"}, {"a|b", "10"});
         },
         R"(channeledit cid=5 channel_topic=a\pb channel_maxclients=10)"},
        {"edit properties from vectors", [](TOstrumTS3& s) { s.ChannelEdit(6, TNames {"channel_password"}, TNames {"pw"}); },
         "channeledit cid=6 channel_password=pw"},
    });
}

TYPED_TEST(Channels, ListWithEveryOptionFillsEveryColumn)
{
    // The reply is turned from records into columns: element i of a column belongs to the i-th
    // channel of the reply. Channel 2 is therefore index 1 in each vector checked below.
    TFakeServer server;
    server.Answer("channellist -topic -flags -voice -limits -icon -secondsempty", {kChannelListAll});
    auto session = Connect<TypeParam>(server);
    // Starting from a filled record shows that columns are replaced and not appended to; appending
    // would give cid {-7, 1, 2, 3}.
    auto r = StaleList();
    session->ChannelList(true, true, true, true, true, true, r);
    EXPECT_EQ(r.cid, (TIds {1, 2, 3}));
    EXPECT_EQ(r.pid, (TIds {0, 0, 2}));
    EXPECT_EQ(r.channel_order, (TIds {0, 1, 0}));
    EXPECT_EQ(r.channel_name, (TNames {"Default Channel", "🎮 Gaming | Zoë", "AFK"}));
    // The second topic holds an equals sign of its own, so a pair is split at its first one only.
    // The third channel sends the bare key, which reads as an empty text.
    EXPECT_EQ(r.channel_topic, (TNames {"Default Channel has no topic", "key=value / join", ""}));
    EXPECT_EQ(r.channel_flag_default, (TFlags {true, false, false}));
    EXPECT_EQ(r.channel_flag_password, (TFlags {false, true, false}));
    EXPECT_EQ(r.channel_flag_permanent, (TFlags {true, false, true}));
    EXPECT_EQ(r.channel_flag_semi_permanent, (TFlags {false, true, false}));
    EXPECT_EQ(r.channel_codec, (TBytes {4, 5, 4}));
    EXPECT_EQ(r.channel_codec_quality, (TBytes {6, 10, 6}));
    EXPECT_EQ(r.channel_needed_talk_power, (TIds {0, 25, 0}));
    // 3756782252 is above 2147483647, the largest signed 32-bit number, so the icon id needs the
    // 64-bit column to stay positive.
    EXPECT_EQ(r.channel_icon_id, (TIds {0, 3756782252, 0}));
    EXPECT_EQ(r.seconds_empty, (TIds {-1, 3600, 120}));
    EXPECT_EQ(r.total_clients_family, (TIds {1, 2, 2}));
    EXPECT_EQ(r.channel_maxclients, (TIds {-1, 10, -1}));
    EXPECT_EQ(r.channel_maxfamilyclients, (TIds {-1, 20, -1}));
    EXPECT_EQ(r.total_clients, (TIds {1, 0, 2}));
    EXPECT_EQ(r.channel_needed_subscribe_power, (TIds {0, 50, 0}));
}

TYPED_TEST(Channels, ListLeavesTheColumnsOfOptionsNotAskedForUntouched)
{
    // The server sends every key each time: only the options asked for may be read.
    TFakeServer server;
    server.Answer("channellist", {kChannelListAll});
    server.Answer("channellist -voice -icon", {kChannelListAll});
    auto session = Connect<TypeParam>(server);

    // With no option on, six columns are still filled: cid, pid, order, name, total_clients and
    // the needed subscribe power. The checks against the stale record cover the other thirteen.
    auto none = StaleList();
    session->ChannelList(false, false, false, false, false, false, none);
    EXPECT_EQ(none.cid, (TIds {1, 2, 3}));
    EXPECT_EQ(none.pid, (TIds {0, 0, 2}));
    EXPECT_EQ(none.channel_order, (TIds {0, 1, 0}));
    EXPECT_EQ(none.channel_name.size(), 3u);
    EXPECT_EQ(none.total_clients, (TIds {1, 0, 2}));
    EXPECT_EQ(none.channel_needed_subscribe_power, (TIds {0, 50, 0}));
    const auto stale = StaleList();
    EXPECT_EQ(none.channel_topic, stale.channel_topic);
    EXPECT_EQ(none.channel_flag_default, stale.channel_flag_default);
    EXPECT_EQ(none.channel_flag_password, stale.channel_flag_password);
    EXPECT_EQ(none.channel_flag_permanent, stale.channel_flag_permanent);
    EXPECT_EQ(none.channel_flag_semi_permanent, stale.channel_flag_semi_permanent);
    EXPECT_EQ(none.channel_codec, stale.channel_codec);
    EXPECT_EQ(none.channel_codec_quality, stale.channel_codec_quality);
    EXPECT_EQ(none.channel_needed_talk_power, stale.channel_needed_talk_power);
    EXPECT_EQ(none.channel_icon_id, stale.channel_icon_id);
    EXPECT_EQ(none.seconds_empty, stale.seconds_empty);
    EXPECT_EQ(none.total_clients_family, stale.total_clients_family);
    EXPECT_EQ(none.channel_maxclients, stale.channel_maxclients);
    EXPECT_EQ(none.channel_maxfamilyclients, stale.channel_maxfamilyclients);

    auto some = StaleList();
    // The third and fifth switches are voice and icon. Codec, codec quality and needed talk power
    // come with voice, the icon id with icon; columns of the options left off keep their stale
    // element.
    session->ChannelList(false, false, true, false, true, false, some);
    EXPECT_EQ(some.channel_codec, (TBytes {4, 5, 4}));
    EXPECT_EQ(some.channel_codec_quality, (TBytes {6, 10, 6}));
    EXPECT_EQ(some.channel_needed_talk_power, (TIds {0, 25, 0}));
    EXPECT_EQ(some.channel_icon_id, (TIds {0, 3756782252, 0}));
    EXPECT_EQ(some.channel_topic, stale.channel_topic);
    EXPECT_EQ(some.channel_flag_default, stale.channel_flag_default);
    EXPECT_EQ(some.seconds_empty, stale.seconds_empty);
    EXPECT_EQ(some.total_clients_family, stale.total_clients_family);
    EXPECT_EQ(some.channel_maxclients, stale.channel_maxclients);
}

TYPED_TEST(Channels, ListReadsBytesAsTheLowEightBitsAndBooleansOnlyForOne)
{
    TFakeServer server;
    // The text ends in two pipes. The empty item between them counts as a fourth channel, but
    // nothing is added for the end of the text after the last pipe, so the columns have four
    // elements and not five.
    server.Answer("channellist -flags -voice",
                  {"cid=1 channel_codec=4 channel_codec_quality=-1 channel_flag_default=1 channel_flag_password=2|"
                   "cid=2 channel_codec=260 channel_codec_quality=10 channel_flag_default=-1 channel_flag_password=0|"
                   "cid=3 channel_flag_default channel_flag_password=x|"
                   "|"});
    auto session = Connect<TypeParam>(server);
    TChannelListResponse r;
    session->ChannelList(false, true, true, false, false, false, r);
    EXPECT_EQ(r.cid, (TIds {1, 2, 3, -1}));
    // 260 is 256 + 4, so its low eight bits give 4. A missing key reads as -1, whose low eight
    // bits are 255; that is also what the sent quality of -1 turns into.
    EXPECT_EQ(r.channel_codec, (TBytes {4, 4, 255, 255}));
    EXPECT_EQ(r.channel_codec_quality, (TBytes {255, 10, 255, 255}));
    // The four flags come from 1, -1, a bare key and no key. The password column below adds 2, 0
    // and the text x, and none of these is true either.
    EXPECT_EQ(r.channel_flag_default, (TFlags {true, false, false, false}));
    EXPECT_EQ(r.channel_flag_password, (TFlags {false, false, false, false}));
    EXPECT_EQ(r.channel_name, (TNames {"", "", "", ""}));
    // No channel sent this key, yet the column belongs to voice, which was asked for. It gets one
    // -1 per channel so that its indexes still line up with cid.
    EXPECT_EQ(r.channel_needed_talk_power, (TIds {-1, -1, -1, -1}));
}

TYPED_TEST(Channels, InfoReadsARealReply)
{
    TFakeServer server;
    // One channel arrives as a single item, so the values land in plain fields and not in vectors.
    // In the raw literals a backslash stands for itself, as on the wire.
    server.Answer("channelinfo cid=2",
                  {R"(pid=0 channel_name=🎮\sGaming\s\p\sZoë channel_topic=key=value )"
                   R"(channel_description=[b]Rules[\/b]\n1.\sBe\snice channel_password channel_codec=4 )"
                   R"(channel_codec_quality=6 channel_maxclients=-1 channel_maxfamilyclients=-1 channel_order=1 )"
                   R"(channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_flag_default=0 )"
                   R"(channel_flag_password=2 channel_codec_latency_factor=1 channel_codec_is_unencrypted=1 )"
                   R"(channel_security_salt channel_delete_delay=30 )"
                   R"(channel_unique_identifier=5e0c2f43-aa3a-4c55-8a4e-08e5d5e4a4f3 channel_flag_maxclients_unlimited=1 )"
                   R"(channel_flag_maxfamilyclients_unlimited=0 channel_flag_maxfamilyclients_inherited=1 )"
                   R"(channel_filepath=files\/virtualserver_1\/channel_2 channel_needed_talk_power=25 )"
                   R"(channel_forced_silence=0 channel_name_phonetic=gaming channel_icon_id=3756782252 )"
                   R"(channel_banner_gfx_url channel_banner_mode=0 channel_flag_private=0 seconds_empty=3600)"});
    auto session = Connect<TypeParam>(server);
    TChannelInfoResponse r;
    session->ChannelInfo(2, r);
    EXPECT_EQ(r.pid, 0);
    EXPECT_EQ(r.channel_name, "🎮 Gaming | Zoë");
    EXPECT_EQ(r.channel_topic, "key=value");
    // Unescaping turns \/ into a slash and the two characters \n into a real line break.
    EXPECT_EQ(r.channel_description, "[b]Rules[/b]\n1. Be nice");
    EXPECT_EQ(r.channel_password, "");
    EXPECT_EQ(r.channel_codec, 4);
    EXPECT_EQ(r.channel_codec_quality, 6);
    EXPECT_EQ(r.channel_maxclients, -1);
    EXPECT_EQ(r.channel_maxfamilyclients, -1);
    EXPECT_EQ(r.channel_order, 1);
    EXPECT_TRUE(r.channel_flag_permanent);
    EXPECT_FALSE(r.channel_flag_semi_permanent);
    EXPECT_FALSE(r.channel_flag_default);
    EXPECT_FALSE(r.channel_flag_password); // 2 is not 1
    EXPECT_EQ(r.channel_codec_latency_factor, 1);
    EXPECT_TRUE(r.channel_codec_is_unencrypted);
    EXPECT_EQ(r.channel_security_salt, "");
    EXPECT_EQ(r.channel_delete_delay, 30);
    EXPECT_TRUE(r.channel_flag_maxclients_unlimited);
    EXPECT_FALSE(r.channel_flag_maxfamilyclients_unlimited);
    EXPECT_TRUE(r.channel_flag_maxfamilyclients_inherited);
    EXPECT_EQ(r.channel_filepath, "files/virtualserver_1/channel_2");
    EXPECT_EQ(r.channel_needed_talk_power, 25);
    EXPECT_FALSE(r.channel_forced_silence);
    EXPECT_EQ(r.channel_name_phonetic, "gaming");
    EXPECT_EQ(r.channel_icon_id, 3756782252);
    EXPECT_FALSE(r.channel_flag_private);
    EXPECT_EQ(r.seconds_empty, 3600);
}

TYPED_TEST(Channels, InfoGivesByteDefaultsForMissingKeysAndKeepsTheRecordOnError)
{
    TFakeServer server;
    server.Answer("channelinfo cid=3", {"pid=2 channel_name=AFK channel_codec=260 channel_flag_permanent=1"});
    server.ExpectLine("channelinfo cid=99").Send("error id=768 msg=invalid\\schannelID\n\r");
    auto session = Connect<TypeParam>(server);
    TChannelInfoResponse r;
    // These two fields are filled beforehand because the reply lacks their keys: afterwards they
    // must hold false and an empty text, which shows that a missing key overwrites the field.
    r.channel_flag_private = true;
    r.channel_topic = "stale";
    session->ChannelInfo(3, r);
    EXPECT_EQ(r.channel_codec, 4);
    // The byte fields cannot hold -1, so a missing key shows as 255 there, while the wider
    // channel_maxclients below shows -1.
    EXPECT_EQ(r.channel_codec_quality, 255);
    EXPECT_EQ(r.channel_codec_latency_factor, 255);
    EXPECT_EQ(r.channel_maxclients, -1);
    EXPECT_EQ(r.channel_topic, "");
    EXPECT_FALSE(r.channel_flag_private);
    EXPECT_TRUE(r.channel_flag_permanent);

    // Taken after the good call, so the comparison at the end covers a record with real content.
    const TChannelInfoResponse before = r;
    try {
        session->ChannelInfo(99, r);
        // ADD_FAILURE records the failure and carries on, so the record is still compared below
        // even if nothing was thrown.
        ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 768);
    }
    EXPECT_TRUE(r == before);
}

TYPED_TEST(Channels, FindReadsChannelNameAndFallsBackToChannelnamePerItem)
{
    TFakeServer server;
    // The four items cover the choices: only channel_name, only channelname, both, and neither.
    // With both present channel_name wins although it comes second, and with neither the name is
    // empty, which keeps the columns equally long.
    server.Answer("channelfind pattern=a",
                  {R"(cid=2 channel_name=🎮\sGaming|cid=7 channelname=Old\sLobby|cid=9 channelname=Old channel_name=New|cid=11)"});
    server.ExpectLine("channelfind pattern=zzz").Send("error id=768 msg=invalid\\schannelID\n\r");
    auto session = Connect<TypeParam>(server);
    TChannelFindResponse r;
    session->ChannelFind("a", r);
    EXPECT_EQ(r.cid, (TIds {2, 7, 9, 11}));
    EXPECT_EQ(r.channelname, (TNames {"🎮 Gaming", "Old Lobby", "New", ""}));

    EXPECT_THROW(session->ChannelFind("zzz", r), TTS3Error);
    // The refused call must leave the four earlier matches in place rather than clear the record.
    EXPECT_EQ(r.cid, (TIds {2, 7, 9, 11}));
    EXPECT_EQ(r.channelname.size(), 4u);
}

TYPED_TEST(Channels, CreateHandsBackTheNewIdAndKeepsItOnError)
{
    TFakeServer server;
    server.Answer("channelcreate channel_name=Team\\sRoom", {"cid=17"});
    server.Answer("channelcreate channel_name=Quiet channel_flag_permanent=1", {"cid=18"});
    const std::string inUse = "error id=771 msg=channel\\sname\\sis\\salready\\sin\\suse\n\r";
    server.ExpectLine("channelcreate channel_name=Team\\sRoom channel_topic=x").Send(inUse);
    // The same line was scripted above with cid=17. The replies are used up in order, so the first
    // plain create succeeds and this one is refused.
    server.ExpectLine("channelcreate channel_name=Team\\sRoom").Send(inUse);
    auto session = Connect<TypeParam>(server);

    std::int64_t cid = 0;
    session->ChannelCreate("Team Room", TNames {}, TNames {}, cid);
    EXPECT_EQ(cid, 17);
    session->ChannelCreate("Quiet", "channel_flag_permanent", "1", cid);
    EXPECT_EQ(cid, 18);
    // The id from the previous create is still in cid; the error is raised before the argument is
    // written, so it stays 18.
    EXPECT_THROW(session->ChannelCreate("Team Room", "channel_topic", "x", cid), TTS3Error);
    EXPECT_EQ(cid, 18);
    // The form without an id argument has nothing to hand back, but it must still raise the
    // server's error.
    EXPECT_THROW(session->ChannelCreate("Team Room"), TTS3Error);
}
