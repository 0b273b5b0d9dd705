/*
 * Turns each method's arguments into one query command, sends it with Execute and, where there is
 * an answer to keep, copies the reply into the caller's response object. Replies that list several
 * items are read key by key over the item list, while the single record of whoami is read through
 * a table that ties keys to members. Commands without a response object drop their reply.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {
// A single value of a list reply stands in its first item: later items do not repeat it, and
// read over the whole line a value at the item's end would run on past the "|".
template <class T> void GetFromFirstItem(const TReplyItems& items, std::string_view key, T& out)
{
    // Item(0) is asked for only when an item exists; otherwise the lookup runs on an empty view.
    // From "cldbid=5 ident=a|ident=b" just "cldbid=5 ident=a" is searched.
    const TReplyItems first(items.Count() > 0 ? items.Item(0) : std::string_view(), false);
    first.Get(0, key, out);
}

// In the order servers send them: each key is then found where the one before ended.
constexpr TFieldKey<TWhoAmIResponse> kWhoAmIFields[] = {
    {"virtualserver_status", &TWhoAmIResponse::virtualserver_status},
    {"virtualserver_id", &TWhoAmIResponse::virtualserver_id},
    {"virtualserver_unique_identifier", &TWhoAmIResponse::virtualserver_unique_identifier},
    {"virtualserver_port", &TWhoAmIResponse::virtualserver_port},
    {"client_id", &TWhoAmIResponse::client_id},
    {"client_channel_id", &TWhoAmIResponse::client_channel_id},
    {"client_nickname", &TWhoAmIResponse::client_nickname},
    {"client_database_id", &TWhoAmIResponse::client_database_id},
    {"client_login_name", &TWhoAmIResponse::client_login_name},
    {"client_unique_identifier", &TWhoAmIResponse::client_unique_identifier},
    {"client_origin_server_id", &TWhoAmIResponse::client_origin_server_id},
};
} // namespace

// Unlike in CustomInfo, cldbid is read over all items here, because the matches can belong to
// different clients.
void TOstrumTS3::CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response)
{
    const auto reply = Execute(TCommand("customsearch").Param("ident", ident).Param("pattern", pattern));
    // reply stays a named local so that it outlives the items reference used below.
    const auto& items = reply.Items();
    items.Get("cldbid", response.cldbid);
    items.Get("ident", response.ident);
    items.Get("value", response.value);
}

void TOstrumTS3::CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response)
{
    const auto reply = Execute(TCommand("custominfo").Param("cldbid", cldbid));
    const auto& items = reply.Items();
    GetFromFirstItem(items, "cldbid", response.cldbid);
    items.Get("ident", response.ident);
    items.Get("value", response.value);
}

void TOstrumTS3::WhoAmI(TWhoAmIResponse& response)
{
    const auto reply = Execute(TCommand("whoami"));
    // The table is a template argument, so a further field needs only a row there, at its place in
    // the server's order.
    ReadFields<kWhoAmIFields>(reply, response);
}

void TOstrumTS3::PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode)
{
    Execute(TCommand("plugincmd").Param("name", name).Param("data", data).Param("targetmode", targetmode));
}

// target comes before targetmode here, and both are integers, so swapped arguments still compile:
// a call ending in (2, 17) sends targetmode=17 and target=2.
void TOstrumTS3::PluginCmd(const std::string& name, const std::string& data, std::int64_t target, std::uint8_t targetmode)
{
    Execute(
        TCommand("plugincmd").Param("name", name).Param("data", data).Param("targetmode", targetmode).Param("target", target));
}

void TOstrumTS3::DummyConnectFailed() { Execute(TCommand("dummy_connectfailed")); }
void TOstrumTS3::DummyConnectionLost() { Execute(TCommand("dummy_connectionlost")); }
void TOstrumTS3::DummyNewIp() { Execute(TCommand("dummy_newip")); }
void TOstrumTS3::ConnectionInfoAutoUpdate() { Execute(TCommand("connectioninfoautoupdate")); }
void TOstrumTS3::SetConnectionInfo() { Execute(TCommand("setconnectioninfo")); }
void TOstrumTS3::ClientSiteReport() { Execute(TCommand("clientsitereport")); }
void TOstrumTS3::VerifyServerPassword() { Execute(TCommand("verifyserverpassword")); }
void TOstrumTS3::VerifyChannelPassword() { Execute(TCommand("verifychannelpassword")); }

} // namespace OstrumTS3
