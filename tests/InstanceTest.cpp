// Login, instance and server selection: the exact lines sent and the records read.
#include "tests/support/Wire.h"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// An int literal is a server id; a port must be said to be one.
static_assert(requires(TOstrumTS3 & session) {
    // The bare 1 needs one best overload. If the server id and port forms became equally good
    // matches for an int, this would stop compiling here instead of leaving callers with an
    // unclear error.
    session.Use(1, false);
    session.Use(TPort {9987}, true);
});

// Gives every field of a record its own value in one reply line, so that a misspelt or
// swapped key shows as a wrong value. Keys as the server names them.
template <class TRecord, class TValue> struct TField
{
    // Serves both as the key placed in the reply and as the message printed on a mismatch, so a
    // failing comparison names the field concerned.
    std::string key;
    // A pointer to member lets one table drive both building the reply and checking the record.
    // TValue is shared by the whole table, so fields of another type need their own checks.
    TValue TRecord::*member;
};

// Numbers the fields upwards from base in table order: with base 1000 the host table starts
// "instance_uptime=1000 host_timestamp_utc=1001". An empty table gives an empty line.
template <class TRecord, class TValue> std::string LineOf(const std::vector<TField<TRecord, TValue>>& fields, std::int64_t base)
{
    std::string line;
    // The separator goes in front of a pair once the line holds something, so there is no leading
    // or trailing blank.
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (line.empty() ? "" : " ") + fields[i].key + "=" + std::to_string(base + static_cast<std::int64_t>(i));
    return line;
}

// Counterpart of LineOf: it recomputes base + i for each entry, so it must be given the same table
// and the same base that built the reply. A changed table order stays consistent because both
// sides follow it.
template <class TRecord, class TValue>
void ExpectFields(const std::vector<TField<TRecord, TValue>>& fields, std::int64_t base, const TRecord& record)
{
    // EXPECT_EQ does not stop the loop, so one run reports each wrong field. The cast brings the
    // expected number to the field's own type before comparing.
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(record.*fields[i].member, static_cast<TValue>(base + static_cast<std::int64_t>(i))) << fields[i].key;
}

// A connection whose end the test decides: closed from the start, or open with every write failing.
class TStubTransport final : public ITransport
{
public:
    // The transport itself is handed over to a session, so the test keeps its own share of the
    // written buffer to look at afterwards.
    TStubTransport(bool connected, std::shared_ptr<std::string> written)
        : FConnected(connected)
        , FWritten(std::move(written))
    {
    }

    // The two modes are deliberately opposite: an open stub throws, while a closed one records the
    // bytes. A session that writes to a closed connection is thereby caught by a non-empty buffer.
    void Write(std::string_view bytes) override
    {
        if (FConnected)
            throw TConnectionError("write refused by the test");
        FWritten->append(bytes);
    }
    // Has three outcomes: a closed or shut down stub throws, an open one blocks for the timeout,
    // and a timeout without shutdown returns 0 because no bytes ever arrive.
    std::size_t Read(char*, std::size_t, int timeoutMs) override
    {
        std::unique_lock lock(FMutex);
        // The predicate covers both a shutdown that came before the wait and spurious wake-ups. A
        // negative timeout is capped at 60000 ms, so a reader that is never shut down still
        // returns.
        if (FConnected)
            FWake.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 60000 : timeoutMs), [this] { return FShut; });
        // Tested after the wait, still under the lock, so that a reader woken by Shutdown gets the
        // exception and not a 0 that looks like a plain timeout.
        if (!FConnected || FShut)
            throw TConnectionClosedError("closed by the test");
        return 0;
    }
    bool Connected() override
    {
        std::lock_guard lock(FMutex);
        return FConnected && !FShut;
    }
    // Safe to repeat: the flag is simply set again. Setting it under the mutex keeps a reader from
    // missing the change between testing its predicate and going to sleep.
    void Shutdown() noexcept override
    {
        std::lock_guard lock(FMutex);
        FShut = true;
        FWake.notify_all();
    }
    std::string Describe() const override { return "stub:0"; }

