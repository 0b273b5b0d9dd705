/*
 * Turns channel operations into ServerQuery command lines, sends them and copies the replies into
 * the caller's record. Reading operations build a TCommand, pass it to Execute, then read columns
 * from reply.Items() or a single record through a key table. Moving and deleting ignore the
 * reply's data. The create overloads all end in the one that takes vectors, which reads back the
 * new cid, while the edit overloads build the start of the line as text and leave the rest to
 * shared send helpers.
 */
#include "OstrumTS3/OstrumTS3.h"
#include "commands/RecordFields.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

namespace OstrumTS3 {

namespace {

// Pairs a reply key with the member it fills. ChannelInfo hands the table to ReadFields as a
// template argument, so it has to stay a constexpr object with static storage. A further field
// needs a member in the record and a row here. There is no row for cid, which the caller already
// knows.
constexpr TFieldKey<TChannelInfoResponse> kChannelInfoFields[] = {
    {"pid", &TChannelInfoResponse::pid},
    {"channel_name", &TChannelInfoResponse::channel_name},
    {"channel_topic", &TChannelInfoResponse::channel_topic},
    {"channel_description", &TChannelInfoResponse::channel_description},
    {"channel_password", &TChannelInfoResponse::channel_password},
    {"channel_codec", &TChannelInfoResponse::channel_codec},
    {"channel_codec_quality", &TChannelInfoResponse::channel_codec_quality},
    {"channel_maxclients", &TChannelInfoResponse::channel_maxclients},
    {"channel_maxfamilyclients", &TChannelInfoResponse::channel_maxfamilyclients},
    {"channel_order", &TChannelInfoResponse::channel_order},
    {"channel_flag_permanent", &TChannelInfoResponse::channel_flag_permanent},
    {"channel_flag_semi_permanent", &TChannelInfoResponse::channel_flag_semi_permanent},
    {"channel_flag_default", &TChannelInfoResponse::channel_flag_default},
    {"channel_flag_password", &TChannelInfoResponse::channel_flag_password},
    {"channel_codec_latency_factor", &TChannelInfoResponse::channel_codec_latency_factor},
    {"channel_codec_is_unencrypted", &TChannelInfoResponse::channel_codec_is_unencrypted},
    {"channel_security_salt", &TChannelInfoResponse::channel_security_salt},
    {"channel_delete_delay", &TChannelInfoResponse::channel_delete_delay},
    {"channel_flag_maxclients_unlimited", &TChannelInfoResponse::channel_flag_maxclients_unlimited},
    {"channel_flag_maxfamilyclients_unlimited", &TChannelInfoResponse::channel_flag_maxfamilyclients_unlimited},
    {"channel_flag_maxfamilyclients_inherited", &TChannelInfoResponse::channel_flag_maxfamilyclients_inherited},
    {"channel_filepath", &TChannelInfoResponse::channel_filepath},
    {"channel_needed_talk_power", &TChannelInfoResponse::channel_needed_talk_power},
    {"channel_forced_silence", &TChannelInfoResponse::channel_forced_silence},
    {"channel_name_phonetic", &TChannelInfoResponse::channel_name_phonetic},
    {"channel_icon_id", &TChannelInfoResponse::channel_icon_id},
    {"channel_flag_private", &TChannelInfoResponse::channel_flag_private},
    {"seconds_empty", &TChannelInfoResponse::seconds_empty},
};

} // namespace

void TOstrumTS3::ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                             TChannelListResponse& response)
{
    // The six flags are used twice: here to ask for the extra columns, and below to decide which
    // of them to read. Both places must agree when an option is added.
    TCommand command("channellist");
    command.Option("topic", topic).Option("flags", flags).Option("voice", voice);
    command.Option("limits", limits).Option("icon", icon).Option("secondsempty", secondsempty);
    const auto reply = Execute(command);
    const auto& items = reply.Items();
    items.Get("cid", response.cid);
    items.Get("pid", response.pid);
    items.Get("channel_order", response.channel_order);
    items.Get("channel_name", response.channel_name);
    // A column whose option is off is not read at all, so its member in response keeps what it
    // held before the call. A caller that reuses a record must not take such a member for part of
    // the new list.
    if (topic)
        items.Get("channel_topic", response.channel_topic);
    if (flags) {
        items.Get("channel_flag_default", response.channel_flag_default);
        items.Get("channel_flag_password", response.channel_flag_password);
        items.Get("channel_flag_permanent", response.channel_flag_permanent);
        items.Get("channel_flag_semi_permanent", response.channel_flag_semi_permanent);
    }
    if (voice) {
        items.Get("channel_codec", response.channel_codec);
        items.Get("channel_codec_quality", response.channel_codec_quality);
        items.Get("channel_needed_talk_power", response.channel_needed_talk_power);
    }
    if (icon)
        items.Get("channel_icon_id", response.channel_icon_id);
    if (secondsempty)
        items.Get("seconds_empty", response.seconds_empty);
    if (limits) {
        items.Get("total_clients_family", response.total_clients_family);
        items.Get("channel_maxclients", response.channel_maxclients);
        items.Get("channel_maxfamilyclients", response.channel_maxfamilyclients);
    }
    // These two are read whatever the options are; only total_clients_family belongs to limits.
    items.Get("total_clients", response.total_clients);
    items.Get("channel_needed_subscribe_power", response.channel_needed_subscribe_power);
}

