// The fast paths of reading values (internal, not installed): shared by the general readers
// and the column reader, which uses them for the hundreds of thousands of values of a list.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OstrumTS3 {

// The first blank at or after from (or, with equalsToo, the first blank or "="), else stop.
// Sixteen bytes are looked at together: a large list has hundreds of thousands of short
// tokens, and a search call per token costs more than the bytes it looks at.
template <bool equalsToo> inline std::size_t FindStop(const char* data, std::size_t from, std::size_t stop)
{
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i equals = _mm_set1_epi8('=');
    for (; i + 16 <= stop; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i hits = _mm_cmpeq_epi8(block, blank);
        if constexpr (equalsToo)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, equals));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < stop; ++i) {
        if (data[i] == ' ' || (equalsToo && data[i] == '='))
            return i;
    }
    return stop;
}

// An optional "-" and one to eighteen digits (which cannot overflow) and nothing else: true
// with its value. Anything else is left to the general reading.
inline bool ReadPlainInt64(std::string_view text, std::int64_t& value)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    if (text.size() <= first || text.size() - first > 18)
        return false;
    std::int64_t v = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Whether the eight bytes of word are all ASCII digits.
inline bool AllDigits(std::uint64_t word)
{
    return (((word & 0xF0F0F0F0F0F0F0F0ULL) | (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4))
            == 0x3333333333333333ULL);
}

// The number of the eight digits in word, the first in its lowest byte.
inline std::uint64_t EightDigits(std::uint64_t word)
{
    word = ((word & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// The first count (1 to 8) bytes at p as a word of eight digits, "0"s put in front: the eight
// bytes at p must be readable.
inline std::uint64_t DigitWord(const char* p, std::size_t count)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // Shifted in two steps, so that count 8 shifts by no more than 63 bits at once.
    return (word << (8 * (8 - count))) | ((0x3030303030303030ULL >> (8 * count - 8)) >> 8);
}

// ReadPlainInt64 for one to sixteen digits without a sign, read eight at a time with no branch
// per digit: the lengths of a list's numbers vary from item to item, and a loop per digit
// mispredicts its end. The sixteen bytes at p must be readable; other texts are not read.
inline bool ReadDigitsWide(const char* p, std::size_t size, std::int64_t& value)
{
    if (size == 0 || size > 16)
        return false;
    if (size <= 8) {
        const std::uint64_t word = DigitWord(p, size);
        if (!AllDigits(word))
            return false;
        value = static_cast<std::int64_t>(EightDigits(word));
        return true;
    }
    const std::uint64_t high = DigitWord(p, size - 8);
    std::uint64_t low;
    std::memcpy(&low, p + size - 8, 8);
    if (!AllDigits(high) || !AllDigits(low))
        return false;
    value = static_cast<std::int64_t>(EightDigits(high) * 100000000ULL + EightDigits(low));
    return true;
}

// UnescapeTo for text of at most 64 bytes whose backslashes are given: bit i of backslashes is
// set exactly where text[i] is one. Runs between escapes are copied whole.
void UnescapeMarkedTo(std::string_view text, std::uint64_t backslashes, std::string& out);

} // namespace OstrumTS3