private:
    // Const after construction, so Write can test it without taking the mutex.
    const bool FConnected;
    std::shared_ptr<std::string> FWritten;
    std::mutex FMutex;
    std::condition_variable FWake;
    // Guarded by FMutex and never reset, so a stub that was shut down stays closed.
    bool FShut = false;
};

} // namespace

// Holds no state; it exists so that each test below is instantiated once per type in
// TSessionTypes. Inside a test TypeParam is the session type, created through Connect or directly
// on a transport.
template <class TSession> class InstanceCommands : public ::testing::Test
{
};
TYPED_TEST_SUITE(InstanceCommands, TSessionTypes);

// Each case gives a description, the call, the exact line expected and, where needed, the record
// line to reply with. Literals double the backslash, so "a\\sb\\pc" is a\sb\pc on the wire: blank
// becomes \s and bar becomes \p.
TYPED_TEST(InstanceCommands, EveryOperationSendsItsDocumentedLine)
{
    // Declared outside the table because the lambdas capture them by reference and fill them when
    // the cases run. Their contents are not checked here; the later tests do that.
    TVersionResponse version;
    THostInfoResponse host;
    TInstanceInfoResponse instance;
    TBindingListResponse bindings;
    TServerListResponse servers;
    TServerIDGetByPortResponse byPort;
    TServerCreateResponse created;
    RunLineCases<TypeParam>({
        {"login escapes blank and bar", [](TOstrumTS3& s) { s.Login("serveradmin", "a b|c"); },
         "login client_login_name=serveradmin client_login_password=a\\sb\\pc"},
        {"logout", [](TOstrumTS3& s) { s.Logout(); }, "logout"},
        {"version", [&](TOstrumTS3& s) { s.Version(version); }, "version", {"version=3.13.7 build=1655727713 platform=Linux"}},
        {"hostinfo", [&](TOstrumTS3& s) { s.HostInfo(host); }, "hostinfo"},
        {"instanceinfo", [&](TOstrumTS3& s) { s.InstanceInfo(instance); }, "instanceinfo"},
        {"instanceedit one pair", [](TOstrumTS3& s) { s.InstanceEdit("serverinstance_serverquery_flood_commands", "50"); },
         "instanceedit serverinstance_serverquery_flood_commands=50"},
        {"instanceedit pairs in order",
         [](TOstrumTS3& s) {
             // The vectors are spelled out because there is also an overload taking a single key
             // and value, and a bare braced pair of literals could be read as the iterator pair of
             // one string. The blank in "1 2" must be sent as \s, or it would start a new
             // parameter.
             s.InstanceEdit(
                 std::vector<std::string> {"serverinstance_serverquery_flood_time", "serverinstance_guest_serverquery_group"},
                 std::vector<std::string> {"3", "1 2"});
         },
         "instanceedit serverinstance_serverquery_flood_time=3 serverinstance_guest_serverquery_group=1\\s2"},
        {"bindinglist", [&](TOstrumTS3& s) { s.BindingList(bindings); }, "bindinglist", {"ip=0.0.0.0"}},
        {"use by an int literal is a server id", [](TOstrumTS3& s) { s.Use(1, false); }, "use sid=1"},
        {"use sid virtual", [](TOstrumTS3& s) { s.Use(std::int64_t {1}, true); }, "use sid=1 -virtual"},
        {"use port", [](TOstrumTS3& s) { s.Use(TPort {9987}, false); }, "use port=9987"},
        {"use port virtual", [](TOstrumTS3& s) { s.Use(TPort {65535}, true); }, "use port=65535 -virtual"},
        {"serverlist plain", [&](TOstrumTS3& s) { s.ServerList(false, false, false, false, servers); }, "serverlist"},
        {"serverlist every flag in order", [&](TOstrumTS3& s) { s.ServerList(true, true, true, true, servers); },
         "serverlist -uid -all -short -onlyoffline"},
        {"serverlist all and onlyoffline", [&](TOstrumTS3& s) { s.ServerList(false, true, false, true, servers); },
         "serverlist -all -onlyoffline"},
        {"serverlist uid and short", [&](TOstrumTS3& s) { s.ServerList(true, false, true, false, servers); },
         "serverlist -uid -short"},
        {"serveridgetbyport",
         [&](TOstrumTS3& s) { s.ServerIdGetByPort(9987, byPort); },
         "serveridgetbyport virtualserver_port=9987",
         {"server_id=1"}},
        {"serverdelete", [](TOstrumTS3& s) { s.ServerDelete(2); }, "serverdelete sid=2"},
        {"servercreate pairs in order",
         [&](TOstrumTS3& s) {
             // Shows that blank and slash are escaped, as \s and \/, while the apostrophe and the
             // multi-byte UTF-8 characters go out unchanged.
             s.ServerCreate({"virtualserver_name", "virtualserver_port"}, {"Zoë's server/🎧", "9988"}, created);
         },
         "servercreate virtualserver_name=Zoë's\\sserver\\/🎧 virtualserver_port=9988",
         {"sid=2 virtualserver_port=9988 token=GdqG+Q4x0bT1D7lSTPtZ1XCJ1QvQQvmKW9Ohe8o5"}},
        {"serverstart", [](TOstrumTS3& s) { s.ServerStart(2); }, "serverstart sid=2"},
        {"serverstop", [](TOstrumTS3& s) { s.ServerStop(2); }, "serverstop sid=2"},
        {"serverprocessstop", [](TOstrumTS3& s) { s.ServerProcessStop(); }, "serverprocessstop"},
        // Last: quit does not wait, so its answer is never read.
        {"quit", [](TOstrumTS3& s) { s.Quit(); }, "quit"},
    });
}

