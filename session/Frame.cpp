#include "session/Frame.h"

#include "session/Codec.h"
#include "session/Errors.h"
#include "session/FastPaths.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace OstrumTS3 {

void CheckKey(std::string_view key)
{
    if (key.empty())
        throw std::invalid_argument("A command key must not be empty");
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || ch == '=' || ch == '|')
            throw std::invalid_argument("A command key must not hold blanks, '=', '|' or control characters: " + Escape(key));
    }
}

bool HoldsLineBreak(std::string_view text) noexcept
{
    // Two vector scans: find_first_of with a set calls memchr once per byte of the text, some
    // two hundred times slower on the long lines of a snapshot or a permission list.
    return !text.empty()
        && (std::memchr(text.data(), '\n', text.size()) != nullptr || std::memchr(text.data(), '\r', text.size()) != nullptr);
}

std::string FormatParam(std::string_view key, std::string_view value)
{
    CheckKey(key);
    std::string out;
    out.reserve(key.size() + value.size() + 2);
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    EscapeTo(value, out);
    return out;
}

TCommand::TCommand(std::string_view word)
    : FLine(word)
    , FWord(word)
{
}

TCommand& TCommand::Param(std::string_view key, std::string_view value)
{
    std::string pair = FormatParam(key, value);
    if (FAtItemStart) {
        FLine.append(pair, 1); // the first pair of an item follows its "|" directly
        FAtItemStart = false;
    } else {
        FLine.append(pair);
    }
    return *this;
}

TCommand& TCommand::Params(const std::vector<std::string>& keys, const std::vector<std::string>& values)
{
    if (values.size() < keys.size())
        throw std::invalid_argument("Fewer values than keys for " + FWord);
    for (std::size_t i = 0; i < keys.size(); ++i)
        Param(keys[i], values[i]);
    return *this;
}

TCommand& TCommand::Option(std::string_view name, bool on)
{
    if (on) {
        FLine.append(" -");
        FLine.append(name);
    }
    return *this;
}

TCommand& TCommand::Items()
{
    FLine.push_back(' ');
    FInItems = true;
    FFirstItem = true;
    return *this;
}

TCommand& TCommand::Item()
{
    if (!FInItems)
        Items();
    if (!FFirstItem)
        FLine.push_back('|');
    FFirstItem = false;
    FAtItemStart = true;
    return *this;
}

namespace {
// Calls take(item) for each "|"-joined item of text: none for an empty text, and a trailing "|"
// adds no empty item.
template <class TTake> void ForEachItem(std::string_view text, TTake&& take)
{
    if (text.empty())
        return;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            if (start < text.size())
                take(text.substr(start));
            return;
        }
        take(text.substr(start, bar - start));
        start = bar + 1;
    }
}
} // namespace

std::vector<std::string_view> SplitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    ForEachItem(text, [&items](std::string_view item) { items.push_back(item); });
    return items;
}

