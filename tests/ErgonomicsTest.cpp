// The named forms beside the positional operations: option structs for the lists, the text
// target mode, notification registrations, error ids, and walking a list record by rows.
#include "tests/support/Wire.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// An empty fixture: it only carries the session type, which the typed tests use as TypeParam. The
// two plain Rows tests at the end need no session and do not use it.
template <class TSession> class Ergonomics : public ::testing::Test
{
};
TYPED_TEST_SUITE(Ergonomics, TSessionTypes);

// Two clients of a "clientlist -uid -away" reply, as a current server sends them.
const std::vector<std::string> kTwoClients
    = {"clid=1 cid=1 client_database_id=1 client_nickname=serveradmin client_type=1 client_away=0 client_away_message "
       "client_unique_identifier=serveradmin|clid=5 cid=3 client_database_id=17 client_nickname=Zoë\\s\\p\\sMüller "
       "client_type=0 client_away=1 client_away_message=brb client_unique_identifier=EYNCtSc4lz5i+kj5ZOcFl+AN7R4="};

// Whether Rows accepts a record given as Arg; a temporary would leave the rows dangling.
template <class Record, class Arg>
concept CRowsTake = requires(Arg&& record)
{
    // Arg decides how the record is passed: a const reference type arrives as an lvalue, a plain
    // record type as an rvalue. The concept only asks whether the call compiles; nothing is run.
    Rows(std::forward<Arg>(record), &Record::cid);
};
// Both directions are pinned. If Rows accepted nothing at all, the second assertion alone would
// still hold, and the first is what would fail.
static_assert(CRowsTake<TChannelListResponse, const TChannelListResponse&>);
static_assert(!CRowsTake<TChannelListResponse, TChannelListResponse>);

} // namespace

TYPED_TEST(Ergonomics, EachListOptionSendsItsOwnFlag)
{
    // One field at a time, so that a field forwarded to the wrong place shows.
    TClientListResponse clients;
    TChannelListResponse channels;
    TServerListResponse servers;
    // A designated initializer sets the named field and leaves the others at their defaults, so
    // "none" also proves that the defaults are off. Field and flag names can differ: shortList is
    // sent as -short and onlyOffline as -onlyoffline.
    RunLineCases<TypeParam>({
        {"none", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {}, clients); }, "clientlist"},
        {"uid", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.uid = true}, clients); }, "clientlist -uid"},
        {"away", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.away = true}, clients); }, "clientlist -away"},
        {"voice", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.voice = true}, clients); }, "clientlist -voice"},
        {"times", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.times = true}, clients); }, "clientlist -times"},
        {"groups", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.groups = true}, clients); }, "clientlist -groups"},
        {"info", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.info = true}, clients); }, "clientlist -info"},
        {"icon", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.icon = true}, clients); }, "clientlist -icon"},
        {"country", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.country = true}, clients); }, "clientlist -country"},
        {"ip", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.ip = true}, clients); }, "clientlist -ip"},
        {"badges", [&](TOstrumTS3& s) { s.ClientList(TClientListOptions {.badges = true}, clients); }, "clientlist -badges"},
        // Braced without the type name: the only two-argument ClientList takes it.
        {"braced", [&](TOstrumTS3& s) { s.ClientList({.uid = true, .badges = true}, clients); }, "clientlist -uid -badges"},
        {"topic", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.topic = true}, channels); }, "channellist -topic"},
        {"flags", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.flags = true}, channels); }, "channellist -flags"},
        {"voice", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.voice = true}, channels); }, "channellist -voice"},
        {"limits", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.limits = true}, channels); }, "channellist -limits"},
        {"icon", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.icon = true}, channels); }, "channellist -icon"},
        {"secondsempty", [&](TOstrumTS3& s) { s.ChannelList(TChannelListOptions {.secondsempty = true}, channels); },
         "channellist -secondsempty"},
        {"braced", [&](TOstrumTS3& s) { s.ChannelList({.topic = true}, channels); }, "channellist -topic"},
        {"uid", [&](TOstrumTS3& s) { s.ServerList(TServerListOptions {.uid = true}, servers); }, "serverlist -uid"},
        {"all", [&](TOstrumTS3& s) { s.ServerList(TServerListOptions {.all = true}, servers); }, "serverlist -all"},
        {"short", [&](TOstrumTS3& s) { s.ServerList(TServerListOptions {.shortList = true}, servers); }, "serverlist -short"},
        {"offline", [&](TOstrumTS3& s) { s.ServerList(TServerListOptions {.onlyOffline = true}, servers); },
         "serverlist -onlyoffline"},
        {"braced", [&](TOstrumTS3& s) { s.ServerList({.onlyOffline = true}, servers); }, "serverlist -onlyoffline"},
    });
}