// Covers both calls that take key and value lists, plus a key that could not be sent as one word.
// The arguments must be checked before the first byte goes out, since half an edit cannot be taken
// back.
TYPED_TEST(InstanceCommands, EditPairsWithFewerValuesThanKeysAreRejectedBeforeSending)
{
    TFakeServer server;
    server.Answer("logout");
    auto session = Connect<TypeParam>(server);
    TServerCreateResponse created;
    // Two keys against one value: pairing by key index would read past the end of the values.
    EXPECT_THROW(session->InstanceEdit(std::vector<std::string> {"a", "b"}, std::vector<std::string> {"1"}),
                 std::invalid_argument);
    EXPECT_THROW(session->ServerCreate({"virtualserver_name", "virtualserver_port"}, {"x"}, created), std::invalid_argument);
    // Keys are refused, not escaped: the blank would split "bad key" into two parameters.
    EXPECT_THROW(session->InstanceEdit("bad key", "1"), std::invalid_argument);
    session->Logout(); // the fake server fails the test if anything else was sent
}

// Version differs from servercreate and serverlist below: it writes the record first and raises
// afterwards. Callers that reuse a record lose the earlier values when the command is refused.
TYPED_TEST(InstanceCommands, VersionReadsItsFieldsAndWritesThemEvenWhenRefused)
{
    TFakeServer server;
    // The same command is scripted twice, first with a good answer and then with a refusal. The
    // record therefore holds real values before the refused call, and their replacement can be
    // seen.
    server.Answer("version", {"version=3.13.7 build=1655727713 platform=Linux"});
    // A refusal the session does not wait out: the server asks for more than a minute.
    server.ExpectLine("version").Reply({"error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s90\\sseconds"});
    auto session = Connect<TypeParam>(server);
    TVersionResponse version;
    session->Version(version);
    EXPECT_EQ(version.version, "3.13.7");
    EXPECT_EQ(version.build, 1655727713);
    EXPECT_EQ(version.platform, "Linux");
    // FAIL ends the test if no exception comes, so the checks after the block run only once the
    // refusal was raised as TTS3Error.
    try {
        session->Version(version);
        FAIL() << "a refused version returned normally";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 524);
    }
    // Written from the reply that held only the error line: the lookups' not-found values.
    EXPECT_EQ(version.version, "");
    EXPECT_EQ(version.build, -1);
    EXPECT_EQ(version.platform, "");
}