namespace {
// Whether the bytes at text are those of key (both readable for key.size() bytes).
bool SameBytes(const char* text, std::string_view key)
{
    const std::size_t n = key.size();
    if (n < 8)
        return std::equal(key.begin(), key.end(), text);
    // Eight bytes at a time, the last word overlapping the one before: keys are short.
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    for (std::size_t k = 0; k + 8 < n; k += 8) {
        if (word(text + k) != word(key.data() + k))
            return false;
    }
    return word(text + n - 8) == word(key.data() + n - 8);
}

// Calls field(id, equals, end) for every token of the item text[begin, stop) that holds an
// "=", in order: id names its key in keys, and its value runs from equals + 1 to end.
// A token is the text between blanks; its key ends at its first "=". The key a token had in
// the item read before is tried first: when the bytes there are that key and an "=", the key
// is known without searching for it.
template <class TField>
void ForEachField(std::string_view text, std::size_t begin, std::size_t stop, Detail::TKeyTable& keys, TField&& field)
{
    constexpr std::uint32_t kNoKey = Detail::TKeyTable::kNoKey;
    const char* const data = text.data();
    const auto* guesses = keys.keyOfToken.data(); // read again when a key is added
    std::size_t guessCount = keys.keyOfToken.size();
    std::size_t token = 0;
    for (std::size_t start = begin; start < stop; ++token) {
        std::size_t equals = std::string_view::npos;
        std::uint32_t id = kNoKey;
        if (token < guessCount) {
            const auto& [key, guess] = guesses[token];
            if (guess != kNoKey && start + key.size() < stop && data[start + key.size()] == '=' && SameBytes(data + start, key)) {
                equals = start + key.size();
                id = guess;
            }
        }
        if (id == kNoKey) {
            const std::size_t found = FindStop<true>(data, start, stop);
            if (found == stop || data[found] == ' ') { // no "=": no field
                start = found + 1;
                continue;
            }
            equals = found;
            const std::string_view key = text.substr(start, equals - start);
            id = keys.Learn(key, token);
            guesses = keys.keyOfToken.data();
            guessCount = keys.keyOfToken.size();
        }
        const std::size_t end = FindStop<false>(data, equals + 1, stop);
        field(id, equals, end);
        start = end + 1;
    }
}

Detail::TSlot MakeSlot(std::size_t equals, std::size_t end, std::size_t stop)
{
    Detail::TSlot slot;
    slot.offset = static_cast<std::uint32_t>(equals + 1);
    slot.length = static_cast<std::uint32_t>(end - equals - 1);
    slot.state = end == stop ? 2 : 1;
    return slot;
}

TLookupValue ToLookup(const Detail::TSlot& slot, std::string_view text)
{
    TLookupValue v;
    v.found = slot.state != 0;
    v.atEnd = slot.state == 2;
    if (v.found)
        v.raw = text.substr(slot.offset, slot.length);
    return v;
}

// The conversions a list needs most, inlined where columns are filled.

// The unescaped value of a slot: the raw bytes themselves when they hold no backslash (most
// list values), else scratch with the escapes read. Empty for a missing key.
inline std::string_view ReadStringView(std::string_view text, const Detail::TSlot& slot, std::string& scratch)
{
    if (slot.state == 0)
        return {};
    const std::string_view raw = text.substr(slot.offset, slot.length);
#if defined(__SSE2__)
    // A value is looked at in blocks of sixteen bytes where the text goes on after it (the
    // bytes past the value count for nothing), and its escapes are read from where the
    // blocks found them.
    if (const std::size_t blocks = (raw.size() + 15) / 16; blocks <= 4 && slot.offset + blocks * 16 <= text.size()) {
        const __m128i backslash = _mm_set1_epi8('\\');
        std::uint64_t found = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + b * 16));
            found |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash))))
                << (b * 16);
        }
        const std::uint64_t within = raw.size() == 64 ? ~std::uint64_t {0} : (std::uint64_t {1} << raw.size()) - 1;
        if ((found & within) == 0)
            return raw;
        UnescapeMarkedTo(raw, found & within, scratch);
        return scratch;
    }
#endif
    if (raw.find('\\') == std::string_view::npos)
        return raw;
    scratch.clear();
    UnescapeTo(raw, scratch);
    return scratch;
}

inline void ReadString(std::string_view text, const Detail::TSlot& slot, std::string& out)
{
    // Escaped values are unescaped into out itself; plain ones are copied.
    if (const std::string_view value = ReadStringView(text, slot, out); value.data() != out.data())
        out.assign(value);
}

inline void ReadInt64(std::string_view text, const Detail::TSlot& slot, std::int64_t& out)
{
    const bool plain = slot.state != 0
        && (slot.offset + 16 <= text.size() ? ReadDigitsWide(text.data() + slot.offset, slot.length, out)
                                            : ReadPlainInt64(text.substr(slot.offset, slot.length), out));
    if (!plain)
        out = ConvertInt64(ToLookup(slot, text));
}

inline void ReadFlag(std::string_view text, const Detail::TSlot& slot, bool& out)
{
    if (slot.state != 0 && slot.length == 1) // flags are one digit: only "1" is true
        out = text[slot.offset] == '1';
    else
        out = ConvertInt64(ToLookup(slot, text)) == 1;
}
} // namespace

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

// Inlined into each Read: a command reads a dozen values or so, and a call for the slot and
// another for its conversion cost a fifth of the reading.
[[gnu::always_inline]] inline bool TRecordCursor::Next(std::string_view text, std::string_view key, Detail::TSlot& slot)
{
    if (FOff)
        return false;
    const char* const data = text.data();
    const std::size_t stop = text.size();
    for (std::size_t start = FStart; start < stop;) {
        const std::size_t equals = FindStop<true>(data, start, stop);
        if (equals == stop || data[equals] == ' ') { // no "=": no field
            start = equals + 1;
            continue;
        }
        if (equals - start != key.size() || !SameBytes(data + start, key) || FTaken == kMostTaken
            || ((FLengths >> (key.size() % 64) & 1) != 0 && WasTaken(text, key))) {
            FOff = true;
            return false;
        }
        const std::size_t end = FindStop<false>(data, equals + 1, stop);
        slot = MakeSlot(equals, end, stop);
        FKeyAt[FTaken] = static_cast<std::uint32_t>(start);
        FKeyLength[FTaken] = static_cast<std::uint32_t>(key.size());
        FLengths |= std::uint64_t {1} << (key.size() % 64);
        ++FTaken;
        FStart = end + 1;
        return true;
    }
    FStart = stop;
    // The same test as in the loop, written out: a shared helper made GCC emit about 120 more
    // instructions a whoami.
    if ((FLengths >> (key.size() % 64) & 1) != 0 && WasTaken(text, key)) {
        FOff = true;
        return false;
    }
    slot = {};
    return true;
}

