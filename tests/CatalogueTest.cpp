// The whole command catalogue in one table: every operation, each overload named by its exact
// parameter list (taking its address fails to compile when the overload is missing or one of
// its types differs), and each called once on every session class against a fake server that
// expects the exact line the operation must send and answers "error id=0 msg=ok".
#include "tests/support/Wire.h"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

using namespace OstrumTS3;
using namespace OstrumTS3::Testing;

namespace {

// The fixture is empty on purpose of its use: each test body builds its own server and session, so
// nothing is shared between rows or between session classes. TSession reaches the tests as
// TypeParam.
template <class TSession> class Catalogue : public ::testing::Test
{
};
// GoogleTest instantiates every TYPED_TEST below once for each class in TSessionTypes. A session
// class added to that list is run through the full table and the braced-list cases without a
// change here, and a failure is reported under the class it belongs to.
TYPED_TEST_SUITE(Catalogue, TSessionTypes);

// The parameter types, spelled as the table reads them.
using TInt64 = std::int64_t; // Int64
using TInt32 = std::int32_t; // Integer
using TByte = std::uint8_t;  // Byte
using TWord = std::uint16_t; // 16-bit unsigned
using TText = const std::string&;
using TIds = std::vector<std::int64_t>;
using TNames = std::vector<std::string>;
using TFlags = std::vector<bool>;

// The exact type of one overload; &TOstrumTS3::X converts to it only when X has that overload.
template <class... TParams> using TMember = void (TOstrumTS3::*)(TParams...);

// A record or other result: a non-const reference, always after the arguments.
template <class T> constexpr bool kIsResult = std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;

// Checks at compile time that a table row supplies every argument and leaves out only the results.
// Inputs is the number of values in the row; parameters before that position must be plain
// arguments, and those from it on must be non-const references. A const reference such as TText
// counts as an argument. It catches rows with too few values; a row with too many is stopped in
// Fill instead, where std::get has no such element in the parameter tuple.
template <std::size_t Inputs, class... TParams> constexpr bool ResultsLast()
{
    // Position of the parameter under test. A pack has no index of its own, so this counter is
    // raised inside the fold, which is allowed in a constexpr function because the variable is
    // local to it.
    std::size_t i = 0;
    // The && fold runs from left to right, so i matches the parameter order, and it stops at the
    // first mismatch. For ChannelCreate with three texts and a TInt64& and Inputs = 3, the left
    // side reads false, false, false, true and i >= 3 reads the same, so the result is true. With
    // only two values the third text would compare false with true and fail. An empty pack folds
    // to true, which lets operations without parameters such as Quit through.
    return ((kIsResult<TParams> == (i++ >= Inputs)) && ...);
}

// One operation: the line it must send and a call of exactly that overload.
struct TOp
{
    // The text exactly as it travels, with values already escaped: a space is \s, a pipe is \p and
    // a slash is \/. The rows use raw strings where a backslash occurs, so that it is written
    // once. An unescaped pipe separates list entries, as in clid=7|clid=9. Because the fake server
    // expects this very text, the order of parameters and the place of the switches are part of
    // the check too.
    std::string line;
    // Takes the common base TOstrumTS3, not a concrete session class, so one table serves all of
    // them. The stored function owns copies of its arguments and can be called any number of
    // times, each time with the same input.
    std::function<void(TOstrumTS3&)> call;
    bool waits = true; // false: the server gets the bytes and answers nothing
    // Usable only on a temporary, as in Op<...>(...).NoReply(), so a row is marked where it is
    // written and a named operation cannot be changed by accident. In the table the rows for Quit
    // and SendKeepAlive carry the mark.
    TOp NoReply() &&
    {
        // Switches the test from scripting an answer to only expecting the line, and makes it wait
        // for the line's arrival afterwards.
        waits = false;
        // Inside the function *this is an lvalue even though the call was made on a temporary, so
        // the move is needed to avoid copying the string and the stored function. Returning by
        // value also keeps the row from referring to a temporary that is about to end.
        return std::move(*this);
    }
};

// The first arguments from the table, converted to the parameter types; the results stay as they are.
template <class TValues, class TInputs, std::size_t... I>
void Fill([[maybe_unused]] TValues& values, [[maybe_unused]] const TInputs& inputs, std::index_sequence<I...>)
{
    ((std::get<I>(values) = std::get<I>(inputs)), ...);
}

// Joins the two type lists of a row: TParams comes from the member pointer and TInputs from the
// tuple of table values. They are kept apart because they differ in type and often in length. For
// ClientInfo the parameters are TInt64 and TClientInfoResponse&, while the only input is the int
// 7. Since TMember is a pointer to a function returning void, an operation with another return
// type does not fit here.
template <class... TParams, class... TInputs>
TOp Bind(TMember<TParams...> member, std::string line, std::tuple<TInputs...> inputs)
{
    // Without this check a forgotten argument would go unnoticed: the value tuple in the lambda
    // starts out empty, so the operation would be called with 0 or an empty string in that place,
    // and the author of the row would have to work that out from a wrong line at run time. Here
    // the row does not compile and the message names the rule.
    static_assert(ResultsLast<sizeof...(TInputs), TParams...>(),
                  "every argument is given in the table and only the results (non-const references, last) are left out");
    // Both captures are copies because the lambda is stored in a static table and runs long after
    // Bind has returned. The lambda is not mutable, so its inputs are const during a call and no
    // session can change what the next one is given.
    auto call = [member, inputs](TOstrumTS3& session) {
        // One object for every parameter, with const and reference removed so that the tuple can
        // own it. For ClientInfo this is a tuple of a 64-bit integer and a TClientInfoResponse.
        // The empty braces value-initialise the elements, so a TInt64& result such as a new
        // channel id starts at 0. The tuple is local to the call, which keeps the results of one
        // session from being seen by the next.
        std::tuple<std::remove_cvref_t<TParams>...> values {}; // the results start as empty records
        // The index sequence covers the inputs only, so results behind them are not assigned. Each
        // value is converted by plain assignment: the int 7 becomes a 64-bit id, "Alice" becomes a
        // std::string and 5 becomes the Byte of a kick reason. Nothing checks the range, so a
        // table value must fit its parameter; 300 for a TByte would arrive as 44.
        Fill(values, inputs, std::index_sequence_for<TInputs...> {});
        // std::apply spreads the tuple into separate arguments. They are taken as auto& and passed
        // on as lvalues, which lets a result parameter bind to its own tuple element and a const
        // reference to the stored string or vector. Parameters taken by value, such as a list of
        // ids, are copied from the tuple. Forwarding them as rvalues would not compile for the
        // non-const result references.
        std::apply([&](auto&... arguments) { (session.*member)(arguments...); }, values);
    };
    // Aggregate initialisation sets the first two members and leaves waits at its default of true,
    // so a row waits for an answer unless NoReply is added. The lambda is converted to
    // std::function here, which hides the differing parameter types and lets all rows share one
    // vector.
    return {std::move(line), std::move(call)};
}

// Op<TMember<parameter types>>(&TOstrumTS3::Name, expected line, arguments...).
template <class TSignature, class... TInputs> TOp Op(TSignature member, std::string line, TInputs... inputs)
{
    // The signature is written out by the caller since the address of an overloaded member has no
    // single type to deduce from; the conversion to TSignature selects the overload. The inputs
    // are deduced and taken by value, so a string literal arrives as a const char* and not as an
    // array, which could not be stored in the tuple this way. Bind then takes TSignature apart
    // into its parameter types.
    return Bind(member, std::move(line), std::tuple<TInputs...>(std::move(inputs)...));
}

// A shared value for unique ids and privilege keys. It holds none of the characters that the rows
// show escaped, so the same string serves as the argument and, joined to the command, as part of
// the expected line. Being a std::string, it allows that joining with + and is copied into each
// row that uses it.
const std::string kUid = "kV1vH2Z9+5l3g5dHpLXd0aIQJtE=";

// The table is built on the first call and then shared by all instantiations of the test, as a
// static inside a function is initialised once. Callers get a const reference and can still run
// the rows, because calling a std::function does not need a mutable object. The order of rows has
// no effect on the outcome, as each gets its own server and session; it only sets the number shown
// in a failure.
const std::vector<TOp>& Operations()
{
    // Each row gives the exact parameter list, the member, the expected line and then the
    // arguments in parameter order, without the results. Arguments are not always in the order of
    // the line: ClientMove takes 7, 3 and "" but sends cid=3 clid=7. Switches that are false leave
    // no text, so ServerList with true, false, false, true sends only -uid and -onlyoffline. An
    // empty text is dropped by some commands and sent by others: clientmove omits cpw, while the
    // file-transfer rows expect "cpw=". Overloads that send the same line still need a row each.
    static const std::vector<TOp> operations = {
        // ---- Login, instance and server selection ----
        Op<TMember<>>(&TOstrumTS3::Quit, "quit").NoReply(),
        Op<TMember<TText, TText>>(&TOstrumTS3::Login, R"(login client_login_name=serveradmin client_login_password=a\sb\pc)",
                                  "serveradmin", "a b|c"),
        Op<TMember<>>(&TOstrumTS3::Logout, "logout"),
        Op<TMember<TVersionResponse&>>(&TOstrumTS3::Version, "version"),
        Op<TMember<THostInfoResponse&>>(&TOstrumTS3::HostInfo, "hostinfo"),
        Op<TMember<TInstanceInfoResponse&>>(&TOstrumTS3::InstanceInfo, "instanceinfo"),
        Op<TMember<TText, TText>>(&TOstrumTS3::InstanceEdit, "instanceedit serverinstance_serverquery_flood_commands=50",
                                  "serverinstance_serverquery_flood_commands", "50"),
        Op<TMember<const TNames&, const TNames&>>(
            &TOstrumTS3::InstanceEdit,
            "instanceedit serverinstance_serverquery_flood_commands=50 serverinstance_serverquery_flood_time=3",
            TNames {"serverinstance_serverquery_flood_commands", "serverinstance_serverquery_flood_time"}, TNames {"50", "3"}),
        Op<TMember<TBindingListResponse&>>(&TOstrumTS3::BindingList, "bindinglist"),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::Use, "use sid=1 -virtual", 1, true),
        // The port form takes TPort (a 16-bit port in a struct) so that an int literal means a server id.
        Op<TMember<TPort, bool>>(&TOstrumTS3::Use, "use port=9987", TPort {9987}, false),
        Op<TMember<bool, bool, bool, bool, TServerListResponse&>>(&TOstrumTS3::ServerList, "serverlist -uid -onlyoffline", true,
                                                                  false, false, true),
        Op<TMember<const TServerListOptions&, TServerListResponse&>>(&TOstrumTS3::ServerList, "serverlist -all -short",
                                                                     TServerListOptions {.all = true, .shortList = true}),
        Op<TMember<TInt32, TServerIDGetByPortResponse&>>(&TOstrumTS3::ServerIdGetByPort,
                                                         "serveridgetbyport virtualserver_port=9987", 9987),
        Op<TMember<TInt32>>(&TOstrumTS3::ServerDelete, "serverdelete sid=2", 2),
        Op<TMember<const TNames&, const TNames&, TServerCreateResponse&>>(
            &TOstrumTS3::ServerCreate, R"(servercreate virtualserver_name=Team\sServer virtualserver_port=9988)",
            TNames {"virtualserver_name", "virtualserver_port"}, TNames {"Team Server", "9988"}),
        Op<TMember<TInt32>>(&TOstrumTS3::ServerStart, "serverstart sid=2", 2),
        Op<TMember<TInt32>>(&TOstrumTS3::ServerStop, "serverstop sid=2", 2),
        Op<TMember<>>(&TOstrumTS3::ServerProcessStop, "serverprocessstop"),

        // ---- Virtual server information and settings ----
        Op<TMember<TServerInfoResponse&>>(&TOstrumTS3::ServerInfo, "serverinfo"),
        Op<TMember<TServerInfoBanResponse&>>(&TOstrumTS3::ServerInfo, "serverinfo"),
        Op<TMember<TServerInfoIpBanResponse&>>(&TOstrumTS3::ServerInfo, "serverinfo"),
        Op<TMember<TServerInfoIpBlockResponse&>>(&TOstrumTS3::ServerInfo, "serverinfo"),
        Op<TMember<TServerRequestConnectionInfoResponse&>>(&TOstrumTS3::ServerRequestConnectionInfo,
                                                           "serverrequestconnectioninfo"),
        Op<TMember<TText, TText, TInt64, TInt64, TText>>(
            &TOstrumTS3::ServerTempPasswordAdd,
            R"(servertemppasswordadd pw=guest desc=for\sguests duration=3600 tcid=5 tcpw=room)", "guest", "for guests", 3600, 5,
            "room"),
        Op<TMember<TText>>(&TOstrumTS3::ServerTempPasswordDel, "servertemppassworddel pw=guest", "guest"),
        Op<TMember<TServerTempPasswordListResponse&>>(&TOstrumTS3::ServerTempPasswordList, "servertemppasswordlist"),
        Op<TMember<TText, TText>>(&TOstrumTS3::ServerEdit, R"(serveredit virtualserver_name=Team\sServer)", "virtualserver_name",
                                  "Team Server"),
        Op<TMember<const TNames&, const TNames&>>(
            &TOstrumTS3::ServerEdit, "serveredit virtualserver_maxclients=32 virtualserver_reserved_slots=2",
            TNames {"virtualserver_maxclients", "virtualserver_reserved_slots"}, TNames {"32", "2"}),

        // ---- Clients and client database ----
        Op<TMember<bool, bool, bool, bool, bool, bool, bool, bool, bool, bool, TClientListResponse&>>(
            &TOstrumTS3::ClientList, "clientlist -uid -groups -badges", true, false, false, false, true, false, false, false,
            false, true),
        Op<TMember<const TClientListOptions&, TClientListResponse&>>(&TOstrumTS3::ClientList, "clientlist -uid -away -ip",
                                                                     TClientListOptions {.uid = true, .away = true, .ip = true}),
        Op<TMember<TInt64, TClientInfoResponse&>>(&TOstrumTS3::ClientInfo, "clientinfo clid=7", 7),
        Op<TMember<TText, TClientFindResponse&>>(&TOstrumTS3::ClientFind, "clientfind pattern=Alice", "Alice"),
        Op<TMember<TText, TClientFindListResponse&>>(&TOstrumTS3::ClientFind, "clientfind pattern=Alice", "Alice"),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::ClientEdit, R"(clientedit clid=7 client_description=the\smoderator)", 7,
                                          "client_description", "the moderator"),
        Op<TMember<TInt64, const TNames&, const TNames&>>(&TOstrumTS3::ClientEdit,
                                                          "clientedit clid=7 client_description=mod client_is_talker=1", 7,
                                                          TNames {"client_description", "client_is_talker"}, TNames {"mod", "1"}),
        // The duration argument is sent as given (not a fixed duration=5000).
        Op<TMember<TInt64, TInt64, bool, TClientDBListResponse&>>(&TOstrumTS3::ClientDbList,
                                                                  "clientdblist start=0 duration=100 -count", 0, 100, true),
        Op<TMember<TInt64, TClientDBInfoResponse&>>(&TOstrumTS3::ClientDbInfo, "clientdbinfo cldbid=12", 12),
        Op<TMember<TText, bool, TClientDBFindResponse&>>(&TOstrumTS3::ClientDbFind, "clientdbfind pattern=" + kUid + " -uid",
                                                         kUid, true),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::ClientDbEdit, "clientdbedit cldbid=12 client_description=regular", 12,
                                          "client_description", "regular"),
        Op<TMember<TInt64, const TNames&, const TNames&>>(
            &TOstrumTS3::ClientDbEdit, "clientdbedit cldbid=12 client_description=regular client_flag_avatar=0", 12,
            TNames {"client_description", "client_flag_avatar"}, TNames {"regular", "0"}),
        Op<TMember<TInt64>>(&TOstrumTS3::ClientDbDelete, "clientdbdelete cldbid=12", 12),
        Op<TMember<TText, TClientGetIDsResponse&>>(&TOstrumTS3::ClientGetIds, "clientgetids cluid=" + kUid, kUid),
        Op<TMember<TText, TClientGetDBIDFromUIDResponse&>>(&TOstrumTS3::ClientGetDbIdFromUid,
                                                           "clientgetdbidfromuid cluid=" + kUid, kUid),
        Op<TMember<TText, TClientGetNameFromUIDResponse&>>(&TOstrumTS3::ClientGetNameFromUid,
                                                           "clientgetnamefromuid cluid=" + kUid, kUid),
        Op<TMember<TInt64, TClientGetNameFromUIDResponse&>>(&TOstrumTS3::ClientGetNameFromDbId, "clientgetnamefromdbid cldbid=12",
                                                            12),
        Op<TMember<TText, TClientSetServerQueryLoginResponse&>>(&TOstrumTS3::ClientSetServerQueryLogin,
                                                                "clientsetserverquerylogin client_login_name=bot", "bot"),
        Op<TMember<TText, TText>>(&TOstrumTS3::ClientUpdate, R"(clientupdate client_nickname=Korvane\sBot)", "client_nickname",
                                  "Korvane Bot"),
        Op<TMember<const TNames&, const TNames&>>(&TOstrumTS3::ClientUpdate,
                                                  "clientupdate client_nickname=Bot client_description=mover",
                                                  TNames {"client_nickname", "client_description"}, TNames {"Bot", "mover"}),
        Op<TMember<const TIds&, TInt64, TText>>(&TOstrumTS3::ClientMove, "clientmove cid=3 cpw=pw clid=7|clid=9", TIds {7, 9}, 3,
                                                "pw"),
        Op<TMember<TInt64, TInt64, TText>>(&TOstrumTS3::ClientMove, "clientmove cid=3 clid=7", 7, 3, ""),
        Op<TMember<const TIds&, TByte, TText>>(&TOstrumTS3::ClientKick, "clientkick reasonid=5 reasonmsg=bye clid=7|clid=9",
                                               TIds {7, 9}, 5, "bye"),
        Op<TMember<TInt64, TByte, TText>>(&TOstrumTS3::ClientKick, "clientkick reasonid=4 clid=7", 7, 4, ""),
        Op<TMember<TText, TInt64>>(&TOstrumTS3::ClientPoke, R"(clientpoke msg=wake\sup clid=7)", "wake up", 7),

        // ---- Channels ----
        Op<TMember<bool, bool, bool, bool, bool, bool, TChannelListResponse&>>(
            &TOstrumTS3::ChannelList, "channellist -topic -limits", true, false, false, true, false, false),
        Op<TMember<const TChannelListOptions&, TChannelListResponse&>>(&TOstrumTS3::ChannelList,
                                                                       "channellist -flags -secondsempty",
                                                                       TChannelListOptions {.flags = true, .secondsempty = true}),
        Op<TMember<TInt64, TChannelInfoResponse&>>(&TOstrumTS3::ChannelInfo, "channelinfo cid=3", 3),
        Op<TMember<TText, TChannelFindResponse&>>(&TOstrumTS3::ChannelFind, "channelfind pattern=Lobby", "Lobby"),
        Op<TMember<TInt64, TInt64, TInt64>>(&TOstrumTS3::ChannelMove, "channelmove cid=3 cpid=1 order=2", 3, 1, 2),
        Op<TMember<TText>>(&TOstrumTS3::ChannelCreate, R"(channelcreate channel_name=Team\sRoom)", "Team Room"),
        // The one-pair form takes an Int64 output that receives the new id (not an unused word).
        Op<TMember<TText, TText, TText, TInt64&>>(&TOstrumTS3::ChannelCreate,
                                                  R"(channelcreate channel_name=Team\sRoom channel_topic=plans)", "Team Room",
                                                  "channel_topic", "plans"),
        Op<TMember<TText, const TNames&, const TNames&, TInt64&>>(
            &TOstrumTS3::ChannelCreate, R"(channelcreate channel_name=Team\sRoom channel_topic=plans channel_flag_permanent=1)",
            "Team Room", TNames {"channel_topic", "channel_flag_permanent"}, TNames {"plans", "1"}),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::ChannelDelete, "channeldelete cid=3 force=1", 3, true),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::ChannelEdit, "channeledit cid=3 channel_name=Lounge", 3, "channel_name",
                                          "Lounge"),
        Op<TMember<TInt64, const TNames&, const TNames&>>(&TOstrumTS3::ChannelEdit,
                                                          "channeledit cid=3 channel_topic=plans channel_maxclients=10", 3,
                                                          TNames {"channel_topic", "channel_maxclients"}, TNames {"plans", "10"}),

        // ---- Server groups and channel groups ----
        Op<TMember<TServerGroupListResponse&>>(&TOstrumTS3::ServerGroupList, "servergrouplist"),
        Op<TMember<TText, TByte, TInt64&>>(&TOstrumTS3::ServerGroupAdd, "servergroupadd name=Moderators type=1", "Moderators", 1),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::ServerGroupDel, "servergroupdel sgid=9 force=0", 9, false),
        Op<TMember<TInt64, TInt64, TText, TByte, TInt64&>>(
            &TOstrumTS3::ServerGroupCopy, "servergroupcopy ssgid=6 tsgid=0 name=Helpers type=1", 6, 0, "Helpers", 1),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ServerGroupRename, "servergrouprename sgid=9 name=Mods", 9, "Mods"),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ServerGroupAddClient, "servergroupaddclient sgid=9 cldbid=12", 9, 12),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ServerGroupDelClient, "servergroupdelclient sgid=9 cldbid=12", 9, 12),
        Op<TMember<TInt64, bool, TServerGroupClientListResponse&>>(&TOstrumTS3::ServerGroupClientList,
                                                                   "servergroupclientlist sgid=9 -names", 9, true),
        Op<TMember<TInt64, TServerGroupsByClientIDResponse&>>(&TOstrumTS3::ServerGroupsByClientId,
                                                              "servergroupsbyclientid cldbid=12", 12),
        Op<TMember<TChannelGroupListResponse&>>(&TOstrumTS3::ChannelGroupList, "channelgrouplist"),
        Op<TMember<TText, TByte, TInt64&>>(&TOstrumTS3::ChannelGroupAdd, "channelgroupadd name=Guests type=1", "Guests", 1),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::ChannelGroupDel, "channelgroupdel cgid=8 force=1", 8, true),
        Op<TMember<TInt64, TInt64, TText, TByte, TInt64&>>(
            &TOstrumTS3::ChannelGroupCopy, "channelgroupcopy scgid=5 tcgid=0 name=Guests type=1", 5, 0, "Guests", 1),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ChannelGroupRename, "channelgrouprename cgid=8 name=Visitors", 8, "Visitors"),
        Op<TMember<TChannelGroupClientListResponse&>>(&TOstrumTS3::ChannelGroupClientList, "channelgroupclientlist"),
        Op<TMember<TInt64, TInt64, TChannelGroupClientListResponse&>>(&TOstrumTS3::ChannelGroupClientList,
                                                                      "channelgroupclientlist cid=3 cgid=8", 3, 8),
        Op<TMember<TInt64, TChannelGroupClientListResponse&>>(&TOstrumTS3::ChannelGroupClientList,
                                                              "channelgroupclientlist cldbid=12", 12),
        Op<TMember<TInt64, TInt64, TInt64, TChannelGroupClientListResponse&>>(
            &TOstrumTS3::ChannelGroupClientList, "channelgroupclientlist cid=3 cldbid=12 cgid=8", 3, 12, 8),
        Op<TMember<TInt64, TInt64, TInt64>>(&TOstrumTS3::SetClientChannelGroup, "setclientchannelgroup cgid=8 cid=3 cldbid=12", 8,
                                            3, 12),

        // ---- Permissions ----
        Op<TMember<TInt64, bool, TGenericPermListResponse&>>(&TOstrumTS3::ServerGroupPermList,
                                                             "servergrouppermlist sgid=6 -permsid", 6, true),
        Op<TMember<TInt64, const TIds&, const TIds&, const TFlags&, const TFlags&>>(
            &TOstrumTS3::ServerGroupAddPerm,
            "servergroupaddperm sgid=6 permid=17 permvalue=75 permnegated=0 permskip=0|permid=18 permvalue=1 permnegated=1 "
            "permskip=0",
            6, TIds {17, 18}, TIds {75, 1}, TFlags {false, true}, TFlags {false, false}),
        Op<TMember<TInt64, const TNames&, const TIds&, const TFlags&, const TFlags&>>(
            &TOstrumTS3::ServerGroupAddPerm,
            "servergroupaddperm sgid=6 permsid=i_client_talk_power permvalue=75 permnegated=0 permskip=1", 6,
            TNames {"i_client_talk_power"}, TIds {75}, TFlags {false}, TFlags {true}),
        Op<TMember<TInt64, TInt64, TInt64, bool, bool>>(
            &TOstrumTS3::ServerGroupAddPerm, "servergroupaddperm sgid=6 permid=17 permvalue=-5 permnegated=0 permskip=1", 6, 17,
            -5, false, true),
        Op<TMember<TInt64, TText, TInt64, bool, bool>>(
            &TOstrumTS3::ServerGroupAddPerm,
            "servergroupaddperm sgid=6 permsid=b_client_is_sticky permvalue=1 permnegated=1 permskip=0", 6, "b_client_is_sticky",
            1, true, false),
        Op<TMember<TInt64, const TIds&>>(&TOstrumTS3::ServerGroupDelPerm, "servergroupdelperm sgid=6 permid=17|permid=18", 6,
                                         TIds {17, 18}),
        Op<TMember<TInt64, const TNames&>>(&TOstrumTS3::ServerGroupDelPerm,
                                           "servergroupdelperm sgid=6 permsid=i_client_talk_power|permsid=b_client_is_sticky", 6,
                                           TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ServerGroupDelPerm, "servergroupdelperm sgid=6 permid=17", 6, 17),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ServerGroupDelPerm, "servergroupdelperm sgid=6 permsid=i_client_talk_power", 6,
                                   "i_client_talk_power"),
        Op<TMember<TByte, const TIds&, const TIds&, const TFlags&, const TFlags&>>(
            &TOstrumTS3::ServerGroupAutoAddPerm,
            "servergroupautoaddperm sgtype=2 permid=17 permvalue=75 permnegated=0 permskip=0|permid=18 permvalue=1 permnegated=1 "
            "permskip=1",
            2, TIds {17, 18}, TIds {75, 1}, TFlags {false, true}, TFlags {false, true}),
        Op<TMember<TByte, const TNames&, const TIds&, const TFlags&, const TFlags&>>(
            &TOstrumTS3::ServerGroupAutoAddPerm,
            "servergroupautoaddperm sgtype=2 permsid=i_client_talk_power permvalue=75 permnegated=0 permskip=0", 2,
            TNames {"i_client_talk_power"}, TIds {75}, TFlags {false}, TFlags {false}),
        Op<TMember<TByte, TInt64, TInt64, bool, bool>>(
            &TOstrumTS3::ServerGroupAutoAddPerm,
            "servergroupautoaddperm sgtype=2 permid=17 permvalue=75 permnegated=1 permskip=0", 2, 17, 75, true, false),
        Op<TMember<TByte, TText, TInt64, bool, bool>>(
            &TOstrumTS3::ServerGroupAutoAddPerm,
            "servergroupautoaddperm sgtype=2 permsid=i_client_talk_power permvalue=75 permnegated=0 permskip=1", 2,
            "i_client_talk_power", 75, false, true),
        Op<TMember<TByte, const TIds&>>(&TOstrumTS3::ServerGroupAutoDelPerm,
                                        "servergroupautodelperm sgtype=2 permid=17|permid=18", 2, TIds {17, 18}),
        Op<TMember<TByte, const TNames&>>(
            &TOstrumTS3::ServerGroupAutoDelPerm,
            "servergroupautodelperm sgtype=2 permsid=i_client_talk_power|permsid=b_client_is_sticky", 2,
            TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TByte, TInt64>>(&TOstrumTS3::ServerGroupAutoDelPerm, "servergroupautodelperm sgtype=2 permid=17", 2, 17),
        Op<TMember<TByte, TText>>(&TOstrumTS3::ServerGroupAutoDelPerm,
                                  "servergroupautodelperm sgtype=2 permsid=i_client_talk_power", 2, "i_client_talk_power"),
        Op<TMember<TInt64, const TIds&, const TIds&>>(&TOstrumTS3::ChannelGroupAddPerm,
                                                      "channelgroupaddperm cgid=8 permid=17 permvalue=75|permid=18 permvalue=1",
                                                      8, TIds {17, 18}, TIds {75, 1}),
        Op<TMember<TInt64, const TNames&, const TIds&>>(&TOstrumTS3::ChannelGroupAddPerm,
                                                        "channelgroupaddperm cgid=8 permsid=i_client_talk_power permvalue=75", 8,
                                                        TNames {"i_client_talk_power"}, TIds {75}),
        Op<TMember<TInt64, TInt64, TInt64>>(&TOstrumTS3::ChannelGroupAddPerm, "channelgroupaddperm cgid=8 permid=17 permvalue=75",
                                            8, 17, 75),
        Op<TMember<TInt64, TText, TInt64>>(&TOstrumTS3::ChannelGroupAddPerm,
                                           "channelgroupaddperm cgid=8 permsid=i_client_talk_power permvalue=75", 8,
                                           "i_client_talk_power", 75),
        Op<TMember<TInt64, bool, TGenericPermListResponse&>>(&TOstrumTS3::ChannelGroupPermList, "channelgrouppermlist cgid=8", 8,
                                                             false),
        Op<TMember<TInt64, const TIds&>>(&TOstrumTS3::ChannelGroupDelPerm, "channelgroupdelperm cgid=8 permid=17|permid=18", 8,
                                         TIds {17, 18}),
        Op<TMember<TInt64, const TNames&>>(&TOstrumTS3::ChannelGroupDelPerm,
                                           "channelgroupdelperm cgid=8 permsid=i_client_talk_power|permsid=b_client_is_sticky", 8,
                                           TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ChannelGroupDelPerm, "channelgroupdelperm cgid=8 permid=17", 8, 17),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ChannelGroupDelPerm, "channelgroupdelperm cgid=8 permsid=i_client_talk_power", 8,
                                   "i_client_talk_power"),
        Op<TMember<TInt64, bool, TGenericPermListResponse&>>(&TOstrumTS3::ChannelPermList, "channelpermlist cid=5 -permsid", 5,
                                                             true),
        Op<TMember<TInt64, const TIds&, const TIds&>>(&TOstrumTS3::ChannelAddPerm,
                                                      "channeladdperm cid=5 permid=17 permvalue=75|permid=18 permvalue=1", 5,
                                                      TIds {17, 18}, TIds {75, 1}),
        Op<TMember<TInt64, const TNames&, const TIds&>>(&TOstrumTS3::ChannelAddPerm,
                                                        "channeladdperm cid=5 permsid=i_client_talk_power permvalue=75", 5,
                                                        TNames {"i_client_talk_power"}, TIds {75}),
        Op<TMember<TInt64, TInt64, TInt64>>(&TOstrumTS3::ChannelAddPerm, "channeladdperm cid=5 permid=17 permvalue=75", 5, 17,
                                            75),
        Op<TMember<TInt64, TText, TInt64>>(&TOstrumTS3::ChannelAddPerm,
                                           "channeladdperm cid=5 permsid=i_client_talk_power permvalue=75", 5,
                                           "i_client_talk_power", 75),
        Op<TMember<TInt64, const TIds&>>(&TOstrumTS3::ChannelDelPerm, "channeldelperm cid=5 permid=17|permid=18", 5,
                                         TIds {17, 18}),
        Op<TMember<TInt64, const TNames&>>(&TOstrumTS3::ChannelDelPerm,
                                           "channeldelperm cid=5 permsid=i_client_talk_power|permsid=b_client_is_sticky", 5,
                                           TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ChannelDelPerm, "channeldelperm cid=5 permid=17", 5, 17),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ChannelDelPerm, "channeldelperm cid=5 permsid=i_client_talk_power", 5,
                                   "i_client_talk_power"),
        Op<TMember<TInt64, bool, TGenericPermListResponse&>>(&TOstrumTS3::ClientPermList, "clientpermlist cldbid=12", 12, false),
        Op<TMember<TInt64, const TIds&, const TIds&, const TFlags&>>(
            &TOstrumTS3::ClientAddPerm,
            "clientaddperm cldbid=12 permid=17 permvalue=75 permskip=1|permid=18 permvalue=1 permskip=0", 12, TIds {17, 18},
            TIds {75, 1}, TFlags {true, false}),
        Op<TMember<TInt64, const TNames&, const TIds&, const TFlags&>>(
            &TOstrumTS3::ClientAddPerm, "clientaddperm cldbid=12 permsid=i_client_talk_power permvalue=75 permskip=0", 12,
            TNames {"i_client_talk_power"}, TIds {75}, TFlags {false}),
        Op<TMember<TInt64, TInt64, TInt64, bool>>(&TOstrumTS3::ClientAddPerm,
                                                  "clientaddperm cldbid=12 permid=17 permvalue=75 permskip=1", 12, 17, 75, true),
        Op<TMember<TInt64, TText, TInt64, bool>>(&TOstrumTS3::ClientAddPerm,
                                                 "clientaddperm cldbid=12 permsid=i_client_talk_power permvalue=75 permskip=0",
                                                 12, "i_client_talk_power", 75, false),
        Op<TMember<TInt64, const TIds&>>(&TOstrumTS3::ClientDelPerm, "clientdelperm cldbid=12 permid=17|permid=18", 12,
                                         TIds {17, 18}),
        Op<TMember<TInt64, const TNames&>>(&TOstrumTS3::ClientDelPerm,
                                           "clientdelperm cldbid=12 permsid=i_client_talk_power|permsid=b_client_is_sticky", 12,
                                           TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ClientDelPerm, "clientdelperm cldbid=12 permid=17", 12, 17),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ClientDelPerm, "clientdelperm cldbid=12 permsid=i_client_talk_power", 12,
                                   "i_client_talk_power"),
        Op<TMember<TInt64, TInt64, bool, TGenericPermListResponse&>>(&TOstrumTS3::ChannelClientPermList,
                                                                     "channelclientpermlist cid=3 cldbid=9 -permsid", 3, 9, true),
        Op<TMember<TInt64, TInt64, const TIds&, const TIds&>>(
            &TOstrumTS3::ChannelClientAddPerm, "channelclientaddperm cid=3 cldbid=9 permid=17 permvalue=75|permid=18 permvalue=1",
            3, 9, TIds {17, 18}, TIds {75, 1}),
        Op<TMember<TInt64, TInt64, const TNames&, const TIds&>>(
            &TOstrumTS3::ChannelClientAddPerm, "channelclientaddperm cid=3 cldbid=9 permsid=i_client_talk_power permvalue=75", 3,
            9, TNames {"i_client_talk_power"}, TIds {75}),
        Op<TMember<TInt64, TInt64, TInt64, TInt64>>(&TOstrumTS3::ChannelClientAddPerm,
                                                    "channelclientaddperm cid=3 cldbid=9 permid=17 permvalue=75", 3, 9, 17, 75),
        Op<TMember<TInt64, TInt64, TText, TInt64>>(&TOstrumTS3::ChannelClientAddPerm,
                                                   "channelclientaddperm cid=3 cldbid=9 permsid=i_client_talk_power permvalue=75",
                                                   3, 9, "i_client_talk_power", 75),
        Op<TMember<TInt64, TInt64, const TIds&>>(&TOstrumTS3::ChannelClientDelPerm,
                                                 "channelclientdelperm cid=3 cldbid=9 permid=17|permid=18", 3, 9, TIds {17, 18}),
        Op<TMember<TInt64, TInt64, const TNames&>>(
            &TOstrumTS3::ChannelClientDelPerm,
            "channelclientdelperm cid=3 cldbid=9 permsid=i_client_talk_power|permsid=b_client_is_sticky", 3, 9,
            TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64, TInt64>>(&TOstrumTS3::ChannelClientDelPerm, "channelclientdelperm cid=3 cldbid=9 permid=17", 3,
                                            9, 17),
        Op<TMember<TInt64, TInt64, TText>>(&TOstrumTS3::ChannelClientDelPerm,
                                           "channelclientdelperm cid=3 cldbid=9 permsid=i_client_talk_power", 3, 9,
                                           "i_client_talk_power"),
        Op<TMember<bool, TPermissionListResponse&>>(&TOstrumTS3::PermissionList, "permissionlist -new", true),
        Op<TMember<const TNames&, TPermIDGetByNameResponse&>>(
            &TOstrumTS3::PermIdGetByName, "permidgetbyname permsid=i_client_talk_power|permsid=b_client_is_sticky",
            TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TText, TPermIDGetByNameResponse&>>(&TOstrumTS3::PermIdGetByName, "permidgetbyname permsid=i_client_talk_power",
                                                      "i_client_talk_power"),
        Op<TMember<TInt64, TInt64, const TIds&, TPermOverviewResponse&>>(
            &TOstrumTS3::PermOverview, "permoverview cid=5 cldbid=9 permid=17|permid=18", 5, 9, TIds {17, 18}),
        Op<TMember<TInt64, TInt64, const TNames&, TPermOverviewResponse&>>(
            &TOstrumTS3::PermOverview, "permoverview cid=5 cldbid=9 permsid=i_client_talk_power|permsid=b_client_is_sticky", 5, 9,
            TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TInt64, TInt64, TPermOverviewResponse&>>(&TOstrumTS3::PermOverview,
                                                                    "permoverview cid=5 cldbid=9 permid=17", 5, 9, 17),
        Op<TMember<TInt64, TInt64, TText, TPermOverviewResponse&>>(
            &TOstrumTS3::PermOverview, "permoverview cid=5 cldbid=9 permsid=i_client_talk_power", 5, 9, "i_client_talk_power"),
        Op<TMember<TInt64, TInt64, TPermOverviewResponse&>>(&TOstrumTS3::PermOverview, "permoverview cid=5 cldbid=9 permid=0", 5,
                                                            9),
        Op<TMember<TInt64, TPermGetResponse&>>(&TOstrumTS3::PermGet, "permget permid=17", 17),
        Op<TMember<TText, TPermGetResponse&>>(&TOstrumTS3::PermGet, "permget permsid=i_client_talk_power", "i_client_talk_power"),
        Op<TMember<const TIds&, TPermFindResponse&>>(&TOstrumTS3::PermFind, "permfind permid=17|permid=18", TIds {17, 18}),
        Op<TMember<const TNames&, TPermFindResponse&>>(&TOstrumTS3::PermFind,
                                                       "permfind permsid=i_client_talk_power|permsid=b_client_is_sticky",
                                                       TNames {"i_client_talk_power", "b_client_is_sticky"}),
        Op<TMember<TInt64, TPermFindResponse&>>(&TOstrumTS3::PermFind, "permfind permid=17", 17),
        Op<TMember<TText, TPermFindResponse&>>(&TOstrumTS3::PermFind, "permfind permsid=i_client_talk_power",
                                               "i_client_talk_power"),
        Op<TMember<std::string&>>(&TOstrumTS3::PermReset, "permreset"),

        // ---- Privilege keys, offline messages, complaints and bans ----
        Op<TMember<TPrivelegeKeyListResponse&>>(&TOstrumTS3::PrivilegeKeyList, "privilegekeylist"),
        Op<TMember<bool, TInt64, TInt64, TText, TText, TPrivilegeKeyAddResponse&>>(
            &TOstrumTS3::PrivilegeKeyAdd, R"(privilegekeyadd tokentype=1 tokenid1=6 tokenid2=7 tokendescription=for\sguests)",
            true, 6, 7, "for guests", ""),
        Op<TMember<TInt64, TText, TText, TPrivilegeKeyAddResponse&>>(
            &TOstrumTS3::PrivilegeKeyAdd, "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0", 6, "", ""),
        Op<TMember<TText>>(&TOstrumTS3::PrivilegeKeyDelete, "privilegekeydelete token=" + kUid, kUid),
        Op<TMember<TText>>(&TOstrumTS3::PrivilegeKeyUse, "privilegekeyuse token=" + kUid, kUid),
        Op<TMember<TMessageListResponse&>>(&TOstrumTS3::MessageList, "messagelist"),
        Op<TMember<TText, TText, TText>>(
            &TOstrumTS3::MessageAdd, "messageadd cluid=" + kUid + R"( subject=Hello message=See\syou)", kUid, "Hello", "See you"),
        Op<TMember<TInt64>>(&TOstrumTS3::MessageDel, "messagedel msgid=4", 4),
        Op<TMember<TInt64, TMessageGetResponse&>>(&TOstrumTS3::MessageGet, "messageget msgid=4", 4),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::MessageUpdateFlag, "messageupdateflag msgid=4 flag=1", 4, true),
        Op<TMember<TComplainListResponse&>>(&TOstrumTS3::ComplainList, "complainlist"),
        Op<TMember<TInt64, TComplainListResponse&>>(&TOstrumTS3::ComplainList, "complainlist tcldbid=12", 12),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::ComplainAdd, "complainadd tcldbid=12 message=spam", 12, "spam"),
        Op<TMember<TInt64>>(&TOstrumTS3::ComplainDelAll, "complaindelall tcldbid=12", 12),
        Op<TMember<TInt64, TInt64>>(&TOstrumTS3::ComplainDel, "complaindel tcldbid=12 fcldbid=13", 12, 13),
        Op<TMember<TInt64, TInt64, TText, TBanClientResponse&>>(&TOstrumTS3::BanClient,
                                                                "banclient clid=7 time=600 banreason=spam", 7, 600, "spam"),
        Op<TMember<TBanListResponse&>>(&TOstrumTS3::BanList, "banlist"),
        Op<TMember<TText, TText, TText, TInt64, TText, TInt64&>>(
            &TOstrumTS3::BanAdd, "banadd uid=" + kUid + " time=600 banreason=", "", "", kUid, 600, ""),
        Op<TMember<TInt64>>(&TOstrumTS3::BanDel, "bandel banid=3", 3),
        Op<TMember<>>(&TOstrumTS3::BanDelAll, "bandelall"),
        Op<TMember<TPrivelegeKeyListResponse&>>(&TOstrumTS3::TokenList, "privilegekeylist"),
        Op<TMember<bool, TInt64, TInt64, TText, TText, TPrivilegeKeyAddResponse&>>(
            &TOstrumTS3::TokenAdd, "privilegekeyadd tokentype=1 tokenid1=6 tokenid2=7 tokencustomset=forum", true, 6, 7, "",
            "forum"),
        Op<TMember<TInt64, TText, TText, TPrivilegeKeyAddResponse&>>(
            &TOstrumTS3::TokenAdd, "privilegekeyadd tokentype=0 tokenid1=6 tokenid2=0 tokendescription=mods", 6, "mods", ""),
        Op<TMember<TText>>(&TOstrumTS3::TokenDelete, "privilegekeydelete token=" + kUid, kUid),
        Op<TMember<TText>>(&TOstrumTS3::TokenUse, "privilegekeyuse token=" + kUid, kUid),

        // ---- Text messages, logs and snapshots ----
        Op<TMember<bool, std::string&>>(&TOstrumTS3::ServerSnapshotCreate, "serversnapshotcreate", false),
        Op<TMember<TText, bool>>(&TOstrumTS3::ServerSnapshotDeploy, R"(serversnapshotdeploy version=2|channel_name=Team\sRoom)",
                                 R"(version=2|channel_name=Team\sRoom)", false),
        Op<TMember<TByte, TInt64, TText>>(&TOstrumTS3::SendTextMessage, R"(sendtextmessage targetmode=2 target=3 msg=hello\sall)",
                                          2, 3, "hello all"),
        Op<TMember<TTextTargetMode, TInt64, TText>>(
            &TOstrumTS3::SendTextMessage, R"(sendtextmessage targetmode=1 target=7 msg=hi)", TTextTargetMode::Client, 7, "hi"),
        Op<TMember<TTextTargetMode, TInt64, TText>>(&TOstrumTS3::SendTextMessage,
                                                    R"(sendtextmessage targetmode=2 target=3 msg=hello\sall)",
                                                    TTextTargetMode::Channel, 3, "hello all"),
        Op<TMember<TTextTargetMode, TInt64, TText>>(&TOstrumTS3::SendTextMessage,
                                                    R"(sendtextmessage targetmode=3 target=1 msg=hello\sall)",
                                                    TTextTargetMode::Server, 1, "hello all"),
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=server", TNotifyEvent::Server),
        // A channel registration without an id covers every channel.
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=channel id=0",
                                  TNotifyEvent::Channel),
        Op<TMember<TNotifyEvent, TInt64>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=channel id=5",
                                          TNotifyEvent::Channel, 5),
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=textserver",
                                  TNotifyEvent::TextServer),
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=textchannel",
                                  TNotifyEvent::TextChannel),
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=textprivate",
                                  TNotifyEvent::TextPrivate),
        Op<TMember<TNotifyEvent>>(&TOstrumTS3::ServerNotifyRegister, "servernotifyregister event=tokenused",
                                  TNotifyEvent::TokenUsed),
        Op<TMember<>>(&TOstrumTS3::ServerNotifyUnregister, "servernotifyunregister"),
        Op<TMember<TWord, TLogViewResponse&>>(&TOstrumTS3::LogView, "logview limitcount=100", 100),
        // The comparator is one char.
        Op<TMember<TWord, char, TInt64, TLogViewResponse&>>(&TOstrumTS3::LogView,
                                                            "logview limitcount=50 comparator=< timestamp=900", 50, '<', 900),
        Op<TMember<TByte, bool, bool, TInt64, TLogView301Response&>>(
            &TOstrumTS3::LogView, "logview lines=100 reverse=1 instance=0 begin_pos=0", 100, true, false, 0),
        Op<TMember<TByte, TText>>(&TOstrumTS3::LogAdd, R"(logadd loglevel=4 logmsg=backup\sdone)", 4, "backup done"),
        Op<TMember<TText>>(&TOstrumTS3::Gm, R"(gm msg=a\pb)", "a|b"),

        // ---- File transfer ----
        Op<TMember<TWord, TText, TInt64, TText, TInt64, bool, bool, TFtInitResponse&>>(
            &TOstrumTS3::FtInitUpload,
            R"(ftinitupload clientftfid=1 name=\/notes.txt cid=3 cpw=pw size=1024 overwrite=1 resume=0)", 1, "/notes.txt", 3,
            "pw", 1024, true, false),
        Op<TMember<TWord, TText, TInt64, TInt64, bool, bool, TFtInitResponse&>>(
            &TOstrumTS3::FtInitUpload, R"(ftinitupload clientftfid=2 name=\/a.txt cid=3 cpw= size=10 overwrite=0 resume=1)", 2,
            "/a.txt", 3, 10, false, true),
        Op<TMember<TWord, TText, TInt64, TText, TInt64, TFtInitResponse&>>(
            &TOstrumTS3::FtInitDownload, R"(ftinitdownload clientftfid=3 name=\/notes.txt cid=3 cpw=pw seekpos=0)", 3,
            "/notes.txt", 3, "pw", 0),
        Op<TMember<TWord, TText, TInt64, TInt64, TFtInitResponse&>>(
            &TOstrumTS3::FtInitDownload, R"(ftinitdownload clientftfid=4 name=\/notes.txt cid=3 cpw= seekpos=512)", 4,
            "/notes.txt", 3, 512),
        Op<TMember<TFtListResponse&>>(&TOstrumTS3::FtList, "ftlist"),
        Op<TMember<TInt64, TText, TText, TFtGetFileListResponse&>>(&TOstrumTS3::FtGetFileList,
                                                                   R"(ftgetfilelist cid=3 cpw=pw path=\/)", 3, "pw", "/"),
        Op<TMember<TInt64, TText, TFtGetFileListResponse&>>(&TOstrumTS3::FtGetFileList, R"(ftgetfilelist cid=3 cpw= path=\/docs)",
                                                            3, "/docs"),
        Op<TMember<const TIds&, const TNames&, const TNames&, TFtGetFileInfoResponse&>>(
            &TOstrumTS3::FtGetFileInfo, R"(ftgetfileinfo cid=3 cpw=pw name=\/a.txt|cid=4 cpw= name=\/b.txt)", TIds {3, 4},
            TNames {"pw", ""}, TNames {"/a.txt", "/b.txt"}),
        Op<TMember<const TIds&, const TNames&, TFtGetFileInfoResponse&>>(
            &TOstrumTS3::FtGetFileInfo, R"(ftgetfileinfo cid=3 cpw= name=\/a.txt|cid=4 cpw= name=\/b.txt)", TIds {3, 4},
            TNames {"/a.txt", "/b.txt"}),
        Op<TMember<TInt64, TText, const TNames&, TFtGetFileInfoResponse&>>(
            &TOstrumTS3::FtGetFileInfo, R"(ftgetfileinfo cid=3 cpw=pw name=\/a.txt|name=\/b.txt)", 3, "pw",
            TNames {"/a.txt", "/b.txt"}),
        Op<TMember<TInt64, const TNames&, TFtGetFileInfoResponse&>>(
            &TOstrumTS3::FtGetFileInfo, R"(ftgetfileinfo cid=3 cpw= name=\/a.txt|name=\/b.txt)", 3, TNames {"/a.txt", "/b.txt"}),
        Op<TMember<TInt64, TText, TText, TFtGetFileInfoResponse&>>(
            &TOstrumTS3::FtGetFileInfo, R"(ftgetfileinfo cid=3 cpw=pw name=\/a.txt)", 3, "pw", "/a.txt"),
        Op<TMember<TInt64, TText, TFtGetFileInfoResponse&>>(&TOstrumTS3::FtGetFileInfo,
                                                            R"(ftgetfileinfo cid=3 cpw= name=\/a.txt)", 3, "/a.txt"),
        Op<TMember<TInt64, bool>>(&TOstrumTS3::FtStop, "ftstop serverftfid=5 delete=1", 5, true),
        Op<TMember<TInt64, TText, const TNames&>>(&TOstrumTS3::FtDeleteFile,
                                                  R"(ftdeletefile cid=3 cpw=pw name=\/a.txt|name=\/b.txt)", 3, "pw",
                                                  TNames {"/a.txt", "/b.txt"}),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::FtDeleteFile, R"(ftdeletefile cid=3 cpw=pw name=\/a.txt)", 3, "pw",
                                          "/a.txt"),
        Op<TMember<TInt64, const TNames&>>(&TOstrumTS3::FtDeleteFile, R"(ftdeletefile cid=3 cpw= name=\/a.txt|name=\/b.txt)", 3,
                                           TNames {"/a.txt", "/b.txt"}),
        Op<TMember<TInt64, TText>>(&TOstrumTS3::FtDeleteFile, R"(ftdeletefile cid=3 cpw= name=\/a.txt)", 3, "/a.txt"),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::FtCreateDir, R"(ftcreatedir cid=3 cpw=pw dirname=\/docs)", 3, "pw",
                                          "/docs"),
        Op<TMember<TInt64, TText, TText, TText>>(&TOstrumTS3::FtRenameFile,
                                                 R"(ftrenamefile cid=3 cpw=pw oldname=\/a.txt newname=\/b.txt)", 3, "pw",
                                                 "/a.txt", "/b.txt"),
        Op<TMember<TInt64, TText, TInt64, TText, TText, TText>>(
            &TOstrumTS3::FtRenameFile, R"(ftrenamefile cid=3 cpw=pw tcid=4 tcpw=tpw oldname=\/a.txt newname=\/b.txt)", 3, "pw", 4,
            "tpw", "/a.txt", "/b.txt"),
        Op<TMember<TInt64, TText, TText>>(&TOstrumTS3::FtRenameFile, R"(ftrenamefile cid=3 cpw= oldname=\/a.txt newname=\/b.txt)",
                                          3, "/a.txt", "/b.txt"),
        Op<TMember<TInt64, TInt64, TText, TText>>(&TOstrumTS3::FtRenameFile,
                                                  R"(ftrenamefile cid=3 cpw= tcid=4 tcpw= oldname=\/a.txt newname=\/b.txt)", 3, 4,
                                                  "/a.txt", "/b.txt"),

        // ---- Custom info, identity, plugins and client-query commands ----
        Op<TMember<TText, TText, TCustomSearchResponse&>>(
            &TOstrumTS3::CustomSearch, "customsearch ident=forum_account pattern=%alice%", "forum_account", "%alice%"),
        Op<TMember<TInt64, TCustomInfoResponse&>>(&TOstrumTS3::CustomInfo, "custominfo cldbid=12", 12),
        Op<TMember<TWhoAmIResponse&>>(&TOstrumTS3::WhoAmI, "whoami"),
        Op<TMember<TText, TText, TByte>>(&TOstrumTS3::PluginCmd, R"(plugincmd name=chess data=move\se4 targetmode=2)", "chess",
                                         "move e4", 2),
        Op<TMember<TText, TText, TInt64, TByte>>(
            &TOstrumTS3::PluginCmd, R"(plugincmd name=chess data=move\se4 targetmode=1 target=7)", "chess", "move e4", 7, 1),
        Op<TMember<>>(&TOstrumTS3::DummyConnectFailed, "dummy_connectfailed"),
        Op<TMember<>>(&TOstrumTS3::DummyConnectionLost, "dummy_connectionlost"),
        Op<TMember<>>(&TOstrumTS3::DummyNewIp, "dummy_newip"),
        Op<TMember<>>(&TOstrumTS3::ConnectionInfoAutoUpdate, "connectioninfoautoupdate"),
        Op<TMember<>>(&TOstrumTS3::SetConnectionInfo, "setconnectioninfo"),
        Op<TMember<>>(&TOstrumTS3::ClientSiteReport, "clientsitereport"),
        Op<TMember<>>(&TOstrumTS3::VerifyServerPassword, "verifyserverpassword"),
        Op<TMember<>>(&TOstrumTS3::VerifyChannelPassword, "verifychannelpassword"),

        // ---- Core: the other line sent without waiting (a command the server answers) ----
        Op<TMember<>>(&TOstrumTS3::SendKeepAlive, "whoami").NoReply(),
    };
    // The reference stays valid until the program ends, so the test may keep it through its loop.
    // Rows are copied out of the initialiser list into the vector, which is why TOp and the inputs
    // captured in it have to be copyable.
    return operations;
}

} // namespace

