/*
 * Reads and changes the permissions of server groups, server group types, channel groups,
 * channels, stored clients and clients within a channel, and looks up permissions themselves. For
 * a change, a small helper builds the command word with its target id, WithPermItems appends one
 * item per permission, and Execute sends the result. Overloads for a single permission wrap it in
 * one-element lists and call the list overload, so the length check and the item layout live in
 * one place. The list queries leave the reading to ParsePermList, the other queries copy their
 * columns or values here.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

#include <stdexcept>
#include <type_traits>

namespace OstrumTS3 {

namespace {
using TIds = std::vector<std::int64_t>;
using TNames = std::vector<std::string>;
using TValues = std::vector<std::int64_t>;
using TFlags = std::vector<bool>;

// Appends the item list of the permission family: one item per id (permid) or name (permsid),
// each followed by the value keys the command carries (a null array: the key is not sent).
// A value array shorter than the ids is refused before the line exists, so nothing is sent
// and no item goes out with a value made up for it.
template <class TId>
TCommand WithPermItems(TCommand command, const std::vector<TId>& ids, const TValues* permvalues = nullptr,
                       const TFlags* permnegated = nullptr, const TFlags* permskip = nullptr)
{
    // The element type picks the key: a list of strings goes out under permsid, a list of numbers
    // under permid. This lets the id and name overloads share one template, and it means one
    // command cannot mix both kinds.
    constexpr std::string_view idKey = std::is_same_v<TId, std::string> ? "permsid" : "permid";
    // A null array passes the test because its key is not used. Ids {7, 9} with permvalues {75}
    // throw, as 1 is less than 2, while {75, 50, 25} pass and the surplus 25 is not read. Without
    // the test the loop below would index past the end of the shorter vector.
    const auto tooShort = [&ids](const auto* values) { return values != nullptr && values->size() < ids.size(); };
    if (tooShort(permvalues) || tooShort(permnegated) || tooShort(permskip))
        throw std::invalid_argument("Fewer permission values than permissions for " + std::string(command.Word()));
    // Parameters added before this call, such as sgid, belong to the command as a whole, those
    // added after an Item() call to that item. The target therefore has to be set before
    // WithPermItems is called.
    command.Items();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Item() opens the next entry, and the Param calls below add to it. Ids {7, 9} with
        // permvalues {75, 50} and no flags give permid=7 permvalue=75 as the first item and
        // permid=9 permvalue=50 as the second. With no ids the loop is skipped and no item is
        // added.
        command.Item().Param(idKey, ids[i]);
        if (permvalues != nullptr)
            command.Param("permvalue", (*permvalues)[i]);
        // Indexing a vector of bool may give a proxy object instead of a plain bool; the cast
        // makes sure Param is called with a real bool, here and for permskip.
        if (permnegated != nullptr)
            command.Param("permnegated", static_cast<bool>((*permnegated)[i]));
        if (permskip != nullptr)
            command.Param("permskip", static_cast<bool>((*permskip)[i]));
    }
    return command;
}

// Param changes the temporary TCommand and returns a reference to it; std::move lets the result be
// built by moving from that temporary instead of copying it. The return value is complete before
// the temporary ends, so no dangling reference gets out. The helpers below follow the same
// pattern.
TCommand SgidCommand(std::string_view word, std::int64_t sgid) { return std::move(TCommand(word).Param("sgid", sgid)); }
TCommand SgtypeCommand(std::string_view word, std::uint8_t sgtype) { return std::move(TCommand(word).Param("sgtype", sgtype)); }
TCommand CgidCommand(std::string_view word, std::int64_t cgid) { return std::move(TCommand(word).Param("cgid", cgid)); }
TCommand CidCommand(std::string_view word, std::int64_t cid) { return std::move(TCommand(word).Param("cid", cid)); }
TCommand CldbidCommand(std::string_view word, std::int64_t cldbid) { return std::move(TCommand(word).Param("cldbid", cldbid)); }
// Both ids form the target here: a stored client inside one channel. PermOverview builds its
// command with this helper too.
TCommand CidCldbidCommand(std::string_view word, std::int64_t cid, std::int64_t cldbid)
{
    return std::move(TCommand(word).Param("cid", cid).Param("cldbid", cldbid));
}

// Shared by the id and name forms of PermOverview, which differ in the request alone. The columns
// are parallel, so index i in each of the seven describes the same item.
void ReadOverview(const TReplyItems& items, TPermOverviewResponse& response)
{
    items.Get("t", response.t);
    items.Get("id1", response.id1);
    items.Get("id2", response.id2);
    items.Get("p", response.p);
    items.Get("v", response.v);
    items.Get("n", response.n);
    items.Get("s", response.s);
}

void ReadFind(const TReplyItems& items, TPermFindResponse& response)
{
    items.Get("t", response.t);
    items.Get("id1", response.id1);
    items.Get("id2", response.id2);
    items.Get("p", response.p);
}

// Unlike the two readers above, this one takes item 0 and stores single values, as permget is
// asked about one permission. Both name and id are read, whichever of them the caller asked with.
void ReadPermGet(const TReplyItems& record, TPermGetResponse& response)
{
    record.Get(0, "permsid", response.permsid);
    record.Get(0, "permid", response.permid);
    record.Get(0, "permvalue", response.permvalue);
}
} // namespace

// ---- Server groups ----

void TOstrumTS3::ServerGroupPermList(std::int64_t sgid, bool useSid, TGenericPermListResponse& response)
{
    // The same useSid has to go to Option and to ParsePermList: it asks the server to name
    // permissions by permsid instead of permid, and it tells the parser which of the two columns
    // to fill.
    const auto reply = Execute(SgidCommand("servergrouppermlist", sgid).Option("permsid", useSid));
    // ParsePermList is not given the reply; it works on what the session holds from the last
    // command, so no other command may come between it and Execute.
    ParsePermList(useSid, response);
}

void TOstrumTS3::ServerGroupAddPerm(std::int64_t sgid, const TIds& permids, const TValues& permvalues, const TFlags& permnegated,
                                    const TFlags& permskip)
{
    // All three value arrays are passed, so all three keys are sent and each array needs at least
    // as many entries as permids.
    Execute(WithPermItems(SgidCommand("servergroupaddperm", sgid), permids, &permvalues, &permnegated, &permskip));
}
void TOstrumTS3::ServerGroupAddPerm(std::int64_t sgid, const TNames& permsids, const TValues& permvalues,
                                    const TFlags& permnegated, const TFlags& permskip)
{
    Execute(WithPermItems(SgidCommand("servergroupaddperm", sgid), permsids, &permvalues, &permnegated, &permskip));
}
void TOstrumTS3::ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                    bool permskip)
{
    // The braces matter: TIds {5} is a list holding the id 5, while TIds(5) would be five zeros.
    // With one element in each list the length test in WithPermItems passes.
    ServerGroupAddPerm(sgid, TIds {permid}, TValues {permvalue}, TFlags {permnegated}, TFlags {permskip});
}
void TOstrumTS3::ServerGroupAddPerm(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                    bool permskip)
{
    ServerGroupAddPerm(sgid, TNames {permsid}, TValues {permvalue}, TFlags {permnegated}, TFlags {permskip});
}

void TOstrumTS3::ServerGroupDelPerm(std::int64_t sgid, const TIds& permids)
{
    // No value arrays are given, so their null defaults apply and an item consists of its permid
    // alone.
    Execute(WithPermItems(SgidCommand("servergroupdelperm", sgid), permids));
}
void TOstrumTS3::ServerGroupDelPerm(std::int64_t sgid, const TNames& permsids)
{
    Execute(WithPermItems(SgidCommand("servergroupdelperm", sgid), permsids));
}
void TOstrumTS3::ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid) { ServerGroupDelPerm(sgid, TIds {permid}); }
void TOstrumTS3::ServerGroupDelPerm(std::int64_t sgid, const std::string& permsid) { ServerGroupDelPerm(sgid, TNames {permsid}); }

// ---- Server group types (automatic permissions) ----

void TOstrumTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const TIds& permids, const TValues& permvalues,
                                        const TFlags& permnegated, const TFlags& permskip)
{
    // The target is sgtype, a type of server group, instead of one group's sgid; the items are
    // laid out as for ServerGroupAddPerm.
    Execute(WithPermItems(SgtypeCommand("servergroupautoaddperm", sgtype), permids, &permvalues, &permnegated, &permskip));
}
void TOstrumTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const TNames& permsids, const TValues& permvalues,
                                        const TFlags& permnegated, const TFlags& permskip)
{
    Execute(WithPermItems(SgtypeCommand("servergroupautoaddperm", sgtype), permsids, &permvalues, &permnegated, &permskip));
}
void TOstrumTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                        bool permskip)
{
    ServerGroupAutoAddPerm(sgtype, TIds {permid}, TValues {permvalue}, TFlags {permnegated}, TFlags {permskip});
}
void TOstrumTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue, bool permnegated,
                                        bool permskip)
{
    ServerGroupAutoAddPerm(sgtype, TNames {permsid}, TValues {permvalue}, TFlags {permnegated}, TFlags {permskip});
}

void TOstrumTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const TIds& permids)
{
    Execute(WithPermItems(SgtypeCommand("servergroupautodelperm", sgtype), permids));
}
void TOstrumTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const TNames& permsids)
{
    Execute(WithPermItems(SgtypeCommand("servergroupautodelperm", sgtype), permsids));
}
void TOstrumTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid)
{
    ServerGroupAutoDelPerm(sgtype, TIds {permid});
}
void TOstrumTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::string& permsid)
{
    ServerGroupAutoDelPerm(sgtype, TNames {permsid});
}

// ---- Channel groups ----

void TOstrumTS3::ChannelGroupAddPerm(std::int64_t cgid, const TIds& permids, const TValues& permvalues)
{
    // Channel group permissions are sent with a value but without negated or skip flags, so the
    // last two arrays stay null and their keys are absent.
    Execute(WithPermItems(CgidCommand("channelgroupaddperm", cgid), permids, &permvalues));
}
void TOstrumTS3::ChannelGroupAddPerm(std::int64_t cgid, const TNames& permsids, const TValues& permvalues)
{
    Execute(WithPermItems(CgidCommand("channelgroupaddperm", cgid), permsids, &permvalues));
}
void TOstrumTS3::ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue)
{
    ChannelGroupAddPerm(cgid, TIds {permid}, TValues {permvalue});
}
void TOstrumTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue)
{
    ChannelGroupAddPerm(cgid, TNames {permsid}, TValues {permvalue});
}

void TOstrumTS3::ChannelGroupPermList(std::int64_t cgid, bool useSid, TGenericPermListResponse& response)
{
    const auto reply = Execute(CgidCommand("channelgrouppermlist", cgid).Option("permsid", useSid));
    ParsePermList(useSid, response);
}

void TOstrumTS3::ChannelGroupDelPerm(std::int64_t cgid, const TIds& permids)
{
    Execute(WithPermItems(CgidCommand("channelgroupdelperm", cgid), permids));
}
void TOstrumTS3::ChannelGroupDelPerm(std::int64_t cgid, const TNames& permsids)
{
    Execute(WithPermItems(CgidCommand("channelgroupdelperm", cgid), permsids));
}
void TOstrumTS3::ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid) { ChannelGroupDelPerm(cgid, TIds {permid}); }
void TOstrumTS3::ChannelGroupDelPerm(std::int64_t cgid, const std::string& permsid)
{
    ChannelGroupDelPerm(cgid, TNames {permsid});
}

// ---- Channels ----

void TOstrumTS3::ChannelPermList(std::int64_t cid, bool useSid, TGenericPermListResponse& response)
{
    const auto reply = Execute(CidCommand("channelpermlist", cid).Option("permsid", useSid));
    ParsePermList(useSid, response);
}

void TOstrumTS3::ChannelAddPerm(std::int64_t cid, const TIds& permids, const TValues& permvalues)
{
    // Same item layout as for channel groups, permvalue alone; the target is cid.
    Execute(WithPermItems(CidCommand("channeladdperm", cid), permids, &permvalues));
}
void TOstrumTS3::ChannelAddPerm(std::int64_t cid, const TNames& permsids, const TValues& permvalues)
{
    Execute(WithPermItems(CidCommand("channeladdperm", cid), permsids, &permvalues));
}
void TOstrumTS3::ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue)
{
    ChannelAddPerm(cid, TIds {permid}, TValues {permvalue});
}
void TOstrumTS3::ChannelAddPerm(std::int64_t cid, const std::string& permsid, std::int64_t permvalue)
{
    ChannelAddPerm(cid, TNames {permsid}, TValues {permvalue});
}

void TOstrumTS3::ChannelDelPerm(std::int64_t cid, const TIds& permids)
{
    Execute(WithPermItems(CidCommand("channeldelperm", cid), permids));
}
void TOstrumTS3::ChannelDelPerm(std::int64_t cid, const TNames& permsids)
{
    Execute(WithPermItems(CidCommand("channeldelperm", cid), permsids));
}
void TOstrumTS3::ChannelDelPerm(std::int64_t cid, std::int64_t permid) { ChannelDelPerm(cid, TIds {permid}); }
void TOstrumTS3::ChannelDelPerm(std::int64_t cid, const std::string& permsid) { ChannelDelPerm(cid, TNames {permsid}); }

// ---- Stored clients ----

void TOstrumTS3::ClientPermList(std::int64_t cldbid, bool useSid, TGenericPermListResponse& response)
{
    const auto reply = Execute(CldbidCommand("clientpermlist", cldbid).Option("permsid", useSid));
    ParsePermList(useSid, response);
}

void TOstrumTS3::ClientAddPerm(std::int64_t cldbid, const TIds& permids, const TValues& permvalues, const TFlags& permskip)
{
    // The nullptr holds the place of permnegated: client permissions go out with a skip flag but
    // no negated flag. Without it &permskip would land in the permnegated position, and since both
    // are TFlags pointers this would still compile.
    Execute(WithPermItems(CldbidCommand("clientaddperm", cldbid), permids, &permvalues, nullptr, &permskip));
}
void TOstrumTS3::ClientAddPerm(std::int64_t cldbid, const TNames& permsids, const TValues& permvalues, const TFlags& permskip)
{
    Execute(WithPermItems(CldbidCommand("clientaddperm", cldbid), permsids, &permvalues, nullptr, &permskip));
}
void TOstrumTS3::ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip)
{
    ClientAddPerm(cldbid, TIds {permid}, TValues {permvalue}, TFlags {permskip});
}
void TOstrumTS3::ClientAddPerm(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue, bool permskip)
{
    ClientAddPerm(cldbid, TNames {permsid}, TValues {permvalue}, TFlags {permskip});
}

void TOstrumTS3::ClientDelPerm(std::int64_t cldbid, const TIds& permids)
{
    Execute(WithPermItems(CldbidCommand("clientdelperm", cldbid), permids));
}
void TOstrumTS3::ClientDelPerm(std::int64_t cldbid, const TNames& permsids)
{
    Execute(WithPermItems(CldbidCommand("clientdelperm", cldbid), permsids));
}
void TOstrumTS3::ClientDelPerm(std::int64_t cldbid, std::int64_t permid) { ClientDelPerm(cldbid, TIds {permid}); }
void TOstrumTS3::ClientDelPerm(std::int64_t cldbid, const std::string& permsid) { ClientDelPerm(cldbid, TNames {permsid}); }

// ---- A stored client within one channel ----

void TOstrumTS3::ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool useSid, TGenericPermListResponse& response)
{
    const auto reply = Execute(CidCldbidCommand("channelclientpermlist", cid, cldbid).Option("permsid", useSid));
    ParsePermList(useSid, response);
}

void TOstrumTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const TIds& permids, const TValues& permvalues)
{
    // A value without flags, as for channels; ClientAddPerm, which takes the same cldbid but no
    // channel, sends permskip as well.
    Execute(WithPermItems(CidCldbidCommand("channelclientaddperm", cid, cldbid), permids, &permvalues));
}
void TOstrumTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const TNames& permsids, const TValues& permvalues)
{
    Execute(WithPermItems(CidCldbidCommand("channelclientaddperm", cid, cldbid), permsids, &permvalues));
}
void TOstrumTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue)
{
    ChannelClientAddPerm(cid, cldbid, TIds {permid}, TValues {permvalue});
}
void TOstrumTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue)
{
    ChannelClientAddPerm(cid, cldbid, TNames {permsid}, TValues {permvalue});
}

void TOstrumTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const TIds& permids)
{
    Execute(WithPermItems(CidCldbidCommand("channelclientdelperm", cid, cldbid), permids));
}
void TOstrumTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const TNames& permsids)
{
    Execute(WithPermItems(CidCldbidCommand("channelclientdelperm", cid, cldbid), permsids));
}
void TOstrumTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid)
{
    ChannelClientDelPerm(cid, cldbid, TIds {permid});
}
void TOstrumTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::string& permsid)
{
    ChannelClientDelPerm(cid, cldbid, TNames {permsid});
}

// ---- Permissions themselves ----

void TOstrumTS3::PermissionList(bool isNew, TPermissionListResponse& response)
{
    const auto reply = Execute(TCommand("permissionlist").Option("new", isNew));
    const auto& items = reply.Items();
    // Only the group entries in front belong to the group column; a later one is read as a
    // permission entry. An empty reply or one of group entries only leaves empty columns.
    std::size_t groups = 0;
    // Counts the leading group entries. The bound is tested first, so Item() is not asked for an
    // entry past the end. For two group entries followed by three permissions, groups ends at 2,
    // group_id_end gets 2 elements and the permission columns get 3.
    while (groups < items.Count() && items.Item(groups).starts_with("group_id_end"))
        ++groups;
    response.group_id_end.resize(groups);
    for (std::size_t i = 0; i < groups; ++i)
        items.Get(i, "group_id_end", response.group_id_end[i]);
    const std::size_t permissions = items.Count() - groups;
    response.permid.resize(permissions);
    response.permname.resize(permissions);
    response.permdesc.resize(permissions);
    for (std::size_t i = 0; i < permissions; ++i) {
        // Column index i maps to reply index groups + i: with two group entries, permid[0] comes
        // from item 2. The columns are sized beforehand because their elements are filled in
        // place.
        items.Get(groups + i, "permid", response.permid[i]);
        items.Get(groups + i, "permname", response.permname[i]);
        items.Get(groups + i, "permdesc", response.permdesc[i]);
    }
}

void TOstrumTS3::PermIdGetByName(const TNames& permsids, TPermIDGetByNameResponse& response)
{
    const auto reply = Execute(WithPermItems(TCommand("permidgetbyname"), permsids));
    // The names are read back next to the ids, so a caller can pair them by index within the
    // response instead of relying on the order of the request.
    reply.Items().Get("permsid", response.permsid);
    reply.Items().Get("permid", response.permid);
}
void TOstrumTS3::PermIdGetByName(const std::string& permsid, TPermIDGetByNameResponse& response)
{
    PermIdGetByName(TNames {permsid}, response);
}

void TOstrumTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const TIds& permids, TPermOverviewResponse& response)
{
    const auto reply = Execute(WithPermItems(CidCldbidCommand("permoverview", cid, cldbid), permids));
    ReadOverview(reply.Items(), response);
}
void TOstrumTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const TNames& permsids, TPermOverviewResponse& response)
{
    const auto reply = Execute(WithPermItems(CidCldbidCommand("permoverview", cid, cldbid), permsids));
    ReadOverview(reply.Items(), response);
}
void TOstrumTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, TPermOverviewResponse& response)
{
    PermOverview(cid, cldbid, TIds {permid}, response);
}
void TOstrumTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, TPermOverviewResponse& response)
{
    PermOverview(cid, cldbid, TNames {permsid}, response);
}
// Permission id 0 asks for every permission.
void TOstrumTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response)
{
    // The braces give a list with the single id 0; TIds(0) would be an empty list, and
    // WithPermItems would then add no item.
    PermOverview(cid, cldbid, TIds {0}, response);
}

void TOstrumTS3::PermGet(std::int64_t permid, TPermGetResponse& response)
{
    const auto reply = Execute(TCommand("permget").Param("permid", permid));
    ReadPermGet(reply.Record(), response);
}
void TOstrumTS3::PermGet(const std::string& permsid, TPermGetResponse& response)
{
    const auto reply = Execute(TCommand("permget").Param("permsid", permsid));
    ReadPermGet(reply.Record(), response);
}

void TOstrumTS3::PermFind(const TIds& permids, TPermFindResponse& response)
{
    const auto reply = Execute(WithPermItems(TCommand("permfind"), permids));
    ReadFind(reply.Items(), response);
}
void TOstrumTS3::PermFind(const TNames& permsids, TPermFindResponse& response)
{
    const auto reply = Execute(WithPermItems(TCommand("permfind"), permsids));
    ReadFind(reply.Items(), response);
}
// Forwards a one-element list and still returns columns, since the reply about one permission may
// hold many items.
void TOstrumTS3::PermFind(std::int64_t permid, TPermFindResponse& response) { PermFind(TIds {permid}, response); }
void TOstrumTS3::PermFind(const std::string& permsid, TPermFindResponse& response) { PermFind(TNames {permsid}, response); }

void TOstrumTS3::PermReset(std::string& token)
{
    const auto reply = Execute(TCommand("permreset"));
    // Nothing here stores the token, so the caller has to keep the string.
    reply.Get("token", token);
}

} // namespace OstrumTS3