TYPED_TEST(InstanceCommands, HostAndInstanceInfoReadEveryField)
{
    using H = THostInfoResponse;
    // With base 1000 the 18 entries get 1000 to 1017. Sent and received, or second and minute,
    // have nearly the same names, and distinct values expose a mix-up between them.
    const std::vector<TField<H, std::int64_t>> hostFields = {
        {"instance_uptime", &H::instance_uptime},
        {"host_timestamp_utc", &H::host_timestamp_utc},
        {"virtualservers_running_total", &H::virtualservers_running_total},
        {"virtualservers_total_maxclients", &H::virtualservers_total_maxclients},
        {"virtualservers_total_clients_online", &H::virtualservers_total_clients_online},
        {"virtualservers_total_channels_online", &H::virtualservers_total_channels_online},
        {"connection_filetransfer_bandwidth_sent", &H::connection_filetransfer_bandwidth_sent},
        {"connection_filetransfer_bandwidth_received", &H::connection_filetransfer_bandwidth_received},
        {"connection_filetransfer_bytes_sent_total", &H::connection_filetransfer_bytes_sent_total},
        {"connection_filetransfer_bytes_received_total", &H::connection_filetransfer_bytes_received_total},
        {"connection_packets_sent_total", &H::connection_packets_sent_total},
        {"connection_bytes_sent_total", &H::connection_bytes_sent_total},
        {"connection_packets_received_total", &H::connection_packets_received_total},
        {"connection_bytes_received_total", &H::connection_bytes_received_total},
        {"connection_bandwidth_sent_last_second_total", &H::connection_bandwidth_sent_last_second_total},
        {"connection_bandwidth_sent_last_minute_total", &H::connection_bandwidth_sent_last_minute_total},
        {"connection_bandwidth_received_last_second_total", &H::connection_bandwidth_received_last_second_total},
        {"connection_bandwidth_received_last_minute_total", &H::connection_bandwidth_received_last_minute_total},
    };
    using I = TInstanceInfoResponse;
    // Twelve entries, so base 2000 gives 2000 to 2011. The two bandwidth limits are left out
    // because 18446744073709551615 does not fit the signed 64-bit values used by this table.
    const std::vector<TField<I, std::int64_t>> instanceFields = {
        {"serverinstance_database_version", &I::serverinstance_database_version},
        {"serverinstance_filetransfer_port", &I::serverinstance_filetransfer_port},
        {"serverinstance_guest_serverquery_group", &I::serverinstance_guest_serverquery_group},
        {"serverinstance_serverquery_flood_commands", &I::serverinstance_serverquery_flood_commands},
        {"serverinstance_serverquery_flood_time", &I::serverinstance_serverquery_flood_time},
        {"serverinstance_serverquery_ban_time", &I::serverinstance_serverquery_ban_time},
        {"serverinstance_template_serveradmin_group", &I::serverinstance_template_serveradmin_group},
        {"serverinstance_template_serverdefault_group", &I::serverinstance_template_serverdefault_group},
        {"serverinstance_template_channeladmin_group", &I::serverinstance_template_channeladmin_group},
        {"serverinstance_template_channeldefault_group", &I::serverinstance_template_channeldefault_group},
        {"serverinstance_permissions_version", &I::serverinstance_permissions_version},
        {"serverinstance_pending_connections_per_ip", &I::serverinstance_pending_connections_per_ip},
    };
    TFakeServer server;
    server.Answer("hostinfo", {LineOf(hostFields, 1000)});
    // The bandwidth limits as servers send "unlimited", and as a plain number.
    server.Answer("instanceinfo",
                  {LineOf(instanceFields, 2000)
                   + " serverinstance_max_download_total_bandwidth=18446744073709551615"
                     " serverinstance_max_upload_total_bandwidth=125000"});
    // A second, nearly empty reply for the same record, so that values from the first one would
    // show if they survived.
    server.Answer("instanceinfo", {"serverinstance_database_version=26"});
    auto session = Connect<TypeParam>(server);

    H host;
    session->HostInfo(host);
    ExpectFields(hostFields, 1000, host);

    I instance;
    session->InstanceInfo(instance);
    ExpectFields(instanceFields, 2000, instance);
    // 2^64 - 1 must arrive in full; parsing it as a signed 64-bit number would overflow.
    EXPECT_EQ(instance.serverinstance_max_download_total_bandwidth, UINT64_MAX);
    EXPECT_EQ(instance.serverinstance_max_upload_total_bandwidth, 125000u);

    // Keys the reply lacks are written with the not-found values.
    session->InstanceInfo(instance);
    EXPECT_EQ(instance.serverinstance_database_version, 26);
    // The first reply put 2011 here, so -1 proves that the field was overwritten and not skipped.
    EXPECT_EQ(instance.serverinstance_pending_connections_per_ip, -1);
    // The limits fall back to 0, unlike the -1 of the signed fields. Converted to unsigned 64
    // bits, -1 would equal the "unlimited" value and a missing key could not be told from it.
    EXPECT_EQ(instance.serverinstance_max_download_total_bandwidth, 0u);
}

