// Privilege keys (and their token names), offline messages, complaints and bans against the
// fake server, for every session class.
#include "tests/support/Wire.h"

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// The fixture is empty because the tests share nothing; it exists so that the typed suite can run
// each of them once per session class.
template <class TSession> class ModerationTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(ModerationTest, TSessionTypes);

// The server's answer to any list that has nothing in it.
const std::string kEmptyResult = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r";

} // namespace

// A row holds a label, the call, the exact line the session must send and, where given, the data
// lines the server answers with. Only the sent text matters here; what the calls read back is
// checked in the tests further down.
TYPED_TEST(ModerationTest, EachOperationSendsItsExactLine)
{
    // The rows share these records and overwrite them freely, since no value in them is looked at
    // afterwards.
    TPrivelegeKeyListResponse keys;
    TPrivilegeKeyAddResponse key;
    TMessageListResponse messages;
    TMessageGetResponse message;
    TComplainListResponse complaints;
    TBanClientResponse banned;
    TBanListResponse bans;
    std::int64_t banid = 0;
    // Optional parts differ in how they vanish. An empty description, custom set, ip, name or uid
    // drops its key altogether, while an empty ban reason is still sent as "banreason=". For
    // complaints a negative id drops tcldbid, but 0 is sent as an id. The custom set travels as a
    // single value, so its own bar and blanks are escaped: "ident=forum value=jdoe|ident=x"
    // becomes "ident=forum\svalue=jdoe\pident=x", with the equals signs left as they are.
    RunLineCases<TypeParam>({
        {"privilegekeylist", [&](TOstrumTS3& s) { s.PrivilegeKeyList(keys); }, "privilegekeylist"},
        {"server-group key sends tokenid2=0 whatever tokenid2 holds",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(false, 5, 7, "", "", key); },
         "privilegekeyadd tokentype=0 tokenid1=5 tokenid2=0",
         {"token=x"}},
        {"channel-group key sends its channel as tokenid2",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(true, 5, 7, "", "", key); },
         "privilegekeyadd tokentype=1 tokenid1=5 tokenid2=7",
         {"token=x"}},
        {"description and custom set follow, escaped",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(true, 9, 2, "for Max / Moritz", "ident=forum value=jdoe|ident=x", key); },
         R"(privilegekeyadd tokentype=1 tokenid1=9 tokenid2=2 tokendescription=for\sMax\s\/\sMoritz tokencustomset=ident=forum\svalue=jdoe\pident=x)",
         {"token=x"}},
        {"custom set alone",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(false, 9, 2, "", "ident=a", key); },
         "privilegekeyadd tokentype=0 tokenid1=9 tokenid2=0 tokencustomset=ident=a",
         {"token=x"}},
        {"short privilegekeyadd is a server-group key",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(6, "Zoë", "", key); },
         "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 tokendescription=Zoë",
         {"token=x"}},
        {"privilegekeydelete", [](TOstrumTS3& s) { s.PrivilegeKeyDelete("ab+c/d="); }, R"(privilegekeydelete token=ab+c\/d=)"},
        {"privilegekeyuse", [](TOstrumTS3& s) { s.PrivilegeKeyUse("ab+c"); }, "privilegekeyuse token=ab+c"},
        {"messagelist", [&](TOstrumTS3& s) { s.MessageList(messages); }, "messagelist"},
        {"messageadd", [](TOstrumTS3& s) { s.MessageAdd("zhPQgBxRORsVj1bT4c2T7ZGT6ZY=", "Hi there", "a|b\nc"); },
         R"(messageadd cluid=zhPQgBxRORsVj1bT4c2T7ZGT6ZY= subject=Hi\sthere message=a\pb\nc)"},
        {"messagedel", [](TOstrumTS3& s) { s.MessageDel(3); }, "messagedel msgid=3"},
        {"messageget", [&](TOstrumTS3& s) { s.MessageGet(3, message); }, "messageget msgid=3"},
        {"messageupdateflag on", [](TOstrumTS3& s) { s.MessageUpdateFlag(3, true); }, "messageupdateflag msgid=3 flag=1"},
        {"messageupdateflag off", [](TOstrumTS3& s) { s.MessageUpdateFlag(3, false); }, "messageupdateflag msgid=3 flag=0"},
        {"complainlist of everyone", [&](TOstrumTS3& s) { s.ComplainList(complaints); }, "complainlist"},
        {"complainlist of database id 0", [&](TOstrumTS3& s) { s.ComplainList(0, complaints); }, "complainlist tcldbid=0"},
        {"complainlist of a client", [&](TOstrumTS3& s) { s.ComplainList(17, complaints); }, "complainlist tcldbid=17"},
        {"complainlist with a negative id", [&](TOstrumTS3& s) { s.ComplainList(-1, complaints); }, "complainlist"},
        {"complainadd", [](TOstrumTS3& s) { s.ComplainAdd(17, "spam in channel"); },
         R"(complainadd tcldbid=17 message=spam\sin\schannel)"},
        {"complaindelall", [](TOstrumTS3& s) { s.ComplainDelAll(17); }, "complaindelall tcldbid=17"},
        {"complaindel", [](TOstrumTS3& s) { s.ComplainDel(17, 4); }, "complaindel tcldbid=17 fcldbid=4"},
        {"banclient", [&](TOstrumTS3& s) { s.BanClient(5, 600, "flooding again", banned); },
         R"(banclient clid=5 time=600 banreason=flooding\sagain)"},
        {"banlist", [&](TOstrumTS3& s) { s.BanList(bans); }, "banlist"},
        {"banadd of a uid with an empty reason",
         [&](TOstrumTS3& s) { s.BanAdd("", "", "zhPQgBxRORsVj1bT4c2T7ZGT6ZY=", 600, "", banid); },
         "banadd uid=zhPQgBxRORsVj1bT4c2T7ZGT6ZY= time=600 banreason=",
         {"banid=1"}},
        {"banadd of an address and a name",
         [&](TOstrumTS3& s) { s.BanAdd("1.2.3.*", "Peter Pan", "", 0, "go away", banid); },
         R"(banadd ip=1.2.3.* name=Peter\sPan time=0 banreason=go\saway)",
         {"banid=1"}},
        {"banadd with all three",
         [&](TOstrumTS3& s) { s.BanAdd("::1", "x", "u", 60, "r", banid); },
         "banadd ip=::1 name=x uid=u time=60 banreason=r",
         {"banid=1"}},
        {"bandel", [](TOstrumTS3& s) { s.BanDel(5); }, "bandel banid=5"},
        {"bandelall", [](TOstrumTS3& s) { s.BanDelAll(); }, "bandelall"},
        {"tokenlist is privilegekeylist", [&](TOstrumTS3& s) { s.TokenList(keys); }, "privilegekeylist"},
        {"tokenadd of a server-group key",
         [&](TOstrumTS3& s) { s.TokenAdd(false, 5, 7, "", "", key); },
         "privilegekeyadd tokentype=0 tokenid1=5 tokenid2=0",
         {"token=x"}},
        {"tokenadd of a channel-group key",
         [&](TOstrumTS3& s) { s.TokenAdd(true, 5, 7, "d d", "c", key); },
         R"(privilegekeyadd tokentype=1 tokenid1=5 tokenid2=7 tokendescription=d\sd tokencustomset=c)",
         {"token=x"}},
        {"short tokenadd",
         [&](TOstrumTS3& s) { s.TokenAdd(8, "", "", key); },
         "privilegekeyadd tokentype=0 tokenid1=8 tokenid2=0",
         {"token=x"}},
        {"tokendelete", [](TOstrumTS3& s) { s.TokenDelete("abc"); }, "privilegekeydelete token=abc"},
        {"tokenuse", [](TOstrumTS3& s) { s.TokenUse("abc"); }, "privilegekeyuse token=abc"},
    });
}