void TOstrumTS3::ChannelInfo(std::int64_t cid, TChannelInfoResponse& response)
{
    const auto reply = Execute(TCommand("channelinfo").Param("cid", cid));
    ReadFields<kChannelInfoFields>(reply, response);
}

void TOstrumTS3::ChannelFind(const std::string& pattern, TChannelFindResponse& response)
{
    const auto reply = Execute(TCommand("channelfind").Param("pattern", pattern));
    const auto& items = reply.Items();
    items.Get("cid", response.cid);
    // Servers send channel_name; channelname is read only for an item that lacks it.
    response.channelname.resize(items.Count());
    // The key is chosen per item, so entry i of channelname belongs to the same item as i in the
    // reply. If item 0 has channel_name and item 1 only channelname, both names still land at 0
    // and 1.
    for (std::size_t i = 0; i < items.Count(); ++i)
        items.Get(i, items.Find(i, "channel_name").state != 0 ? "channel_name" : "channelname", response.channelname[i]);
}

void TOstrumTS3::ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order)
{
    TCommand command("channelmove");
    command.Param("cid", cid).Param("cpid", cpid);
    // An order of 0 or below is left out of the command instead of being sent, so a caller passes
    // 0 to give no position.
    if (order > 0)
        command.Param("order", order);
    Execute(command);
}

void TOstrumTS3::ChannelCreate(const std::string& name)
{
    std::int64_t cid = 0;
    // The vector types are spelled out because bare braces would fit the string overload as well.
    // The new channel's id goes into a local and is dropped.
    ChannelCreate(name, std::vector<std::string> {}, std::vector<std::string> {}, cid);
}

void TOstrumTS3::ChannelCreate(const std::string& name, const std::string& key, const std::string& value, std::int64_t& cid)
{
    ChannelCreate(name, std::vector<std::string> {key}, std::vector<std::string> {value}, cid);
}

void TOstrumTS3::ChannelCreate(const std::string& name, const std::vector<std::string>& keys,
                               const std::vector<std::string>& values, std::int64_t& cid)
{
    // The name goes first, then the pairs from keys and values, where keys[i] belongs to
    // values[i]. The id is read only once Execute has returned.
    const auto reply = Execute(TCommand("channelcreate").Param("channel_name", name).Params(keys, values));
    reply.Get("cid", cid);
}

void TOstrumTS3::ChannelDelete(std::int64_t cid, bool force)
{
    // Unlike the options of ChannelList, force is a parameter and is passed whether it is true or
    // false.
    Execute(TCommand("channeldelete").Param("cid", cid).Param("force", force));
}

void TOstrumTS3::ChannelEdit(std::int64_t cid, const std::string& key, const std::string& value)
{
    // The cid must come before the edited property, so it is already part of the text that the
    // helper receives.
    SendSimpleCommand("channeledit" + FormatParam("cid", std::to_string(cid)), key, value);
}

void TOstrumTS3::ChannelEdit(std::int64_t cid, const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    SendCommandWithParams("channeledit" + FormatParam("cid", std::to_string(cid)), keys, values);
}

} // namespace OstrumTS3
