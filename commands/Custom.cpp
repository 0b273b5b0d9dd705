#include "OstrumTS3/OstrumTS3.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {
// A single value of a list reply stands in its first item: later items do not repeat it, and
// read over the whole line a value at the item's end would run on past the "|".
template <class T> void GetFromFirstItem(const TReplyItems& items, std::string_view key, T& out)
{
    const TReplyItems first(items.Count() > 0 ? items.Item(0) : std::string_view(), false);
    first.Get(0, key, out);
}
} // namespace

void TOstrumTS3::CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response)
{
    const auto reply = Execute(TCommand("customsearch").Param("ident", ident).Param("pattern", pattern));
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
    // In the order servers send them: each key is then found where the one before ended.
    reply.Get("virtualserver_status", response.virtualserver_status);
    reply.Get("virtualserver_id", response.virtualserver_id);
    reply.Get("virtualserver_unique_identifier", response.virtualserver_unique_identifier);
    reply.Get("virtualserver_port", response.virtualserver_port);
    reply.Get("client_id", response.client_id);
    reply.Get("client_channel_id", response.client_channel_id);
    reply.Get("client_nickname", response.client_nickname);
    reply.Get("client_database_id", response.client_database_id);
    reply.Get("client_login_name", response.client_login_name);
    reply.Get("client_unique_identifier", response.client_unique_identifier);
    reply.Get("client_origin_server_id", response.client_origin_server_id);
}

void TOstrumTS3::PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode)
{
    Execute(TCommand("plugincmd").Param("name", name).Param("data", data).Param("targetmode", targetmode));
}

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