// The options decide which columns are touched, not the keys that happen to be in the reply. A
// column outside the options is neither cleared nor filled, so a reused record can hold old data
// there.
TYPED_TEST(InstanceCommands, ServerListFillsOnlyTheColumnsOfItsOptions)
{
    // Two records separated by a bare bar. The awkward parts are intended: an escaped bar inside a
    // name, a key without "=" and identifiers that end in "=".
    const std::string full
        = "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online virtualserver_clientsonline=3 "
          "virtualserver_queryclientsonline=1 virtualserver_maxclients=32 virtualserver_uptime=5127 "
          "virtualserver_name=TeamSpeak\\s]I[\\sServer virtualserver_autostart=1 virtualserver_machine_id "
          "virtualserver_unique_identifier=fk1n0g6U9m1Ojg4CF9i3lYCUXfs="
          "|virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline virtualserver_clientsonline=0 "
          "virtualserver_queryclientsonline=0 virtualserver_maxclients=8 virtualserver_uptime=0 "
          "virtualserver_name=Gäste\\s\\p\\s🎮 virtualserver_autostart=2 virtualserver_machine_id=eu\\/1 "
          "virtualserver_unique_identifier=Hk2n+g6U9m1Ojg4CF9i3lYCUXf=";
    const std::string brief = "virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online"
                              "|virtualserver_id=2 virtualserver_port=9988 virtualserver_status=offline";
    TFakeServer server;
    server.Answer("serverlist -uid -all", {full});
    // The reply carries the identifiers although -uid was not asked for. That shows the column is
    // skipped because of the option and not because the key is missing.
    server.Answer("serverlist -all", {full});
    server.Answer("serverlist -uid -short -onlyoffline", {brief});
    auto session = Connect<TypeParam>(server);

    TServerListResponse list;
    session->ServerList(true, true, false, false, list);
    // The columns are parallel vectors: index i in each of them belongs to the same server, here 0
    // for server 1 and 1 for server 2.
    EXPECT_EQ(list.virtualserver_id, (std::vector<std::int64_t> {1, 2}));
    EXPECT_EQ(list.virtualserver_port, (std::vector<std::int64_t> {9987, 9988}));
    EXPECT_EQ(list.virtualserver_status, (std::vector<std::string> {"online", "offline"}));
    EXPECT_EQ(list.virtualserver_clientsonline, (std::vector<std::int64_t> {3, 0}));
    EXPECT_EQ(list.virtualserver_queryclientsonline, (std::vector<std::int64_t> {1, 0}));
    EXPECT_EQ(list.virtualserver_maxclients, (std::vector<std::int64_t> {32, 8}));
    EXPECT_EQ(list.virtualserver_uptime, (std::vector<std::int64_t> {5127, 0}));
    // The bar in the second name was sent as \p. Unescaping before splitting would have cut that
    // record in two.
    EXPECT_EQ(list.virtualserver_name, (std::vector<std::string> {"TeamSpeak ]I[ Server", "Gäste | 🎮"}));
    EXPECT_EQ(list.virtualserver_autostart, (std::vector<bool> {true, false})); // 2 is not 1
    // The key without a value still takes a slot as an empty string; dropping it would shift
    // "eu/1" to the first server.
    EXPECT_EQ(list.virtualserver_machine_id, (std::vector<std::string> {"", "eu/1"}));
    // Only the first "=" separates key from value, so the one at the end of each identifier must
    // survive.
    EXPECT_EQ(list.virtualserver_unique_identifier,
              (std::vector<std::string> {"fk1n0g6U9m1Ojg4CF9i3lYCUXfs=", "Hk2n+g6U9m1Ojg4CF9i3lYCUXf="}));

    // Without -uid the identifier column keeps what the caller's record held.
    TServerListResponse noUid;
    noUid.virtualserver_unique_identifier = {"kept"};
    session->ServerList(false, true, false, false, noUid);
    // The machine id belongs to -all and is read without -uid; its size counts the empty entry
    // too.
    EXPECT_EQ(noUid.virtualserver_machine_id.size(), 2u);
    EXPECT_EQ(noUid.virtualserver_unique_identifier, std::vector<std::string> {"kept"});

    // With -short only the first three columns are read, -uid or not.
    TServerListResponse shortList;
    // Markers of length one that match neither the reply nor the not-found values. Clearing a
    // column would leave length 0 and filling it length 2, so either would be noticed.
    shortList.virtualserver_clientsonline = {-7};
    shortList.virtualserver_queryclientsonline = {-7};
    shortList.virtualserver_maxclients = {-7};
    shortList.virtualserver_uptime = {-7};
    shortList.virtualserver_name = {"kept"};
    shortList.virtualserver_autostart = {true};
    shortList.virtualserver_machine_id = {"kept"};
    shortList.virtualserver_unique_identifier = {"kept"};
    // Sends "serverlist -uid -short -onlyoffline". Here -short wins over -uid when the columns are
    // chosen, though both are still sent.
    session->ServerList(true, false, true, true, shortList);
    EXPECT_EQ(shortList.virtualserver_id, (std::vector<std::int64_t> {1, 2}));
    // The online server stays in the list despite -onlyoffline: the filter is left to the server,
    // and the client keeps what it is sent.
    EXPECT_EQ(shortList.virtualserver_status, (std::vector<std::string> {"online", "offline"}));
    EXPECT_EQ(shortList.virtualserver_clientsonline, std::vector<std::int64_t> {-7});
    EXPECT_EQ(shortList.virtualserver_queryclientsonline, std::vector<std::int64_t> {-7});
    EXPECT_EQ(shortList.virtualserver_maxclients, std::vector<std::int64_t> {-7});
    EXPECT_EQ(shortList.virtualserver_uptime, std::vector<std::int64_t> {-7});
    EXPECT_EQ(shortList.virtualserver_name, std::vector<std::string> {"kept"});
    EXPECT_EQ(shortList.virtualserver_autostart, std::vector<bool> {true});
    EXPECT_EQ(shortList.virtualserver_machine_id, std::vector<std::string> {"kept"});
    EXPECT_EQ(shortList.virtualserver_unique_identifier, std::vector<std::string> {"kept"});
}

