#include "session/Frame.h"

#include "session/Codec.h"
#include "session/Errors.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <exception>
#include <stdexcept>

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

std::string FormatParam(std::string_view key, std::string_view value)
{
    CheckKey(key);
    std::string out;
    out.reserve(key.size() + value.size() + 2);
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    out.append(Escape(value));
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

std::vector<std::string_view> SplitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    if (text.empty())
        return items;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            if (start < text.size())
                items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return items;
}

TReplyItems::TReplyItems(std::string_view text, bool splitItems)
    : FText(text)
{
    if (splitItems)
        FItems = SplitItems(text);
    else
        FItems.push_back(text);
    FFirstField.reserve(FItems.size() + 1);
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        FFirstField.push_back(static_cast<std::uint32_t>(FFields.size()));
        Index(i);
        if (i == 0) // the items of a list mostly have as many fields as the first
            FFields.reserve(FFields.size() * FItems.size());
    }
    FFirstField.push_back(static_cast<std::uint32_t>(FFields.size()));
    FSeenIn = {};
}

namespace {
// The first blank at or after from (or, with equalsToo, the first blank or "="), else size.
// Sixteen bytes are looked at together: a large list has hundreds of thousands of short
// tokens, and a search call per token costs more than the bytes it looks at.
template <bool equalsToo> std::size_t FindStop(const char* data, std::size_t from, std::size_t size)
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i equals = _mm_set1_epi8('=');
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i hits = _mm_cmpeq_epi8(block, blank);
        if constexpr (equalsToo)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, equals));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == ' ' || (equalsToo && data[i] == '='))
            return i;
    }
    return size;
}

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
} // namespace

void TReplyItems::Index(std::size_t item)
{
    // A token is the text between blanks; its key ends at its first "=", and a token without
    // one has no field. The key a token had in the previous item is tried first: when the
    // item's bytes there are that key and an "=", the key is known without searching for it.
    const std::string_view text = FItems[item];
    const char* const data = text.data();
    const std::size_t size = text.size();
    const auto base = static_cast<std::uint32_t>(data - FText.data());
    const auto firstField = static_cast<std::uint32_t>(FFields.size());
    std::size_t token = 0;
    for (std::size_t start = 0; start < size; ++token) {
        std::size_t equals = std::string_view::npos;
        std::uint32_t id = kNoKey;
        if (token < FKeyOfToken.size()) {
            const auto& [key, guess] = FKeyOfToken[token];
            if (guess != kNoKey && start + key.size() < size && data[start + key.size()] == '='
                && SameBytes(data + start, key)) {
                equals = start + key.size();
                id = guess;
            }
        }
        if (id == kNoKey) {
            const std::size_t stop = FindStop<true>(data, start, size);
            if (stop == size || data[stop] == ' ') { // no "=": no field
                start = stop + 1;
                continue;
            }
            equals = stop;
            const auto [it, added]
                = FKeyIds.try_emplace(text.substr(start, equals - start), static_cast<std::uint32_t>(FKeyIds.size()));
            id = it->second;
            if (added) {
                FUsualPlace.push_back(0);
                FSeenIn.push_back(0);
            }
            if (token >= FKeyOfToken.size())
                FKeyOfToken.resize(token + 1, {std::string_view(), kNoKey}); // fillers match no key, not even ""
            FKeyOfToken[token] = {it->first, id};
        }
        const std::size_t end = FindStop<false>(data, equals + 1, size);
        if (FSeenIn[id] != item + 1) { // the first token of a key counts
            FSeenIn[id] = item + 1;
            FUsualPlace[id] = static_cast<std::uint32_t>(FFields.size()) - firstField;
            TSlot slot;
            slot.offset = base + static_cast<std::uint32_t>(equals + 1);
            slot.length = static_cast<std::uint32_t>(end - equals - 1);
            slot.state = end == size ? 2 : 1;
            FFields.push_back({id, slot});
        }
        start = end + 1;
    }
}

