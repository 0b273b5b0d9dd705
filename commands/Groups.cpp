/*
 * Carries out the server group and channel group commands of a session. A method builds a TCommand
 * from its arguments and passes it to Execute; if there is an answer, it is then copied into the
 * caller's output argument, lists as parallel columns through Items() and a new group's id through
 * reply.Get. Because reading follows Execute, an exception raised there leaves the output as the
 * caller passed it. No state is held in this code between calls.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {
// Server and channel group lists share every column after their id.
template <class TGroupList> void ReadGroupColumns(const TReplyItems& items, TGroupList& response)
{
    // The template finds the members by name at compile time, so a list record lacking one of them
    // does not compile. The key strings get no such check: a key and its member have to be changed
    // together.
    items.Get("name", response.name);
    items.Get("type", response.type);
    items.Get("iconid", response.iconid);
    items.Get("savedb", response.savedb);
    items.Get("sortid", response.sortid);
    items.Get("namemode", response.namemode);
    items.Get("n_modifyp", response.n_modifyp);
    items.Get("n_member_addp", response.n_member_addp);
    items.Get("n_member_removep", response.n_member_removep);
}

void ReadChannelGroupClients(const TReplyItems& items, TChannelGroupClientListResponse& response)
{
    items.Get("cid", response.cid);
    items.Get("cldbid", response.cldbid);
    items.Get("cgid", response.cgid);
}
} // namespace

// ---- Server groups ----

void TOstrumTS3::ServerGroupList(TServerGroupListResponse& response)
{
    const auto reply = Execute(TCommand("servergrouplist"));
    // The id key differs between the two kinds of list, so it is read apart from the shared
    // columns. Both reads go over the same items, which keeps entry i of sgid in line with entry i
    // of name.
    reply.Items().Get("sgid", response.sgid);
    ReadGroupColumns(reply.Items(), response);
}

void TOstrumTS3::ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid)
{
    const auto reply = Execute(TCommand("servergroupadd").Param("name", name).Param("type", type));
    reply.Get("sgid", sgid);
}

void TOstrumTS3::ServerGroupDel(std::int64_t sgid, bool force)
{
    Execute(TCommand("servergroupdel").Param("sgid", sgid).Param("force", force));
}

void TOstrumTS3::ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                                 std::int64_t& sgid)
{
    const auto reply = Execute(
        TCommand("servergroupcopy").Param("ssgid", ssgid).Param("tsgid", tsgid).Param("name", name).Param("type", type));
    reply.Get("sgid", sgid);
}

void TOstrumTS3::ServerGroupRename(std::int64_t sgid, const std::string& name)
{
    Execute(TCommand("servergrouprename").Param("sgid", sgid).Param("name", name));
}

void TOstrumTS3::ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid)
{
    Execute(TCommand("servergroupaddclient").Param("sgid", sgid).Param("cldbid", cldbid));
}

void TOstrumTS3::ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid)
{
    Execute(TCommand("servergroupdelclient").Param("sgid", sgid).Param("cldbid", cldbid));
}

void TOstrumTS3::ServerGroupClientList(std::int64_t sgid, bool names, TServerGroupClientListResponse& response)
{
    const auto reply = Execute(TCommand("servergroupclientlist").Param("sgid", sgid).Option("names", names));
    const auto& items = reply.Items();
    items.Get("cldbid", response.cldbid);
    // Without names, cldbid is the one column read. A response object used before may still hold
    // nicknames from the earlier call, so the two name columns mean something only after a call
    // with names set.
    if (!names)
        return;
    items.Get("client_nickname", response.client_nickname);
    items.Get("client_unique_identifier", response.client_unique_identifier);
}

void TOstrumTS3::ServerGroupsByClientId(std::int64_t cldbid, TServerGroupsByClientIDResponse& response)
{
    const auto reply = Execute(TCommand("servergroupsbyclientid").Param("cldbid", cldbid));
    const auto& items = reply.Items();
    items.Get("name", response.name);
    items.Get("sgid", response.sgid);
    items.Get("cldbid", response.cldbid);
}

// ---- Channel groups ----

void TOstrumTS3::ChannelGroupList(TChannelGroupListResponse& response)
{
    const auto reply = Execute(TCommand("channelgrouplist"));
    reply.Items().Get("cgid", response.cgid);
    ReadGroupColumns(reply.Items(), response);
}

void TOstrumTS3::ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid)
{
    const auto reply = Execute(TCommand("channelgroupadd").Param("name", name).Param("type", type));
    reply.Get("cgid", cgid);
}

void TOstrumTS3::ChannelGroupDel(std::int64_t cgid, bool force)
{
    Execute(TCommand("channelgroupdel").Param("cgid", cgid).Param("force", force));
}

void TOstrumTS3::ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                  std::int64_t& cgid)
{
    const auto reply = Execute(
        TCommand("channelgroupcopy").Param("scgid", scgid).Param("tcgid", tcgid).Param("name", name).Param("type", type));
    reply.Get("cgid", cgid);
}

void TOstrumTS3::ChannelGroupRename(std::int64_t cgid, const std::string& name)
{
    Execute(TCommand("channelgrouprename").Param("cgid", cgid).Param("name", name));
}

void TOstrumTS3::ChannelGroupClientList(TChannelGroupClientListResponse& response)
{
    ChannelGroupClientList(-1, -1, -1, response);
}
void TOstrumTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response)
{
    // The arguments change places here: the short form takes cid, cgid, while the full one wants
    // cid, cldbid, cgid. A call with cid 5 and cgid 8 becomes (5, -1, 8) and sends those two
    // filters without a cldbid.
    ChannelGroupClientList(cid, -1, cgid, response);
}
void TOstrumTS3::ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response)
{
    ChannelGroupClientList(-1, cldbid, -1, response);
}

void TOstrumTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                        TChannelGroupClientListResponse& response)
{
    // A negative filter is left out, so -1 means "any".
    TCommand command("channelgroupclientlist");
    // Zero passes this test and is sent as a filter, unlike -1. With three negative values, as the
    // form without ids passes, the bare command word is executed.
    if (cid >= 0)
        command.Param("cid", cid);
    if (cldbid >= 0)
        command.Param("cldbid", cldbid);
    if (cgid >= 0)
        command.Param("cgid", cgid);
    const auto reply = Execute(command);
    ReadChannelGroupClients(reply.Items(), response);
}

// The order is cgid, cid, cldbid, not the cid, cldbid, cgid of ChannelGroupClientList. The three
// share one type, so swapped arguments compile without a message.
void TOstrumTS3::SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid)
{
    Execute(TCommand("setclientchannelgroup").Param("cgid", cgid).Param("cid", cid).Param("cldbid", cldbid));
}

} // namespace OstrumTS3