TYPED_TEST(InstanceCommands, SmallListsSplitAtBarsAndKeepTheServerIdAsText)
{
    TFakeServer server;
    // The trailing bar must not produce a third, empty address.
    server.Answer("bindinglist", {"ip=0.0.0.0|ip=::|"});
    server.Answer("serveridgetbyport virtualserver_port=9987", {"server_id=5"});
    auto session = Connect<TypeParam>(server);
    TBindingListResponse bindings;
    session->BindingList(bindings);
    EXPECT_EQ(bindings.ip, (std::vector<std::string> {"0.0.0.0", "::"}));
    TServerIDGetByPortResponse byPort;
    session->ServerIdGetByPort(9987, byPort);
    // The id is kept as text in a list, so it has to be converted before it can be passed to a
    // call that takes a numeric server id.
    EXPECT_EQ(byPort.server_id, std::vector<std::string> {"5"});
}

// Runs a successful create and then a refused one on the same record, so that values left from the
// first call show whether the second one wrote anything.
TYPED_TEST(InstanceCommands, ServerCreateReadsItsRecordAndRaisesWhenRefused)
{
    TFakeServer server;
    server.Answer("servercreate virtualserver_name=Neu",
                  {"sid=2 virtualserver_port=9988 token=GdqG+Q4x0bT1D7lSTPtZ1XCJ1QvQQvmKW9Ohe8o5"});
    server.ExpectLine("servercreate virtualserver_name=Neu virtualserver_port=9987")
        .Reply({"error id=1538 msg=invalid\\sparameter"});
    auto session = Connect<TypeParam>(server);
    TServerCreateResponse created;
    session->ServerCreate({"virtualserver_name"}, {"Neu"}, created);
    EXPECT_EQ(created.sid, 2);
    EXPECT_EQ(created.virtualserver_port, 9988);
    EXPECT_EQ(created.token, "GdqG+Q4x0bT1D7lSTPtZ1XCJ1QvQQvmKW9Ohe8o5");

    // A refusal is an error, not a server with id -1; the record keeps what it held.
    try {
        session->ServerCreate({"virtualserver_name", "virtualserver_port"}, {"Neu", "9987"}, created);
        FAIL() << "a refused servercreate returned normally";
    } catch (const TTS3Error& e) {
        EXPECT_EQ(e.Error.id, 1538);
        // The error names the bare command word, without the parameters that were sent.
        EXPECT_EQ(e.Error.command, "servercreate");
    }
    EXPECT_EQ(created.sid, 2);
    EXPECT_EQ(created.token, "GdqG+Q4x0bT1D7lSTPtZ1XCJ1QvQQvmKW9Ohe8o5");
}