std::uint32_t TReplyItems::KeyId(std::string_view key) const
{
    const auto it = FKeyIds.find(key);
    return it == FKeyIds.end() ? kNoKey : it->second;
}

TReplyItems::TSlot TReplyItems::Slot(std::size_t item, std::uint32_t id) const
{
    if (id == kNoKey)
        return {};
    const std::uint32_t first = FFirstField[item];
    const std::uint32_t last = FFirstField[item + 1];
    if (const std::uint32_t usual = first + FUsualPlace[id]; usual < last && FFields[usual].key == id)
        return FFields[usual].slot;
    for (std::uint32_t k = first; k < last; ++k) {
        if (FFields[k].key == id)
            return FFields[k].slot;
    }
    return {};
}

TReplyItems::TSlot TReplyItems::Find(std::size_t item, std::string_view key) const { return Slot(item, KeyId(key)); }

namespace {
TLookupValue ToLookup(const TReplyItems::TSlot& slot, std::string_view text)
{
    TLookupValue v;
    v.found = slot.state != 0;
    v.atEnd = slot.state == 2;
    if (v.found)
        v.raw = text.substr(slot.offset, slot.length);
    return v;
}
} // namespace

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::string& out) const
{
    out.clear();
    if (slot.state != 0)
        UnescapeTo(FText.substr(slot.offset, slot.length), out);
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::int64_t& out) const
{
    out = ConvertInt64(ToLookup(slot, FText));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::int32_t& out) const
{
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, FText)))));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::uint64_t& out) const
{
    out = ConvertUInt64(ToLookup(slot, FText));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::uint8_t& out) const
{
    out = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, FText))) & 0xFFu);
}

void TReplyItems::Convert(const TSlot&, std::size_t item, std::string_view key, double& out) const
{
    // The float lookup also stops at a longer key that begins with this one: read the item itself.
    out = GetFloat(key, FItems[item]);
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, bool& out) const
{
    out = ConvertInt64(ToLookup(slot, FText)) == 1;
}

void TColumnSet::Fill() const
{
    // Each item's fields are spread into a row by key id, read by the columns and cleared
    // again: no search per field, however the item orders its keys. All columns are filled in
    // this one pass: a large list does not stay in the cache for a second one.
    std::vector<TReplyItems::TSlot> row(FItems.FKeyIds.size() + 1); // the last one stands for kNoKey
    const auto place = [&](std::uint32_t id) { return id == TReplyItems::kNoKey ? row.size() - 1 : id; };
    std::string text;
    std::exception_ptr failure;
    std::vector<bool> failed(FConversions.size());
    for (std::size_t i = 0; i < FItems.Count(); ++i) {
        const std::uint32_t first = FItems.FFirstField[i];
        const std::uint32_t last = FItems.FFirstField[i + 1];
        for (std::uint32_t k = first; k < last; ++k)
            row[FItems.FFields[k].key] = FItems.FFields[k].slot;
        for (const TEntry& entry : FEntries)
            entry.fill(FItems, entry, i, row[place(entry.id)]);
        for (std::size_t c = 0; c < FConversions.size(); ++c) {
            if (failed[c])
                continue;
            FItems.Convert(row[place(FConversions[c].id)], i, FConversions[c].key, text);
            try {
                FConversions[c].convert(i, text);
            } catch (...) {
                failed[c] = true;
                if (!failure)
                    failure = std::current_exception();
            }
        }
        for (std::uint32_t k = first; k < last; ++k)
            row[FItems.FFields[k].key] = {};
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::vector<std::int64_t> ParseIdList(std::string_view key, std::string_view text)
{
    std::vector<std::int64_t> ids;
    if (text.empty())
        return ids;
    ids.reserve(1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')));
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part
            = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::int64_t value = 0;
        if (!TryParseInt64(part, value) || value < INT32_MIN || value > INT32_MAX)
            throw TConvertError("Der Wert \"" + std::string(part) + "\" von " + std::string(key)
                                + " ist keine gültige Ganzzahl.");
        ids.push_back(value);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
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