// Runs the table against one session class. For each row the server is told what to expect, a
// session connects, and the stored call is made. Two things can go wrong: the line differs from
// the expected one, or the operation throws on a plain success reply that carries no data records.
// Failures are recorded without leaving the loop, so a single run lists all the rows that break.
// The contents of result records are not compared here.
TYPED_TEST(Catalogue, EveryOperationSendsItsLineAndAcceptsTheReply)
{
    // One server and session per operation, so that one faulty operation cannot hide the others.
    const auto& operations = Operations();
    // Counts by index because the number goes into the trace message; several rows send the same
    // line, such as the four forms of serverinfo, and the line alone would not identify them.
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // A reference suffices, since the table outlives the loop and is not changed by it.
        const auto& op = operations[i];
        // Attaches the row's number and line to each failure reported until the end of this
        // iteration, including those raised inside helper functions. It stands before the server
        // and the session so that trouble while connecting is labelled as well. It goes out of
        // scope with the iteration, so labels do not pile up.
        SCOPED_TRACE(::testing::Message() << "operation #" << i << " sending \"" << op.line << "\"");
        // Declared before the session, so it is destroyed after it and the session has its peer
        // for its whole life. A new one for each row also means that an unmet expectation cannot
        // spill over into the next row.
        TFakeServer server;
        // The expectation is set before connecting, and well before the call, because a waiting
        // operation returns only when its reply has come. Lines marked with NoReply are expected
        // but not answered: a reply that no call is waiting for would be left over in the session.
        // That is the one difference between WhoAmI and SendKeepAlive, which both send "whoami".
        if (op.waits)
            server.Answer(op.line);
        else
            server.ExpectLine(op.line);
        // TypeParam picks the concrete session class, while the stored call below sees it only as
        // TOstrumTS3. This is how the same row exercises every class in the list through the
        // shared interface.
        auto session = Connect<TypeParam>(server);
        // An exception leaving the test body would end it and skip the remaining rows. Catching it
        // here limits the damage to one row. Only types derived from std::exception are caught,
        // which are also the ones that have a text to report.
        try {
            // Runs the lambda made by Bind: it fills a fresh set of arguments, calls the chosen
            // overload and drops the results when it returns. For ClientKick with 7, 4 and "" the
            // session must send "clientkick reasonid=4 clid=7". For rows that wait, returning
            // without an exception is the sign that the reply was accepted.
            op.call(*session);
        } catch (const std::exception& e) {
            // Records a failure but does not stop the test, so the rest of the row still runs and
            // the session is closed in order. The trace set above adds the row's number and line
            // to the text of the exception.
            ADD_FAILURE() << e.what();
        }
        // Nothing answers a line sent without waiting: let the server take it before the session goes.
        if (!op.waits) {
            // For these rows the return of the call proves nothing about delivery, so the server
            // side has to confirm it. EXPECT rather than ASSERT keeps the loop going when it does
            // not. Rows that wait need no such step, as their answer can only follow a line that
            // has been received.
            EXPECT_TRUE(server.WaitDone()) << "the line did not arrive";
        }
        // Ends the session at a fixed point, while the server still exists and the trace is still
        // active. Leaving it to the end of the scope would give the same order of destruction, but
        // this line keeps that order visible and independent of how the declarations above are
        // arranged.
        session.reset();
    }
}