TYPED_TEST(Ergonomics, OptionStructReadsTheColumnsOfItsOptions)
{
    // The struct form reads the reply as the positional form does: the asked columns filled.
    TFakeServer server;
    // The reply is given for this exact line, so the struct must first turn into "-uid -away"
    // before its columns can be checked.
    server.Answer("clientlist -uid -away", kTwoClients);
    auto session = Connect<TypeParam>(server);
    TClientListResponse clients;
    session->ClientList(TClientListOptions {.uid = true, .away = true}, clients);
    EXPECT_EQ(clients.client_unique_identifier, (std::vector<std::string> {"serveradmin", "EYNCtSc4lz5i+kj5ZOcFl+AN7R4="}));
    EXPECT_EQ(clients.client_away, (std::vector<bool> {false, true}));
    // The first client sends client_away_message as a bare key. It becomes an empty string, which
    // keeps the column at two entries and "brb" at index 1, beside the second client.
    EXPECT_EQ(clients.client_away_message, (std::vector<std::string> {"", "brb"}));
    // A column that was not asked for and is not in the reply stays empty; it is not padded with
    // one blank entry per client.
    EXPECT_TRUE(clients.client_country.empty());
}

TYPED_TEST(Ergonomics, RegistrationWithAnIdForAnythingButChannelsSendsNothing)
{
    TFakeServer server; // expects nothing: its teardown fails the test on any byte
    auto session = Connect<TypeParam>(server);
    // The channel kind is left out because it is the one that may carry an id. The streamed number
    // tells which kind failed to throw.
    for (const auto event : {TNotifyEvent::Server, TNotifyEvent::TextServer, TNotifyEvent::TextChannel, TNotifyEvent::TextPrivate,
                             TNotifyEvent::TokenUsed})
        EXPECT_THROW(session->ServerNotifyRegister(event, 5), std::invalid_argument) << static_cast<int>(event);
    // No id is passed here, so the refusal is about the event value itself, which is none of those
    // in the loop.
    EXPECT_THROW(session->ServerNotifyRegister(static_cast<TNotifyEvent>(99)), std::invalid_argument);
    session.reset();
}

TYPED_TEST(Ergonomics, RefusedMoveComparesEqualToItsNamedErrorId)
{
    TFakeServer server;
    // The call passes client 5 before channel 3, while the line names cid first. Mixing up the two
    // arguments would send cid=5 clid=3 and miss this expectation.
    server.ExpectLine("clientmove cid=3 clid=5").Send("error id=770 msg=already\\smember\\sof\\schannel\n\r");
    auto session = Connect<TypeParam>(server);
    try {
        session->ClientMove(5, 3, "");
        ADD_FAILURE() << "the refusal did not raise";
    } catch (const TTS3Error& e) {
        // The numeric id from the reply, 770, is compared directly with the named constant. The
        // inequality after it guards against a comparison that would hold for just any name.
        EXPECT_EQ(e.Error.id, TErrorId::AlreadyMemberOfChannel);
        EXPECT_NE(e.Error.id, TErrorId::InvalidChannelId);
        EXPECT_EQ(e.Error.msg, "already member of channel");
    }
    session.reset();
}

