// Reading notifications into typed events, with the reply machinery: the items of the line, the
// fields of each item, the key tables of the records and the value readers.
#include "OstrumTS3/Events.h"

#include "OstrumTS3/Errors.h"
#include "commands/RecordFields.h"
#include "session/ValueReaders.h"

#include <algorithm>
#include <array>

namespace OstrumTS3 {

namespace {

// The fields of one item, in the order sent, each key once (the first token counts, as in the
// lookups); the keys are the key table's copies.
struct TItemField
{
    std::string_view key;
    Detail::TSlot slot;
};
using TItemFields = std::vector<TItemField>;

void ReadItemFields(std::string_view text, std::string_view item, Detail::TKeyTable& keys, TItemFields& fields)
{
    const auto begin = static_cast<std::size_t>(item.data() - text.data());
    const std::size_t stop = begin + item.size();
    ForEachField(text, begin, stop, keys, [&](std::uint32_t id, std::size_t equals, std::size_t end) {
        const std::string_view key = keys.Key(id);
        if (std::none_of(fields.begin(), fields.end(), [key](const TItemField& f) { return f.key == key; }))
            fields.push_back({key, MakeSlot(equals, end, stop)});
    });
}

// The keys of the first item under those of this one: the keys a line shares (ctid, reasonid,
// the invoker) are sent once, with the first client.
void MergeShared(const TItemFields& first, const TItemFields& own, TItemFields& merged)
{
    merged = first;
    for (const TItemField& field : own) {
        const auto known = std::find_if(merged.begin(), merged.end(), [&](const TItemField& f) { return f.key == field.key; });
        if (known != merged.end())
            known->slot = field.slot;
        else
            merged.push_back(field);
    }
}

std::int64_t StrictInt64(std::string_view text, const Detail::TSlot& slot, std::string_view key)
{
    // A notification field that is not a number is not guessed at (the lookups would give 0
    // or -3): the event would carry a wrong client or channel.
    const std::string_view raw = text.substr(slot.offset, slot.length);
    std::int64_t value = 0;
    if (!TryParseInt64(raw, value))
        throw TConvertError("Der Wert \"" + Unescape(raw) + "\" von " + std::string(key) + " ist keine gültige Ganzzahl.");
    return value;
}

// Converts one field into the member the table names for it.
template <class TRecord>
void ReadMember(const TFieldKey<TRecord>& entry, std::string_view text, const Detail::TSlot& slot, TRecord& record)
{
    std::visit(
        [&](auto member) {
            using TMember = decltype(member);
            if constexpr (std::is_same_v<TMember, TTextRule<TRecord>>) {
                std::string value;
                ReadString(text, slot, value);
                member(record, value);
            } else {
                using T = typename Detail::TMemberType<TMember>::type;
                if constexpr (std::is_same_v<T, std::int64_t>) {
                    record.*member = StrictInt64(text, slot, entry.key);
                } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                    std::string value;
                    ReadString(text, slot, value);
                    record.*member = ParseIdList(entry.key, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    ReadString(text, slot, record.*member);
                } else if constexpr (std::is_same_v<T, bool>) {
                    ReadFlag(text, slot, record.*member);
                } else {
                    Detail::ConvertSlot(text, slot, text.substr(slot.offset, slot.length), entry.key, record.*member);
                }
            }
        },
        entry.member);
}

template <class TRecord, std::size_t N>
bool ReadKnown(const TFieldKey<TRecord> (&table)[N], const TItemField& field, std::string_view text, TRecord& record)
{
    for (const auto& entry : table) {
        if (entry.key == field.key) {
            ReadMember(entry, text, field.slot, record);
            return true;
        }
    }
    return false;
}

void AddProperty(TProperties& properties, std::string_view text, const TItemField& field)
{
    std::string value;
    ReadString(text, field.slot, value);
    properties.emplace_back(std::string(field.key), std::move(value));
}

constexpr TFieldKey<TInvoker> kInvokerFields[] = {
    {"invokerid", &TInvoker::invokerid},
    {"invokername", &TInvoker::invokername},
    {"invokeruid", &TInvoker::invokeruid},
};

using E = TClientEnterViewEvent;
constexpr TFieldKey<E> kEnterViewFields[] = {
    {"cfid", &E::cfid},
    {"ctid", &E::ctid},
    {"reasonid", &E::reasonid},
    {"clid", &E::clid},
    {"client_unique_identifier", &E::client_unique_identifier},
    {"client_nickname", &E::client_nickname},
    {"client_database_id", &E::client_database_id},
    {"client_type", &E::client_type},
    {"client_country", &E::client_country},
    {"client_servergroups", &E::client_servergroups},
    {"client_channel_group_id", &E::client_channel_group_id},
    {"client_away", &E::client_away},
    {"client_away_message", &E::client_away_message},
    {"client_input_muted", &E::client_input_muted},
    {"client_output_muted", &E::client_output_muted},
    {"client_is_recording", &E::client_is_recording},
    {"client_talk_power", &E::client_talk_power},
    {"client_description", &E::client_description},
};

using L = TClientLeftViewEvent;
constexpr TFieldKey<L> kLeftViewFields[] = {
    {"cfid", &L::cfid},           {"ctid", &L::ctid},       {"reasonid", &L::reasonid},
    {"reasonmsg", &L::reasonmsg}, {"bantime", &L::bantime}, {"clid", &L::clid},
};

using M = TClientMovedEvent;
constexpr TFieldKey<M> kMovedFields[] = {
    {"cfid", &M::cfid},
    {"ctid", &M::ctid},
    {"reasonid", &M::reasonid},
    {"clid", &M::clid},
};

using TM = TTextMessageEvent;
constexpr TFieldKey<TM> kTextMessageFields[] = {
    {"targetmode",
     +[](TM& e, std::string_view text) {
         std::int64_t mode = 0;
         if (!TryParseInt64(text, mode))
             throw TConvertError("Der Wert \"" + std::string(text) + "\" von targetmode ist keine gültige Ganzzahl.");
         e.targetmode = static_cast<TTextTargetMode>(mode);
     }},
    {"msg", &TM::msg},
    {"target", &TM::target},
};

constexpr TFieldKey<TServerEditedEvent> kServerEditedFields[] = {
    {"reasonid", &TServerEditedEvent::reasonid},
};

using CC = TChannelCreatedEvent;
constexpr TFieldKey<CC> kChannelCreatedFields[] = {
    {"cid", &CC::cid},
    {"cpid", &CC::cpid},
    {"channel_name", &CC::channel_name},
    {"channel_order", &CC::channel_order},
};

constexpr TFieldKey<TChannelEditedEvent> kChannelEditedFields[] = {
    {"cid", &TChannelEditedEvent::cid},
    {"reasonid", &TChannelEditedEvent::reasonid},
};

constexpr TFieldKey<TChannelDeletedEvent> kChannelDeletedFields[] = {
    {"cid", &TChannelDeletedEvent::cid},
};

using CM = TChannelMovedEvent;
constexpr TFieldKey<CM> kChannelMovedFields[] = {
    {"cid", &CM::cid},
    {"cpid", &CM::cpid},
    {"order", &CM::order},
    {"reasonid", &CM::reasonid},
};

constexpr TFieldKey<TChannelDescriptionChangedEvent> kDescriptionChangedFields[] = {
    {"cid", &TChannelDescriptionChangedEvent::cid},
};

constexpr TFieldKey<TChannelPasswordChangedEvent> kPasswordChangedFields[] = {
    {"cid", &TChannelPasswordChangedEvent::cid},
};

using TU = TTokenUsedEvent;
constexpr TFieldKey<TU> kTokenUsedFields[] = {
    {"clid", &TU::clid},
    {"cldbid", &TU::cldbid},
    {"cluid", &TU::cluid},
    {"token", &TU::token},
    {"tokencustomset", &TU::tokencustomset},
    {"token1", &TU::token1},
    {"token2", &TU::token2},
};

template <class TRecord> struct THasProperties : std::false_type
{
};
template <class TRecord>
requires requires(TRecord r) { r.properties; }
struct THasProperties<TRecord> : std::true_type
{
};

// One event from the fields of one item: the table's keys into their members, the invoker's
// into the invoker, and, for the events that keep them, every other key into properties.
template <class TRecord, std::size_t N>
TRecord ReadRecord(const TFieldKey<TRecord> (&table)[N], const TItemFields& fields, std::string_view text)
{
    TRecord record;
    for (const TItemField& field : fields) {
        if (ReadKnown(table, field, text, record))
            continue;
        if constexpr (std::is_base_of_v<TInvoker, TRecord>) {
            if (ReadKnown(kInvokerFields, field, text, static_cast<TInvoker&>(record)))
                continue;
        }
        if constexpr (THasProperties<TRecord>::value)
            AddProperty(record.properties, text, field);
    }
    return record;
}

using TReader = void (*)(const TItemFields& fields, std::string_view text, std::vector<TEvent>& events);

template <const auto& table> void ReadInto(const TItemFields& fields, std::string_view text, std::vector<TEvent>& events)
{
    events.emplace_back(ReadRecord(table, fields, text));
}

struct TKnownEvent
{
    std::string_view word;
    TReader read;
};

constexpr std::array kKnownEvents = {
    TKnownEvent {"notifycliententerview", &ReadInto<kEnterViewFields>},
    TKnownEvent {"notifyclientleftview", &ReadInto<kLeftViewFields>},
    TKnownEvent {"notifyclientmoved", &ReadInto<kMovedFields>},
    TKnownEvent {"notifytextmessage", &ReadInto<kTextMessageFields>},
    TKnownEvent {"notifyserveredited", &ReadInto<kServerEditedFields>},
    TKnownEvent {"notifychannelcreated", &ReadInto<kChannelCreatedFields>},
    TKnownEvent {"notifychanneledited", &ReadInto<kChannelEditedFields>},
    TKnownEvent {"notifychanneldeleted", &ReadInto<kChannelDeletedFields>},
    TKnownEvent {"notifychannelmoved", &ReadInto<kChannelMovedFields>},
    TKnownEvent {"notifychanneldescriptionchanged", &ReadInto<kDescriptionChangedFields>},
    TKnownEvent {"notifychannelpasswordchanged", &ReadInto<kPasswordChangedFields>},
    TKnownEvent {"notifytokenused", &ReadInto<kTokenUsedFields>},
};

} // namespace

void ReadEvents(std::string_view event, std::string_view params, std::vector<TEvent>& events)
{
    // The session hands a line without a blank over as an empty word and the line as params.
    if (event.empty() && params.find_first_of(" =") == std::string_view::npos)
        std::swap(event, params);
    const auto known
        = std::find_if(kKnownEvents.begin(), kKnownEvents.end(), [event](const TKnownEvent& k) { return k.word == event; });
    Detail::TKeyTable keys;
    std::vector<TItemFields> items;
    ForEachItem(params, [&](std::string_view item) {
        items.emplace_back();
        ReadItemFields(params, item, keys, items.back());
    });
    if (items.empty())
        items.emplace_back(); // a line with the word alone is one event with defaults
    std::vector<TEvent> read;
    read.reserve(items.size());
    if (known == kKnownEvents.end()) {
        // Without a type it is not known which keys the items share: each keeps its own.
        for (const TItemFields& fields : items) {
            TUnknownEvent unknown {std::string(event), {}};
            for (const TItemField& field : fields)
                AddProperty(unknown.properties, params, field);
            read.emplace_back(std::move(unknown));
        }
    } else {
        known->read(items.front(), params, read);
        TItemFields merged;
        for (std::size_t i = 1; i < items.size(); ++i) {
            MergeShared(items.front(), items[i], merged);
            known->read(merged, params, read);
        }
    }
    // Appended only once the whole line was read: a value that did not convert adds nothing.
    std::move(read.begin(), read.end(), std::back_inserter(events));
}

} // namespace OstrumTS3