bool TRecordCursor::WasTaken(std::string_view text, std::string_view key) const
{
    for (std::uint32_t t = 0; t < FTaken; ++t) {
        if (FKeyLength[t] == key.size() && SameBytes(text.data() + FKeyAt[t], key))
            return true;
    }
    return false;
}

template <class T> bool TRecordCursor::Read(std::string_view text, std::string_view key, T& out)
{
    Detail::TSlot slot;
    if (!Next(text, key, slot))
        return false;
    if constexpr (std::is_same_v<T, std::string>)
        ReadString(text, slot, out);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        ReadInt64(text, slot, out);
    else if constexpr (std::is_same_v<T, bool>)
        ReadFlag(text, slot, out);
    else
        Detail::ConvertSlot(text, slot, text, key, out);
    return true;
}
template bool TRecordCursor::Read(std::string_view, std::string_view, std::string&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::int64_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::int32_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::uint64_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::uint8_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, double&);
template bool TRecordCursor::Read(std::string_view, std::string_view, bool&);

// Here, next to the conversions, so that they are inlined: a list has hundreds of thousands of values.
template <class T>
void TColumnSet::FillOne(void* column, std::string_view key, std::string_view text, const Detail::TSlot& slot,
                         std::string_view item)
{
    auto& values = *static_cast<std::vector<T>*>(column);
    if constexpr (std::is_same_v<T, bool>) {
        bool value = false;
        ReadFlag(text, slot, value);
        values.push_back(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        ReadString(text, slot, values.emplace_back());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        ReadInt64(text, slot, values.emplace_back());
    } else {
        Detail::ConvertSlot(text, slot, item, key, values.emplace_back());
    }
}
template void TColumnSet::FillOne<std::string>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);
template void TColumnSet::FillOne<std::int64_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<std::int32_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<std::uint64_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                 std::string_view);
template void TColumnSet::FillOne<std::uint8_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<double>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);
template void TColumnSet::FillOne<bool>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);

// Reads a run of items into one set of columns (the caller's, or a part's own), in one pass:
// each item is split off, its fields are spread into a row by key id (the first token of a
// key counts), every column reads its value from the row, and the row is cleared again.
class TColumnSet::TPartReader
{
public:
    explicit TPartReader(const TColumnSet& set)
        : FSet(set)
        , FFailed(set.FConversions.size())
    {
        for (std::size_t e = 0; e < set.FEntries.size(); ++e) {
            const TEntry& entry = set.FEntries[e];
            // The columns of the three types a list has most are filled by direct (inlined)
            // calls, the others through their entry's pointer.
            auto& group = entry.fill == &FillOne<std::string> ? FTexts
                : entry.fill == &FillOne<std::int64_t>        ? FNumbers
                : entry.fill == &FillOne<bool>                ? FFlags
                                                              : FOthers;
            group.push_back({&entry, e, FKeys.Add(entry.key)});
        }
        for (const TConversion& conversion : set.FConversions)
            FConversionIds.push_back(FKeys.Add(conversion.key));
        FRow.resize(FKeys.Count());
    }