TYPED_TEST(ModerationTest, PrivilegeKeyRecordsReadEveryColumn)
{
    // Each row fills a record of its own, so all three can be compared once the calls are over.
    TPrivelegeKeyListResponse keys;
    TPrivilegeKeyAddResponse added;
    TPrivilegeKeyAddResponse tokenAdded;
    // The list's three literals join into one data line, whose bare bars separate the entries. The
    // first entry has token_description without a value, and the third lacks token_id2 and
    // token_description entirely, which covers both ways a field can be absent.
    RunLineCases<TypeParam>({
        {"list",
         [&](TOstrumTS3& s) { s.PrivilegeKeyList(keys); },
         "privilegekeylist",
         {R"(token=eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW token_type=0 token_id1=6 token_id2=0 token_created=1286625908 token_description|)"
          R"(token=Xy\/ab+cd= token_type=1 token_id1=3 token_id2=12 token_created=1286625999 token_description=for\sMax\s🎮\sa=b|)"
          R"(token=odd token_type=2 token_id1=4 token_created=1286626000)"}},
        {"add",
         [&](TOstrumTS3& s) { s.PrivilegeKeyAdd(6, "", "", added); },
         "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0",
         {"token=1tDEm5BW3ZVa0QwoRcJNUEpwUPbFpjTAQx5wRFyw"}},
        {"token add",
         [&](TOstrumTS3& s) { s.TokenAdd(true, 6, 1, "", "", tokenAdded); },
         "privilegekeyadd tokentype=1 tokenid1=6 tokenid2=1",
         {R"(token=Zm9v\/YmFy+=)"}},
    });
    // Only the first equals sign after a key ends that key: "token=Xy\/ab+cd=" keeps its trailing
    // "=" and becomes "Xy/ab+cd=" once the escaped slash is decoded.
    EXPECT_EQ(keys.token, (std::vector<std::string> {"eKnFZQ9EK7G7MhtuQB6+N2B1PNZZ6OZL3ycDp2OW", "Xy/ab+cd=", "odd"}));
    // The third entry carries token_type=2 and reads as false, so the flag means "equals 1" and
    // not "is non-zero".
    EXPECT_EQ(keys.token_type, (std::vector<bool> {false, true, false}));
    EXPECT_EQ(keys.token_id1, (std::vector<std::int64_t> {6, 3, 4}));
    // The missing token_id2 still takes a slot, filled with -1. Without it the columns would
    // differ in length, and an index would no longer name the same key in each vector.
    EXPECT_EQ(keys.token_id2, (std::vector<std::int64_t> {0, 12, -1}));
    EXPECT_EQ(keys.token_created, (std::vector<std::int64_t> {1286625908, 1286625999, 1286626000}));
    // A key without a value and a key that is missing both read as an empty string, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(keys.token_description, (std::vector<std::string> {"", "for Max 🎮 a=b", ""}));
    EXPECT_EQ(added.token, "1tDEm5BW3ZVa0QwoRcJNUEpwUPbFpjTAQx5wRFyw");
    EXPECT_EQ(tokenAdded.token, "Zm9v/YmFy+=");
}