// The second refusal also shows that a refused login leaves the connection usable for the next
// command.
TYPED_TEST(InstanceCommands, RefusedCommandsRaiseBeforeTheRecordIsWritten)
{
    TFakeServer server;
    server.ExpectLine("login client_login_name=serveradmin client_login_password=wrong")
        .Reply({"error id=520 msg=invalid\\sloginname\\sor\\spassword"});
    server.ExpectLine("serverlist").Reply({"error id=518 msg=not\\slogged\\sin"});
    auto session = Connect<TypeParam>(server);
    EXPECT_THROW(session->Login("serveradmin", "wrong"), TTS3Error);
    TServerListResponse list;
    // The marker would be lost if the list were cleared or filled before the error was raised; the
    // untouched port column must stay empty as well.
    list.virtualserver_id = {42};
    EXPECT_THROW(session->ServerList(false, false, false, false, list), TTS3Error);
    EXPECT_EQ(list.virtualserver_id, std::vector<std::int64_t> {42});
    EXPECT_TRUE(list.virtualserver_port.empty());
}

TYPED_TEST(InstanceCommands, QuitOnAClosedConnectionDoesNothing)
{
    auto written = std::make_shared<std::string>();
    // Built directly on the stub, with no fake server behind it. The closed stub accepts and
    // records bytes, so the empty buffer below proves that quit did not even try to write.
    TypeParam session(std::make_unique<TStubTransport>(false, written));
    EXPECT_NO_THROW(session.Quit());
    EXPECT_EQ(*written, "");
}

TYPED_TEST(InstanceCommands, QuitSwallowsAFailedWriteAndLeavesTheSessionUsable)
{
    auto written = std::make_shared<std::string>();
    // Must be declared outside the inner block. The destructor of a future from std::async waits
    // for its task, so it has to run after the session is destroyed and has woken a stuck caller;
    // the other way round the test would hang.
    std::future<void> next;
    {
        TypeParam session(std::make_unique<TStubTransport>(true, written));
        EXPECT_NO_THROW(session.Quit());
        // The same write in an ordinary command raises, and must not find the session locked
        // by the failed quit. Run apart so that a lock left taken fails the test instead of
        // hanging it; destroying the session wakes a caller still waiting.
        next = std::async(std::launch::async, [&session] { session.Logout(); });
        // The task was started with launch::async, so the wait cannot report it as deferred. After
        // a timeout get is not called, since it would block before the session could be destroyed.
        if (next.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
            ADD_FAILURE() << "the command after a failed quit is still waiting for the session";
        else
            EXPECT_THROW(next.get(), TConnectionError);
    }
}