    // The items of text [begin, end) into columns: one per entry, then one per conversion.
    void Read(std::size_t begin, std::size_t end, void* const* columns)
    {
        const std::string_view text = FSet.FText;
        const std::size_t entryCount = FSet.FEntries.size();
        ForEachItem(text.substr(begin, end - begin), [&](std::string_view item) {
            ++FItems;
            const auto first = static_cast<std::size_t>(item.data() - text.data());
            const std::size_t stop = first + item.size();
            ForEachField(text, first, stop, FKeys, [&](std::uint32_t id, std::size_t equals, std::size_t valueEnd) {
                if (id >= FRow.size())
                    FRow.resize(id + 1);
                if (FRow[id].state != 0)
                    return; // the first token of a key counts
                FRow[id] = MakeSlot(equals, valueEnd, stop);
                FFilled.push_back(id);
            });
            for (const TPlaced& placed : FTexts)
                FillOne<std::string>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FNumbers)
                FillOne<std::int64_t>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FFlags)
                FillOne<bool>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FOthers)
                placed.entry->fill(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (std::size_t c = 0; c < FConversionIds.size(); ++c) {
                const TConversion& conversion = FSet.FConversions[c];
                void* const column = columns[entryCount + c];
                if (!FFailed[c]) {
                    const std::string_view value = ReadStringView(text, FRow[FConversionIds[c]], FScratch);
                    try {
                        conversion.convert(column, value, false);
                        continue;
                    } catch (...) {
                        FFailed[c] = true;
                        if (!FFailure)
                            FFailure = std::current_exception();
                    }
                }
                conversion.convert(column, {}, true);
            }
            for (const std::uint32_t id : FFilled)
                FRow[id] = {};
            FFilled.clear();
        });
    }

    std::size_t Items() const noexcept { return FItems; }
    bool Failed(std::size_t conversion) const { return FFailed[conversion]; }
    // The first failure of a conversion in these items (item by item, conversion by conversion).
    const std::exception_ptr& Failure() const noexcept { return FFailure; }

private:
    struct TPlaced
    {
        const TEntry* entry;
        std::size_t index; // of the entry, and of its column
        std::uint32_t id;  // of its key
    };
    const TColumnSet& FSet;
    Detail::TKeyTable FKeys;
    std::vector<TPlaced> FTexts;
    std::vector<TPlaced> FNumbers;
    std::vector<TPlaced> FFlags;
    std::vector<TPlaced> FOthers;
    std::vector<std::uint32_t> FConversionIds;
    std::vector<Detail::TSlot> FRow;
    std::vector<std::uint32_t> FFilled; // the ids set in FRow
    std::string FScratch;
    std::vector<bool> FFailed; // per conversion
    std::exception_ptr FFailure;
    std::size_t FItems = 0;
};

namespace {
// The work on a text read by two threads. The calling thread reads parts from the front into
// the caller's columns, the helper from the back into columns of their own; where they meet,
// both turn to the columns, each of which is given the values of the helper's parts in order.
// The queue is shared with the helper thread, which may start only after Fill is done: it then
// finds nothing left to take and touches nothing else.
struct TTaskQueue
{
    std::function<bool(std::size_t part, bool front)> read; // false: it failed, stop reading
    std::function<void(std::size_t column)> merge;
    std::mutex mutex;
    std::condition_variable progress;
    // Under mutex:
    std::size_t front = 0; // parts [front, back) are not taken yet
    std::size_t back = 0;
    std::size_t reading = 0;    // parts being read
    bool stopped = false;       // a part failed: nothing more is read or merged
    std::size_t nextColumn = 0; // columns [nextColumn, columns) are not taken yet
    std::size_t columns = 0;
    std::size_t merging = 0; // columns being merged

    // fromFront: the calling thread.
    void Work(bool fromFront)
    {
        std::unique_lock lock(mutex);
        while (!stopped && front < back) {
            const std::size_t part = fromFront ? front++ : --back;
            ++reading;
            lock.unlock();
            const bool done = read(part, fromFront);
            lock.lock();
            --reading;
            stopped = stopped || !done;
            progress.notify_all();
        }
        progress.wait(lock, [&] { return reading == 0; }); // a column needs every part
        while (!stopped && nextColumn < columns) {
            const std::size_t column = nextColumn++;
            ++merging;
            lock.unlock();
            merge(column);
            lock.lock();
            --merging;
            progress.notify_all();
        }
    }
    // Returns when no thread works on the text any more.
    void WaitDone()
    {
        std::unique_lock lock(mutex);
        progress.wait(lock,
                      [&] { return reading == 0 && merging == 0 && (stopped || (front == back && nextColumn == columns)); });
    }
};
} // namespace

