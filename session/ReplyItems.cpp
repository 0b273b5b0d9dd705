#include "session/ReplyItems.h"

#include "OstrumTS3/Errors.h"
#include "session/ValueReaders.h"

#include <algorithm>
#include <climits>

namespace OstrumTS3 {

std::vector<std::string_view> SplitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    ForEachItem(text, [&items](std::string_view item) { items.push_back(item); });
    return items;
}

namespace Detail {

std::size_t TKeyTable::PlaceOf(std::string_view key) const
{
    // Keys are a few dozen bytes and mostly differ in their first or last eight: those, with
    // the length, make the hash. Keys alike there only probe further.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (key.size() >= 8) { // two fixed loads, not a copy of a length known only here
        std::memcpy(&head, key.data(), 8);
        std::memcpy(&tail, key.data() + key.size() - 8, 8);
    } else {
        for (std::size_t i = 0; i < key.size(); ++i)
            head |= std::uint64_t {static_cast<unsigned char>(key[i])} << (8 * i);
    }
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ key.size()) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
    const std::size_t mask = FPlaces.size() - 1;
    for (std::size_t place = h & mask;; place = (place + 1) & mask) {
        const std::uint32_t entry = FPlaces[place];
        if (entry == 0)
            return place;
        if (const std::string_view known = FKeys[entry - 1]; known.size() == key.size() && SameBytes(known.data(), key))
            return place;
    }
}

void TKeyTable::Clear()
{
    FKeys.clear();
    keyOfToken.clear();
    std::fill(FPlaces.begin(), FPlaces.end(), 0);
    FChunks.clear();
    FChunkRoom = FChunkUsed = 0;
}

std::string_view TKeyTable::Keep(std::string_view key)
{
    if (key.empty())
        return {};
    if (key.size() > FChunkRoom - FChunkUsed) {
        constexpr std::size_t kChunkBytes = 2048; // the keys of a large record
        FChunkRoom = std::max(kChunkBytes, key.size());
        FChunks.push_back(std::make_unique_for_overwrite<char[]>(FChunkRoom));
        FChunkUsed = 0;
    }
    char* const at = FChunks.back().get() + FChunkUsed;
    std::memcpy(at, key.data(), key.size());
    FChunkUsed += key.size();
    return {at, key.size()};
}

std::uint32_t TKeyTable::Find(std::string_view key) const
{
    if (FPlaces.empty())
        return kNoKey;
    const std::uint32_t entry = FPlaces[PlaceOf(key)];
    return entry == 0 ? kNoKey : entry - 1;
}

// Kept out of the token loop, where it is seldom needed: inlined, it cost the loop registers.
[[gnu::noinline]] std::uint32_t TKeyTable::Learn(std::string_view key, std::size_t token)
{
    const std::uint32_t id = Add(key);
    if (token >= keyOfToken.size())
        keyOfToken.resize(token + 1, {std::string_view(), kNoKey}); // fillers match no key, not even ""
    keyOfToken[token] = {Key(id), id};
    return id;
}

std::uint32_t TKeyTable::Add(std::string_view key)
{
    if (FPlaces.size() < 2 * (FKeys.size() + 1)) {
        constexpr std::size_t kFirstPlaces = 128; // a record seldom has more than 64 keys
        if (FPlaces.empty()) {
            FKeys.reserve(kFirstPlaces / 2);
            keyOfToken.reserve(kFirstPlaces / 2);
        }
        FPlaces.assign(std::max(kFirstPlaces, FPlaces.size() * 2), 0);
        for (std::size_t id = 0; id < FKeys.size(); ++id)
            FPlaces[PlaceOf(FKeys[id])] = static_cast<std::uint32_t>(id + 1);
    }
    std::uint32_t& entry = FPlaces[PlaceOf(key)];
    if (entry == 0) {
        FKeys.push_back(Keep(key));
        entry = static_cast<std::uint32_t>(FKeys.size());
    }
    return entry - 1;
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, std::int32_t& out)
{
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, text)))));
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, std::uint64_t& out)
{
    out = ConvertUInt64(ToLookup(slot, text));
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, std::uint8_t& out)
{
    out = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, text))) & 0xFFu);
}

void ConvertSlot(std::string_view, const TSlot&, std::string_view item, std::string_view key, double& out)
{
    // The float lookup also stops at a longer key that begins with this one: read the item itself.
    out = GetFloat(key, item);
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, std::string& out)
{
    ReadString(text, slot, out);
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, std::int64_t& out)
{
    ReadInt64(text, slot, out);
}

void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view, std::string_view, bool& out)
{
    ReadFlag(text, slot, out);
}

} // namespace Detail