TYPED_TEST(Ergonomics, RowsWalkAListReplyWithoutCopying)
{
    TFakeServer server;
    server.Answer("clientlist -uid -away", kTwoClients);
    auto session = Connect<TypeParam>(server);
    TClientListResponse clients;
    session->ClientList(TClientListOptions {.uid = true, .away = true}, clients);

    using R = TClientListResponse;
    // Rows refers to clients instead of copying it, so clients has to outlive rows. The named
    // column sets the number of rows: clid has two entries.
    const auto rows = Rows(clients, &R::clid);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> seen;
    for (const auto row : rows) {
        // A reference into the column itself, not a copy.
        EXPECT_EQ(&row[&R::client_nickname], &clients.client_nickname[row.index]);
        // Get and the brackets both read a column of the current row. client_away is a
        // std::vector<bool>, whose packed elements have no address of their own, so the address
        // check above uses the nickname column.
        seen.push_back(std::to_string(row.Get(&R::clid)) + " " + row[&R::client_nickname]
                       + (row[&R::client_away] ? " away" : ""));
    }
    // The nickname arrives as Zoë\s\p\sMüller. The \p stands for the pipe, which unescaped would
    // have split the item in two; only the second client has client_away=1 and gets the suffix.
    EXPECT_EQ(seen, (std::vector<std::string> {"1 serveradmin", "5 Zoë | Müller away"}));
    EXPECT_EQ(At(clients, 1, &R::client_unique_identifier), "EYNCtSc4lz5i+kj5ZOcFl+AN7R4=");
    // -country was not asked: its column is empty, and reading it through a row says so.
    EXPECT_THROW(static_cast<void>(rows[0][&R::client_country]), std::out_of_range);
    // Indexes start at 0, so with two clients 2 is the first one past the end. The cast to void
    // just discards the value; the throw is what counts.
    EXPECT_THROW(static_cast<void>(At(clients, 2, &R::clid)), std::out_of_range);
    session.reset();
}

TEST(Rows, CountByTheNamedColumnWhenAnotherHoldsAnEarlierReply)
{
    // Records are filled in place: a column of an option not asked this time keeps the last
    // reply's values, so the count comes from the column the caller names.
    TChannelListResponse channels;
    // The record is filled by hand, with two ids and names but three topics, to stand for columns
    // left over from different replies.
    channels.cid = {1, 2};
    channels.channel_name = {"Lobby", "Games"};
    channels.channel_topic = {"old", "old", "old"};
    using R = TChannelListResponse;
    std::vector<std::string> names;
    for (const auto row : Rows(channels, &R::cid))
        names.push_back(row[&R::channel_name]);
    EXPECT_EQ(names, (std::vector<std::string> {"Lobby", "Games"}));
    EXPECT_EQ(Rows(channels, &R::channel_topic).size(), 3u);
    // Counted by topic, row 2 exists, but channel_name holds only two entries. The limit checked
    // on reading is that of the column read, not the number of rows.
    EXPECT_THROW(static_cast<void>(Rows(channels, &R::channel_topic)[2][&R::channel_name]), std::out_of_range);
}

TEST(Rows, WorkForAnyColumnRecordAndItsBaseColumnsAndAreAForwardRange)
{
    struct TBase
    {
        std::vector<std::int64_t> id;
    };
    struct TDerived : TBase
    {
        std::vector<std::string> name;
    };
    TDerived record;
    record.id = {7, 8, 9};
    record.name = {"a", "b", "c"};
    // A forward range can be walked more than once, which the search and the distance below both
    // rely on, as they use the same rows.
    static_assert(std::ranges::forward_range<TRows<TDerived>>);
    // Because id is declared in TBase, &TDerived::id has the type of a pointer to a TBase member.
    // Rows must therefore accept a column of a base class together with the derived record.
    const auto rows = Rows(record, &TDerived::id);
    const auto found = std::ranges::find_if(rows, [](const auto row) { return row[&TDerived::name] == "b"; });
    // An assertion that ends the test, since the lines below dereference found and must not do so
    // with the end iterator.
    ASSERT_NE(found, rows.end());
    EXPECT_EQ((*found)[&TBase::id], 8);
    EXPECT_EQ((*found).index, 1u);
    // The distance is still 3 after the search stopped at index 1: walking the rows does not use
    // them up.
    EXPECT_EQ(std::ranges::distance(rows), 3);
}