TYPED_TEST(ModerationTest, MessageAndComplaintRecordsReadEveryField)
{
    TMessageListResponse messages;
    TMessageGetResponse message;
    TComplainListResponse complaints;
    // The text fields mix escapes, multi-byte characters and embedded "=" on purpose, and the last
    // entry of each list has a key without a value, so that the keys behind it must still be
    // found.
    RunLineCases<TypeParam>({
        {"messagelist",
         [&](TOstrumTS3& s) { s.MessageList(messages); },
         "messagelist",
         {R"(msgid=2 cluid=zhPQgBxRORsVj1bT4c2T7ZGT6ZY= subject=Hi\sthere timestamp=1286626023 flag_read=0|)"
          R"(msgid=3 cluid=Xy\/ab= subject=Grüße\s👋 timestamp=1286626100 flag_read=1|)"
          R"(msgid=4 cluid subject timestamp=1286626200 flag_read=2)"}},
        {"messageget",
         [&](TOstrumTS3& s) { s.MessageGet(3, message); },
         "messageget msgid=3",
         {R"(msgid=3 cluid=Xy\/ab= subject=Grüße\s👋 message=line\sone\nx=1\py timestamp=1286626100)"}},
        {"complainlist",
         [&](TOstrumTS3& s) { s.ComplainList(complaints); },
         "complainlist",
         {R"(tcldbid=2 tname=Julian fcldbid=5 fname=Sören message=spam\sin\schannel\s😡 timestamp=1286626023|)"
          R"(tcldbid=2 tname=Julian fcldbid=9 fname=Mo\p\pMo message timestamp=1286626100)"}},
    });
    EXPECT_EQ(messages.msgid, (std::vector<std::int64_t> {2, 3, 4}));
    // The third entry has "cluid subject timestamp=1286626200": two bare keys in a row. Each reads
    // as empty and neither takes the following key as its value.
    EXPECT_EQ(messages.cluid, (std::vector<std::string> {"zhPQgBxRORsVj1bT4c2T7ZGT6ZY=", "Xy/ab=", ""}));
    EXPECT_EQ(messages.subject, (std::vector<std::string> {"Hi there", "Grüße 👋", ""}));
    EXPECT_EQ(messages.timestamp, (std::vector<std::int64_t> {1286626023, 1286626100, 1286626200}));
    // As with the token type, 2 is not taken as true: the values 0, 1 and 2 read as false, true
    // and false.
    EXPECT_EQ(messages.flag_read, (std::vector<bool> {false, true, false}));

    EXPECT_EQ(message.msgid, 3);
    EXPECT_EQ(message.cluid, "Xy/ab=");
    EXPECT_EQ(message.subject, "Grüße 👋");
    // In the raw reply "\n" is an escape of two characters and becomes a real line break here. The
    // "x=1" behind it belongs to the message and does not start a new field.
    EXPECT_EQ(message.message, "line one\nx=1|y");
    EXPECT_EQ(message.timestamp, 1286626100);

    EXPECT_EQ(complaints.tcldbid, (std::vector<std::int64_t> {2, 2}));
    EXPECT_EQ(complaints.tname, (std::vector<std::string> {"Julian", "Julian"}));
    EXPECT_EQ(complaints.fcldbid, (std::vector<std::int64_t> {5, 9}));
    // Entries have to be split at bare bars before escapes are decoded. In the other order
    // "Mo\p\pMo" would turn into "Mo||Mo" first and then be torn into extra entries.
    EXPECT_EQ(complaints.fname, (std::vector<std::string> {"Sören", "Mo||Mo"}));
    EXPECT_EQ(complaints.message, (std::vector<std::string> {"spam in channel 😡", ""}));
    EXPECT_EQ(complaints.timestamp, (std::vector<std::int64_t> {1286626023, 1286626100}));
}

