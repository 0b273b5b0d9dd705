/*
 * Handles privilege keys, offline messages, complaints and bans. A method turns its arguments into
 * a TCommand and, where an answer is wanted, reads it after Execute: columns for lists, single
 * values for one record. The shorter overloads and the Token methods build no command of their own
 * but forward to a fuller method, so a change to how keys are created belongs in the long
 * PrivilegeKeyAdd. BanClient differs in walking the raw reply lines itself.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {

// The fields of MessageGet, whose reply is one record. The message text is in this table and not
// among MessageList's columns, so showing a body takes a second command with the msgid from the
// list.
constexpr TFieldKey<TMessageGetResponse> kMessageGetFields[] = {
    {"msgid", &TMessageGetResponse::msgid},         {"cluid", &TMessageGetResponse::cluid},
    {"subject", &TMessageGetResponse::subject},     {"message", &TMessageGetResponse::message},
    {"timestamp", &TMessageGetResponse::timestamp},
};

} // namespace

// ---- Privilege keys ----

void TOstrumTS3::PrivilegeKeyList(TPrivelegeKeyListResponse& response)
{
    const auto reply = Execute(TCommand("privilegekeylist"));
    const auto& items = reply.Items();
    items.Get("token", response.token);
    items.Get("token_type", response.token_type);
    items.Get("token_id1", response.token_id1);
    items.Get("token_id2", response.token_id2);
    items.Get("token_created", response.token_created);
    items.Get("token_description", response.token_description);
}

void TOstrumTS3::PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                 const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response)
{
    TCommand command("privilegekeyadd");
    // A server-group key (tokentype 0) has no channel: the server expects tokenid2=0 then.
    command.Param("tokentype", tokentype).Param("tokenid1", tokenid1).Param("tokenid2", tokentype ? tokenid2 : 0);
    // An empty string means "not given", and its key is left out of the command; an empty
    // description can therefore not be told from a missing one.
    if (!tokendescription.empty())
        command.Param("tokendescription", tokendescription);
    if (!tokencustomset.empty())
        command.Param("tokencustomset", tokencustomset);
    const auto reply = Execute(command);
    reply.Get("token", response.token);
}

void TOstrumTS3::PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                                 TPrivilegeKeyAddResponse& response)
{
    TPrivilegeKeyAddResponse added;
    // The false selects a server-group key, so the -1 for tokenid2 does not reach the server: the
    // full overload sends 0 in its place. The result is copied after that call has returned, which
    // leaves response alone if the call throws.
    PrivilegeKeyAdd(false, tokenid1, -1, tokendescription, tokencustomset, added);
    response = added;
}

void TOstrumTS3::PrivilegeKeyDelete(const std::string& token) { Execute(TCommand("privilegekeydelete").Param("token", token)); }

void TOstrumTS3::PrivilegeKeyUse(const std::string& token) { Execute(TCommand("privilegekeyuse").Param("token", token)); }

// ---- Offline messages ----

void TOstrumTS3::MessageList(TMessageListResponse& response)
{
    const auto reply = Execute(TCommand("messagelist"));
    const auto& items = reply.Items();
    items.Get("msgid", response.msgid);
    items.Get("cluid", response.cluid);
    items.Get("subject", response.subject);
    items.Get("timestamp", response.timestamp);
    items.Get("flag_read", response.flag_read);
}

void TOstrumTS3::MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message)
{
    Execute(TCommand("messageadd").Param("cluid", cluid).Param("subject", subject).Param("message", message));
}

void TOstrumTS3::MessageDel(std::int64_t msgid) { Execute(TCommand("messagedel").Param("msgid", msgid)); }

void TOstrumTS3::MessageGet(std::int64_t msgid, TMessageGetResponse& response)
{
    const auto reply = Execute(TCommand("messageget").Param("msgid", msgid));
    ReadFields<kMessageGetFields>(reply, response);
}

void TOstrumTS3::MessageUpdateFlag(std::int64_t msgid, bool flag)
{
    Execute(TCommand("messageupdateflag").Param("msgid", msgid).Param("flag", flag));
}

// ---- Complaints ----

void TOstrumTS3::ComplainList(TComplainListResponse& response) { ComplainList(-1, response); }

void TOstrumTS3::ComplainList(std::int64_t tcldbid, TComplainListResponse& response)
{
    TCommand command("complainlist");
    // A negative id means no filter, which is what the overload above relies on when it passes -1.
    // Id 0 counts as given and is sent.
    if (tcldbid >= 0)
        command.Param("tcldbid", tcldbid);
    const auto reply = Execute(command);
    const auto& items = reply.Items();
    items.Get("tcldbid", response.tcldbid);
    items.Get("tname", response.tname);
    items.Get("fcldbid", response.fcldbid);
    items.Get("fname", response.fname);
    items.Get("message", response.message);
    items.Get("timestamp", response.timestamp);
}

void TOstrumTS3::ComplainAdd(std::int64_t tcldbid, const std::string& message)
{
    Execute(TCommand("complainadd").Param("tcldbid", tcldbid).Param("message", message));
}

void TOstrumTS3::ComplainDelAll(std::int64_t tcldbid) { Execute(TCommand("complaindelall").Param("tcldbid", tcldbid)); }

void TOstrumTS3::ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid)
{
    // A complaint is named by the pair of ids. Both are plain 64-bit numbers, so the caller has to
    // keep the order tcldbid, fcldbid; ComplainDelAll needs the first alone.
    Execute(TCommand("complaindel").Param("tcldbid", tcldbid).Param("fcldbid", fcldbid));
}

// ---- Bans ----

void TOstrumTS3::BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason, TBanClientResponse& response)
{
    const auto reply = Execute(TCommand("banclient").Param("clid", clid).Param("time", time).Param("banreason", banreason));
    // One ban id per rule the server created, as separate data lines (two or three, depending on
    // the server) or as "|"-joined items: take the first two, wherever they stand. Greeting and
    // notification lines carry no banid and are passed over.
    std::int64_t ids[2] = {-1, -1};
    // Count of ids taken and index of the next free slot at once. The found < 2 tests in both
    // loops keep ids[found++] within the array.
    std::size_t found = 0;
    // The raw lines come from the session, not from reply, so they have to be read before another
    // command is sent.
    const auto& lines = ReplyLines();
    // The last line is the status line and is skipped. Adding 1 on the left avoids size() - 1,
    // which would wrap to a huge unsigned value for an empty list.
    for (std::size_t line = 0; line + 1 < lines.size() && found < 2; ++line) {
        const TReplyItems items(lines[line]);
        // For the lines banid=5, banid=6, banid=7 and the status line, the first two fill ids with
        // 5 and 6, and found = 2 ends both loops before 7 is looked at. An item without banid uses
        // up no slot.
        for (std::size_t i = 0; i < items.Count() && found < 2; ++i)
            if (items.Find(i, "banid").state != 0)
                items.Get(i, "banid", ids[found++]);
    }
    // An id that was not found stays -1: a single banid=5 gives banid1 = 5 and banid2 = -1.
    response.banid1 = ids[0];
    response.banid2 = ids[1];
}

void TOstrumTS3::BanList(TBanListResponse& response)
{
    const auto reply = Execute(TCommand("banlist"));
    const auto& items = reply.Items();
    items.Get("banid", response.banid);
    items.Get("ip", response.ip);
    items.Get("name", response.name);
    items.Get("uid", response.uid);
    items.Get("created", response.created);
    items.Get("duration", response.duration);
    items.Get("invokername", response.invokername);
    items.Get("invokercldbid", response.invokercldbid);
    items.Get("invokeruid", response.invokeruid);
    items.Get("reason", response.reason);
    items.Get("enforcements", response.enforcements);
}

void TOstrumTS3::BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                        const std::string& banreason, std::int64_t& banid)
{
    TCommand command("banadd");
    // The three criteria are optional and can be combined, whereas time and banreason are sent in
    // every case, banreason even when empty.
    if (!ip.empty())
        command.Param("ip", ip);
    if (!name.empty())
        command.Param("name", name);
    if (!uid.empty())
        command.Param("uid", uid);
    command.Param("time", time).Param("banreason", banreason);
    const auto reply = Execute(command);
    reply.Get("banid", banid);
}

void TOstrumTS3::BanDel(std::int64_t banid) { Execute(TCommand("bandel").Param("banid", banid)); }

void TOstrumTS3::BanDelAll() { Execute(TCommand("bandelall")); }

// ---- Tokens: the privilege-key commands under their newer names ----

void TOstrumTS3::TokenList(TPrivelegeKeyListResponse& response) { PrivilegeKeyList(response); }

void TOstrumTS3::TokenAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription,
                          const std::string& tokencustomset, TPrivilegeKeyAddResponse& response)
{
    PrivilegeKeyAdd(tokentype, tokenid1, tokenid2, tokendescription, tokencustomset, response);
}

void TOstrumTS3::TokenAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset,
                          TPrivilegeKeyAddResponse& response)
{
    // Reaches the long PrivilegeKeyAdd in two steps: the short one fills in tokentype and
    // tokenid2.
    PrivilegeKeyAdd(tokenid1, tokendescription, tokencustomset, response);
}

void TOstrumTS3::TokenDelete(const std::string& token) { PrivilegeKeyDelete(token); }

void TOstrumTS3::TokenUse(const std::string& token) { PrivilegeKeyUse(token); }

} // namespace OstrumTS3