void TColumnSet::Fill() const
{
    // The items of a list are mostly about as long as its first few: room is made for as many
    // as their length promises and an eighth more, so that the columns seldom grow (and move
    // every value) once more near the end. A short list is counted.
    std::size_t sampled = 0;
    std::size_t sampleEnd = 0;
    for (; sampled < kSampledItems && sampleEnd < FText.size(); ++sampled) {
        const std::size_t bar = FText.find('|', sampleEnd);
        sampleEnd = bar == std::string_view::npos ? FText.size() : bar + 1;
    }
    const std::size_t expected = sampleEnd == FText.size() ? sampled
        : sampleEnd >= kUsualItem * sampled                ? FText.size() * sampled / sampleEnd * 9 / 8 + 1
                                                           : 0;
    std::vector<void*> columns;
    std::vector<const TColumnOps*> ops;
    for (const TEntry& entry : FEntries) {
        columns.push_back(entry.column);
        ops.push_back(entry.ops);
    }
    for (const TConversion& conversion : FConversions) {
        columns.push_back(conversion.column);
        ops.push_back(conversion.ops);
    }
    for (std::size_t k = 0; k < columns.size(); ++k)
        ops[k]->reserve(columns[k], expected);

    // Parts start right after a "|", so that each holds whole items and, read one after the
    // other, they give the items of the whole text.
    std::vector<std::size_t> starts {0};
    if (FText.size() >= 2 * FPartBytes) {
        for (std::size_t from = FPartBytes; from < FText.size();) {
            const std::size_t bar = FText.find('|', from);
            if (bar == std::string_view::npos || bar + 1 >= FText.size())
                break;
            starts.push_back(bar + 1);
            from = bar + 1 + FPartBytes;
        }
    }
    starts.push_back(FText.size());
    const std::size_t partCount = starts.size() - 1;
    TPartReader front(*this); // reads the parts of the calling thread, one after the other
    if (partCount == 1) {
        front.Read(0, FText.size(), columns.data());
        if (front.Failure())
            std::rethrow_exception(front.Failure());
        return;
    }

    struct TPart
    {
        std::optional<TPartReader> reader;
        std::vector<void*> columns;
    };
    std::vector<TPart> parts(partCount); // the helper's
    // The helper's columns go with Fill, however it ends.
    struct TFreeColumns
    {
        std::vector<TPart>& parts;
        const std::vector<const TColumnOps*>& ops;
        ~TFreeColumns()
        {
            for (TPart& part : parts) {
                for (std::size_t k = 0; k < part.columns.size(); ++k)
                    ops[k]->destroy(part.columns[k]);
            }
        }
    } freeColumns {parts, ops};

    // What went wrong other than a conversion, by part in the order of the text, then by column.
    std::vector<std::exception_ptr> errors(partCount + columns.size());
    const auto queue = std::make_shared<TTaskQueue>();
    queue->back = partCount;
    queue->columns = columns.size();
    queue->read = [&](std::size_t p, bool fromFront) {
        try {
            if (fromFront) {
                front.Read(starts[p], starts[p + 1], columns.data());
                return true;
            }
            const std::size_t share = expected == 0 ? 0 : expected * (starts[p + 1] - starts[p]) / FText.size() + 1;
            parts[p].columns.reserve(columns.size()); // so that no column made is lost
            for (std::size_t k = 0; k < columns.size(); ++k) {
                parts[p].columns.push_back(ops[k]->make());
                ops[k]->reserve(parts[p].columns.back(), share);
            }
            parts[p].reader.emplace(*this);
            parts[p].reader->Read(starts[p], starts[p + 1], parts[p].columns.data());
            return true;
        } catch (...) {
            errors[p] = std::current_exception();
            return false;
        }
    };
    queue->merge = [&](std::size_t k) {
        const std::size_t meet = queue->front; // the helper's first part: every part is taken by now
        try {
            // A conversion that failed gives default values from that item on, in the parts after too.
            std::size_t failed = partCount;
            if (k >= FEntries.size()) {
                const std::size_t c = k - FEntries.size();
                failed = front.Failed(c) ? meet : partCount;
                for (std::size_t p = meet; p < partCount && failed == partCount; ++p) {
                    if (parts[p].reader->Failed(c))
                        failed = p + 1;
                }
            }
            for (std::size_t p = meet; p < partCount; ++p) {
                if (p >= failed)
                    ops[k]->appendDefaults(columns[k], parts[p].reader->Items());
                else
                    ops[k]->append(columns[k], parts[p].columns[k]);
            }
        } catch (...) {
            errors[partCount + k] = std::current_exception();
        }
    };
    try {
        std::thread([queue] { queue->Work(false); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this one does all.
    }
    queue->Work(true);
    queue->WaitDone();

    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
    if (front.Failure())
        std::rethrow_exception(front.Failure());
    for (std::size_t p = queue->front; p < partCount; ++p) {
        if (parts[p].reader->Failure())
            std::rethrow_exception(parts[p].reader->Failure());
    }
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