TYPED_TEST(ModerationTest, BanRecordsReadEveryField)
{
    TBanListResponse bans;
    std::int64_t banid = 0;
    // Each ban entry is written as two adjacent literals, so the blank at the end of the first one
    // is needed: it separates invokercldbid from invokeruid in one entry and invokername from
    // invokercldbid in the other.
    RunLineCases<TypeParam>({
        {"banlist",
         [&](TOstrumTS3& s) { s.BanList(bans); },
         "banlist",
         {R"(banid=5 ip=1.2.3.4 name uid created=1286626023 duration=600 invokername=serveradmin invokercldbid=1 )"
          R"(invokeruid=serveradmin reason=flood\s\p\sspam enforcements=0 lastnickname=Zoë|)"
          R"(banid=6 ip name=Peter\s🐍 uid=zhPQgBxRORsVj1bT4c2T7ZGT6ZY= created=1286626100 duration=0 invokername=Ad\/min )"
          R"(invokercldbid=2 invokeruid=Xy\/ab= reason)"}},
        {"banadd",
         [&](TOstrumTS3& s) { s.BanAdd("", "Peter", "", 60, "", banid); },
         "banadd name=Peter time=60 banreason=",
         {"banid=17"}},
    });
    EXPECT_EQ(bans.banid, (std::vector<std::int64_t> {5, 6}));
    EXPECT_EQ(bans.ip, (std::vector<std::string> {"1.2.3.4", ""}));
    // Keys are matched whole. The first ban has a bare "name" but also invokername=serveradmin and
    // lastnickname=Zoë, and a search for just the letters "name=" would wrongly return one of
    // those.
    EXPECT_EQ(bans.name, (std::vector<std::string> {"", "Peter 🐍"}));
    // The same holds for uid: it is empty in the first ban although invokeruid=serveradmin stands
    // later in that entry.
    EXPECT_EQ(bans.uid, (std::vector<std::string> {"", "zhPQgBxRORsVj1bT4c2T7ZGT6ZY="}));
    EXPECT_EQ(bans.created, (std::vector<std::int64_t> {1286626023, 1286626100}));
    EXPECT_EQ(bans.duration, (std::vector<std::int64_t> {600, 0}));
    EXPECT_EQ(bans.invokername, (std::vector<std::string> {"serveradmin", "Ad/min"}));
    EXPECT_EQ(bans.invokercldbid, (std::vector<std::int64_t> {1, 2}));
    EXPECT_EQ(bans.invokeruid, (std::vector<std::string> {"serveradmin", "Xy/ab="}));
    // The first reason decodes "\s\p\s" to a bar between blanks without splitting the entry; the
    // second is a bare key at the very end of the reply.
    EXPECT_EQ(bans.reason, (std::vector<std::string> {"flood | spam", ""}));
    // An old server without enforcements: the key is missing.
    EXPECT_EQ(bans.enforcements, (std::vector<std::int64_t> {0, -1}));
    // BanAdd hands its result back through a plain integer, which starts at 0 here so that 17 can
    // only come from the reply.
    EXPECT_EQ(banid, 17);
}