// Covers what the table cannot: its rows pass ready-made TNames objects and name the overload,
// whereas here the compiler has to choose between the one-pair and the list form from bare braces,
// as in a caller's code. Each case holds a label, the call and the expected line, with reply data
// added where a result is read. The lists have two entries because that length makes the
// two-pointer constructor of std::string a candidate; three entries would not test the choice.
// Both pairs in the expected line show that the list form ran.
TYPED_TEST(Catalogue, EditOperationsTakeBracedLists)
{
    // {"a", "b"} would also make a std::string (from two pointers); the braced lists must pick the pairs form.
    RunLineCases<TypeParam>({
        {"instance",
         [](TOstrumTS3& s) {
             // Names and values are matched by position: the first name goes with "50" and the
             // second with "3". The same line is expected from the table row with explicit TNames,
             // so both ways of writing the call must end up in the same overload.
             s.InstanceEdit({"serverinstance_serverquery_flood_commands", "serverinstance_serverquery_flood_time"}, {"50", "3"});
         },
         "instanceedit serverinstance_serverquery_flood_commands=50 serverinstance_serverquery_flood_time=3"},
        {"server",
         [](TOstrumTS3& s) {
             // Also shows which characters stay as they are. The apostrophe, the ë and the emoji
             // are sent unchanged as UTF-8, while both spaces become \s, so the value arrives as
             // one word and the second pair is still recognised as a separate parameter.
             s.ServerEdit({"virtualserver_name", "virtualserver_maxclients"}, {"Zoë's 🎧 room", "32"});
         },
         R"(serveredit virtualserver_name=Zoë's\s🎧\sroom virtualserver_maxclients=32)"},
        {"client",
         [](TOstrumTS3& s) {
             // A leading id does not settle the choice, because both the one-pair and the list
             // form of ClientEdit begin with it; the decision still falls on the two braced
             // arguments. The space in "a b" must come out as \s.
             s.ClientEdit(7, {"client_description", "client_is_talker"}, {"a b", "1"});
         },
         R"(clientedit clid=7 client_description=a\sb client_is_talker=1)"},
        {"client database",
         [](TOstrumTS3& s) {
             // The pipe in the value has to be sent as \p. A bare one separates list entries in
             // this protocol, so "x|y" would otherwise be cut in two and the part after it read as
             // the start of another entry.
             s.ClientDbEdit(12, {"client_description", "client_flag_avatar"}, {"x|y", "0"});
         },
         R"(clientdbedit cldbid=12 client_description=x\py client_flag_avatar=0)"},
        {"own client",
         [](TOstrumTS3& s) {
             // No id comes first here, since clientupdate changes the session's own client; the
             // braced lists are the only arguments, as with InstanceEdit and ServerEdit. The
             // values are single letters, so nothing but the choice of overload is under test.
             s.ClientUpdate({"client_nickname", "client_description"}, {"a", "b"});
         },
         "clientupdate client_nickname=a client_description=b"},
        {"channel create",
         [](TOstrumTS3& s) {
             // Starts at 0, a value different from the one in the scripted reply, so that an
             // output which was never written shows up in the comparison below.
             std::int64_t cid = 0;
             // The channel name is an ordinary text argument and is sent first, as channel_name,
             // ahead of the listed pairs. The last argument must be a variable, because both the
             // one-pair and the list form with an id return it through a non-const reference. So
             // again only the braces decide between the two.
             s.ChannelCreate("Team Room", {"channel_topic", "channel_flag_permanent"}, {"plans", "1"}, cid);
             // The reply scripted for this case is "cid=17", and the call has to pass that number
             // on as the new channel's id. This is the one place in these tests where the content
             // of a result is compared; the table rows only check that an empty success is
             // accepted.
             EXPECT_EQ(cid, 17);
         },
         R"(channelcreate channel_name=Team\sRoom channel_topic=plans channel_flag_permanent=1)",
         {"cid=17"}},
        {"channel",
         [](TOstrumTS3& s) {
             // The slash is escaped as well, so "/plans" is expected as \/plans. The number is
             // passed as the text "10", since the list form takes all its values as strings and
             // the session sends them without knowing their type.
             s.ChannelEdit(3, {"channel_topic", "channel_maxclients"}, {"/plans", "10"});
         },
         R"(channeledit cid=3 channel_topic=\/plans channel_maxclients=10)"},
    });
}