void TReplyItems::Assign(std::string_view text, bool splitItems)
{
    FText = text;
    FItems.clear();
    if (splitItems)
        ForEachItem(text, [this](std::string_view item) { FItems.push_back(item); });
    else
        FItems.push_back(text);
    FFields.clear();
    FFirstField.clear();
    if (FKeys.Count() > kKeptKeys) {
        FKeys.Clear();
        FUsualPlace.clear();
        FSeenIn.clear();
    }
    FFirstField.reserve(FItems.size() + 1);
    constexpr std::size_t kUsualKeys = 64; // room for the keys of most records at once
    FFields.reserve(kUsualKeys);
    FSeenIn.reserve(kUsualKeys);
    FUsualPlace.reserve(kUsualKeys);
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        FFirstField.push_back(static_cast<std::uint32_t>(FFields.size()));
        Index(i);
        if (i == 0) // the items of a list mostly have as many fields as the first
            FFields.reserve(FFields.size() * FItems.size());
    }
    FFirstField.push_back(static_cast<std::uint32_t>(FFields.size()));
}

void TReplyItems::Index(std::size_t item)
{
    const auto begin = static_cast<std::size_t>(FItems[item].data() - FText.data());
    const std::size_t stop = begin + FItems[item].size();
    const auto firstField = static_cast<std::uint32_t>(FFields.size());
    const std::size_t stamp = ++FStamp;
    ForEachField(FText, begin, stop, FKeys, [&](std::uint32_t id, std::size_t equals, std::size_t end) {
        if (id >= FSeenIn.size()) { // grown by more than one: every key of a record is new once
            const std::size_t size = std::max<std::size_t>({id + 1, 2 * FSeenIn.size(), FSeenIn.capacity()});
            FSeenIn.resize(size, 0);
            FUsualPlace.resize(size, 0);
        }
        if (FSeenIn[id] == stamp)
            return; // the first token of a key counts
        FSeenIn[id] = stamp;
        FUsualPlace[id] = static_cast<std::uint32_t>(FFields.size()) - firstField;
        FFields.push_back({id, MakeSlot(equals, end, stop)});
    });
}

std::uint32_t TReplyItems::FieldOf(std::size_t item, std::uint32_t id) const
{
    const std::uint32_t first = FFirstField[item];
    const std::uint32_t last = FFirstField[item + 1];
    if (id == Detail::TKeyTable::kNoKey)
        return last;
    if (const std::uint32_t usual = first + FUsualPlace[id]; usual < last && FFields[usual].key == id)
        return usual;
    std::uint32_t k = first;
    while (k < last && FFields[k].key != id)
        ++k;
    return k;
}

TReplyItems::TSlot TReplyItems::Slot(std::size_t item, std::uint32_t id) const
{
    const std::uint32_t k = FieldOf(item, id);
    return k < FFirstField[item + 1] ? FFields[k].slot : TSlot {};
}

TReplyItems::TSlot TReplyItems::Find(std::size_t item, std::string_view key) const { return Slot(item, FKeys.Find(key)); }

TReplyItems::TSlot TReplyItems::FindInOrder(std::size_t item, std::string_view key, std::uint32_t& next) const
{
    // An item holds each key once among its fields, so the field whose key has these bytes
    // is the one Find gives.
    const std::uint32_t first = FFirstField[item];
    const std::uint32_t last = FFirstField[item + 1];
    if (const std::uint32_t at = first + next; at < last) {
        const std::string_view known = FKeys.Key(FFields[at].key);
        if (known.size() == key.size() && SameBytes(key.data(), known)) {
            ++next;
            return FFields[at].slot;
        }
    }
    const std::uint32_t k = FieldOf(item, FKeys.Find(key));
    if (k == last)
        return {};
    next = k - first + 1;
    return FFields[k].slot;
}

std::vector<std::int64_t> ParseIdList(std::string_view key, std::string_view text)
{
    std::vector<std::int64_t> ids;
    if (text.empty())
        return ids;
    // A client list has one of these per client: the parts are found and read inline, a
    // library call per part would cost more than its few digits.
    ids.reserve(1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',')
            continue;
        const std::string_view part = text.substr(start, i - start);
        std::int64_t value = 0;
        if (!(ReadPlainInt64(part, value) || TryParseInt64(part, value)) || value < INT32_MIN || value > INT32_MAX)
            throw TConvertError("Der Wert \"" + std::string(part) + "\" von " + std::string(key)
                                + " ist keine gültige Ganzzahl.");
        ids.push_back(value);
        start = i + 1;
    }
    return ids;
}

std::string FirstCharacters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(text.substr(0, i));
}

} // namespace OstrumTS3