// The ids may come on separate lines or joined by bars within one line, and both forms must give
// the same result. With 20, 21 and 22 in the reply the record takes 20 and 21, and the third id is
// dropped. With only 40 the second field becomes -1. A notification line in between is not part of
// the reply and must not shift the count.
TYPED_TEST(ModerationTest, BanClientTakesTheFirstTwoBanIdsOfTheWholeReply)
{
    struct TCase
    {
        std::string what;
        std::vector<std::string> data;
        std::int64_t banid1;
        std::int64_t banid2;
    };
    // The first case is the first reply of the connection, so the greeting lines stand in front.
    const std::vector<TCase> cases = {
        {"two data lines, one per ban rule", {"banid=12", "banid=13"}, 12, 13},
        {"three data lines", {"banid=20", "banid=21", "banid=22"}, 20, 21},
        {"items joined by |", {"banid=30|banid=31"}, 30, 31},
        {"one line", {"banid=40"}, 40, -1},
        {"a notification between command and reply",
         {R"(notifyclientleftview cfid=1 ctid=0 reasonid=6 invokerid=3 invokername=serveradmin reasonmsg=go\saway bantime=600 clid=5)",
          "banid=50", "banid=51"},
         50,
         51},
    };
    // Sized in full up front, so that each call can write to its own slot by index.
    std::vector<TBanClientResponse> results(cases.size());
    std::vector<TLineCase> lines;
    // The calls run later, inside RunLineCases, when this loop is over. The index is therefore
    // captured by value; a reference to it would dangle by then, while results outlives the calls.
    for (std::size_t i = 0; i < cases.size(); ++i)
        lines.push_back({cases[i].what, [&results, i](TOstrumTS3& s) { s.BanClient(5, 600, "", results[i]); },
                         "banclient clid=5 time=600 banreason=", cases[i].data});
    RunLineCases<TypeParam>(lines);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].banid1, cases[i].banid1) << cases[i].what;
        EXPECT_EQ(results[i].banid2, cases[i].banid2) << cases[i].what;
    }
}

TYPED_TEST(ModerationTest, ErrorReplyRaisesBeforeAnythingIsWritten)
{
    TFakeServer server;
    // The server reports an empty list as error 1281, so BanList and ComplainList raise TTS3Error
    // for it. A caller that wants to treat this as an empty list has to catch the error and look
    // at its id.
    server.ExpectLine("banlist").Send(kEmptyResult);
    server.ExpectLine("complainlist tcldbid=4").Send(kEmptyResult);
    server.ExpectLine("banclient clid=5 time=0 banreason=").Send("error id=512 msg=invalid\\sclientID\n\r");
    server.ExpectLine("banadd uid=u time=0 banreason=").Send("error id=1538 msg=invalid\\sparameter\n\r");
    server.ExpectLine("privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0").Send("error id=1538 msg=invalid\\sparameter\n\r");
    auto session = Connect<TypeParam>(server);

    TBanListResponse bans;
    // The outputs start with recognisable values, because a record left at its defaults could not
    // show whether a failed call had cleared or overwritten it.
    bans.banid = {42};
    TComplainListResponse complaints;
    complaints.tname = {"kept"};
    TBanClientResponse banned {7, 8};
    std::int64_t banid = 99;
    TPrivilegeKeyAddResponse key {"kept"};
    // The calls have to follow the order of the script above, as each scripted line is matched
    // against the next command to arrive.
    EXPECT_THROW(session->BanList(bans), TTS3Error);
    EXPECT_THROW(session->ComplainList(4, complaints), TTS3Error);
    EXPECT_THROW(session->BanClient(5, 0, "", banned), TTS3Error);
    EXPECT_THROW(session->BanAdd("", "", "u", 0, "", banid), TTS3Error);
    // The short TokenAdd goes out as privilegekeyadd for a server group, so it matches the last
    // scripted line and raises like the command it stands for.
    EXPECT_THROW(session->TokenAdd(6, "", "", key), TTS3Error);
    EXPECT_EQ(bans.banid, std::vector<std::int64_t> {42});
    // A column that was empty before must stay empty too; an entry of -1 or "" here would mean
    // that the error line had been parsed as data.
    EXPECT_TRUE(bans.ip.empty());
    EXPECT_EQ(complaints.tname, std::vector<std::string> {"kept"});
    EXPECT_TRUE(complaints.tcldbid.empty());
    EXPECT_EQ(banned.banid1, 7);
    EXPECT_EQ(banned.banid2, 8);
    // For the plain integer the same rule means that 99 survives, and is not replaced by the -1
    // that a reply without the key would give.
    EXPECT_EQ(banid, 99);
    EXPECT_EQ(key.token, "kept");
}
