// The readers of raw values that the item index, the record cursor and the column filler share
// (internal, not installed); inline, since a list has hundreds of thousands of values.
#pragma once

#include "OstrumTS3/Codec.h"
#include "session/FastPaths.h"
#include "session/ReplyItems.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OstrumTS3 {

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

// Whether the bytes at text are those of key (both readable for key.size() bytes).
inline bool SameBytes(const char* text, std::string_view key)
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

inline Detail::TSlot MakeSlot(std::size_t equals, std::size_t end, std::size_t stop)
{
    Detail::TSlot slot;
    slot.offset = static_cast<std::uint32_t>(equals + 1);
    slot.length = static_cast<std::uint32_t>(end - equals - 1);
    slot.state = end == stop ? 2 : 1;
    return slot;
}

inline TLookupValue ToLookup(const Detail::TSlot& slot, std::string_view text)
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

} // namespace OstrumTS3
