#include "OstrumTS3/Codec.h"

#include "session/FastPaths.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace OstrumTS3 {

namespace {

// Escape target for each byte, 0 when the byte passes unchanged.
constexpr std::array<char, 256> MakeEscapeTable()
{
    std::array<char, 256> table {};
    table['\\'] = '\\';
    table['/'] = '/';
    table[' '] = 's';
    table['|'] = 'p';
    table['\a'] = 'a';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['\v'] = 'v';
    return table;
}
constexpr auto kEscape = MakeEscapeTable();

constexpr std::array<char, 256> MakeUnescapeTable()
{
    std::array<char, 256> table {};
    table['\\'] = '\\';
    table['/'] = '/';
    table['s'] = ' ';
    table['p'] = '|';
    table['a'] = '\a';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    table['v'] = '\v';
    return table;
}
constexpr auto kUnescape = MakeUnescapeTable();

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of a well-formed UTF-8 sequence at p (2 to 4), or 0.
std::size_t WellFormedLength(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2]))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0;
        if (c == 0xF4 && p[1] >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

#if defined(__SSE2__)
namespace {
// A bit for each byte of block that Escape writes as an escape.
inline unsigned EscapeMask(__m128i block)
{
    // The controls \a to \r (7 to 13), moved up by 0x79, are the seven smallest signed bytes.
    const __m128i moved = _mm_add_epi8(block, _mm_set1_epi8(0x79));
    __m128i hits = _mm_cmplt_epi8(moved, _mm_set1_epi8(-121));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(' ')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('/')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('|')));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

inline unsigned BackslashMask(__m128i block)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
}

// Copies from to to, sixteen bytes at a time while sixteen are left, up to the first byte that
// mask (a bit per byte of a block) marks: true when from stops at such a byte. A block is
// stored whole, so the caller must have room for sixteen bytes at to whenever sixteen are left.
template <class TMask> inline bool CopyToMarked(const char*& from, char*& to, const char* end, TMask mask)
{
    while (end - from >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        if (const unsigned marked = mask(block); marked != 0) {
            const auto run = static_cast<std::size_t>(__builtin_ctz(marked));
            from += run;
            to += run;
            return true;
        }
        from += 16;
        to += 16;
    }
    return false;
}
} // namespace
#endif

void EscapeTo(std::string_view text, std::string& out)
{
    // The escapes are counted first, so that room is made once at its size; then runs without
    // an escape move sixteen bytes at a time. Values of a command are mostly short; texts such
    // as descriptions are not.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t escapes = 0;
    const char* from = begin;
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16)
        escapes
            += static_cast<std::size_t>(__builtin_popcount(EscapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)))));
#endif
    for (; from < end; ++from)
        escapes += kEscape[static_cast<unsigned char>(*from)] != 0 ? 1 : 0;
    const std::size_t base = out.size();
    out.resize(base + text.size() + escapes);
    char* to = out.data() + base;
    from = begin;
#if defined(__SSE2__)
    // The room left is at least the bytes left, so a block stored at to stays inside it.
    while (CopyToMarked(from, to, end, EscapeMask)) {
        *to++ = '\\';
        *to++ = kEscape[static_cast<unsigned char>(*from++)];
    }
#endif
    for (; from < end; ++from) {
        if (const char e = kEscape[static_cast<unsigned char>(*from)]; e != 0) {
            *to++ = '\\';
            *to++ = e;
        } else {
            *to++ = *from;
        }
    }
}

std::string Escape(std::string_view text)
{
    std::string out;
    EscapeTo(text, out);
    return out;
}

void UnescapeTo(std::string_view text, std::string& out)
{
    // Unescaping only shortens: room is made once and written through a pointer. Runs without
    // a backslash move sixteen bytes at a time; list values are short and often dense with
    // escapes, where a search call per escape costs more than the bytes it looks at.
    const std::size_t base = out.size();
    out.resize(base + text.size());
    char* to = out.data() + base;
    const char* from = text.data();
    const char* const end = from + text.size();
    while (from < end) {
#if defined(__SSE2__)
        // to never runs ahead of from, so a block stored at to stays inside the room made.
        CopyToMarked(from, to, end, BackslashMask);
        if (from == end)
            break;
#endif
        const char c = *from++;
        if (c != '\\') {
            *to++ = c;
            continue;
        }
        const char u = from < end ? kUnescape[static_cast<unsigned char>(*from)] : 0;
        if (u != 0) {
            *to++ = u;
            ++from;
        } else {
            *to++ = '\\'; // a backslash that starts no known escape stays
        }
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

namespace {
// Copies a few bytes without a library call: the runs between escapes in a list value
// are a few bytes long, and a call (or a zero-filled string) per run costs more than its bytes.
// Every byte read lies inside [from, from + n).
inline void CopyShort(char* to, const char* from, std::size_t n)
{
    for (; n >= 16; n -= 16, from += 16, to += 16)
        std::memcpy(to, from, 16);
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}
} // namespace

void UnescapeMarkedTo(std::string_view text, std::uint64_t backslashes, std::string& out)
{
    if (text.size() > 64) { // not a text this reader is for
        out.clear();
        UnescapeTo(text, out);
        return;
    }
    // Unescaped on the stack first, so that out is allocated once, at its final size.
    char unescaped[64]; // unescaping only shortens
    char* to = unescaped;
    std::size_t from = 0;
    while (backslashes != 0) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(backslashes));
        CopyShort(to, text.data() + from, at - from);
        to += at - from;
        const char u = at + 1 < text.size() ? kUnescape[static_cast<unsigned char>(text[at + 1])] : 0;
        *to++ = u != 0 ? u : '\\'; // a backslash that starts no known escape stays
        from = at + (u != 0 ? 2 : 1);
        backslashes = from >= 64 ? 0 : backslashes & (~std::uint64_t {0} << from); // an escaped backslash too
    }
    CopyShort(to, text.data() + from, text.size() - from);
    to += text.size() - from;
    out.assign(unescaped, static_cast<std::size_t>(to - unescaped));
}

std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    UnescapeTo(text, out);
    return out;
}

bool IsWellFormedUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = WellFormedLength(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool ScanUtf8AndLineBreaks(std::string_view bytes, std::vector<std::size_t>& breaks)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t next = 0;  // the next byte whose UTF-8 form is still to be checked
    std::size_t block = 0; // bytes before it are looked at sixteen at a time
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // A signed comparison with the blank finds the control bytes (line breaks among them) and
    // the bytes from 0x80 up at once; a block with any of them is looked at closely below.
    const __m128i blank = _mm_set1_epi8(' ');
    const auto unusual
        = [&](std::size_t at) { return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), blank); };
    for (; block + 16 <= n; block += 16) {
        // Most of a reply is ASCII without line breaks: it is passed over 64 bytes at a time.
        while (block + 64 <= n) {
            const __m128i any = _mm_or_si128(_mm_or_si128(unusual(block), unusual(block + 16)),
                                             _mm_or_si128(unusual(block + 32), unusual(block + 48)));
            if (_mm_movemask_epi8(any) != 0)
                break;
            block += 64;
        }
        if (block + 16 > n)
            break;
        const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
        auto lines
            = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes16, lf), _mm_cmpeq_epi8(bytes16, cr))));
        while (lines != 0) {
            breaks.push_back(block + static_cast<std::size_t>(__builtin_ctz(lines)));
            lines &= lines - 1;
        }
        auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes16)); // the bytes from 0x80 up
        if (next > block)
            high &= ~0u << (next - block); // the rest of a sequence checked in the block before
        // Only the sequences are checked, each from its lead byte; ASCII between them is passed over.
        while (high != 0) {
            const std::size_t lead = block + static_cast<std::size_t>(__builtin_ctz(high));
            const std::size_t len = WellFormedLength(p + lead, n - lead);
            if (len == 0)
                return false;
            next = lead + len;
            if (next >= block + 16)
                break;
            high &= ~0u << (next - block);
        }
    }
#endif
    for (std::size_t k = block; k < n; ++k) {
        if (p[k] == '\n' || p[k] == '\r')
            breaks.push_back(k);
    }
    return IsWellFormedUtf8(bytes.substr(std::max(next, block)));
}

void TArrivalScan::Reset()
{
    FBreaks.clear();
    FChecked = 0;
    FMalformed = false;
}

void TArrivalScan::Extend(std::string_view text)
{
    if (FMalformed)
        return;
    // A lead byte among the last three whose sequence runs past the end waits for the next piece.
    std::size_t end = text.size();
    for (std::size_t k = 1; k <= 3 && k <= text.size() - FChecked; ++k) {
        const auto c = static_cast<unsigned char>(text[text.size() - k]);
        if (c < 0x80)
            break;
        if (c >= 0xC0) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > k)
                end = text.size() - k;
            break;
        }
    }
    const std::size_t known = FBreaks.size();
    if (!ScanUtf8AndLineBreaks(text.substr(FChecked, end - FChecked), FBreaks)) {
        FMalformed = true;
        FBreaks.resize(known);
        return;
    }
    for (std::size_t k = known; k < FBreaks.size(); ++k)
        FBreaks[k] += FChecked;
    FChecked = end;
}

void TArrivalScan::Erase(std::size_t at, std::size_t count)
{
    const auto first = std::lower_bound(FBreaks.begin(), FBreaks.end(), at);
    const auto last = std::lower_bound(first, FBreaks.end(), at + count);
    for (auto it = last; it != FBreaks.end(); ++it)
        *it -= count;
    FBreaks.erase(first, last);
    if (FChecked >= at + count)
        FChecked -= count;
    else if (FChecked > at)
        FChecked = at;
}

bool TArrivalScan::Covers(std::size_t end, std::vector<std::size_t>& breaks) const
{
    if (FChecked < end)
        return false;
    breaks.assign(FBreaks.begin(), std::lower_bound(FBreaks.begin(), FBreaks.end(), end));
    return true;
}

std::string DecodeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t runStart = 0; // start of bytes that pass unchanged
    while (i < n) {
        // Eight ASCII bytes at a time: the common case for reply text.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (const std::size_t len = WellFormedLength(p + i, n - i)) {
            i += len;
            continue;
        }
        out.append(bytes.data() + runStart, i - runStart);
        if (i + 1 >= n) { // a lead byte at the very end is dropped
            i = n;
            runStart = n;
            break;
        }
        const unsigned char c2 = p[i + 1];
        if (c < 0xE0 || i + 2 >= n) {
            AppendUtf8(out, ((c & 0x1Fu) << 6) | (c2 & 0x3Fu));
            i += 2;
        } else {
            const unsigned char c3 = p[i + 2];
            AppendUtf8(out, ((c & 0x0Fu) << 12) | ((c2 & 0x3Fu) << 6) | (c3 & 0x3Fu));
            i += 3;
        }
        runStart = i;
    }
    out.append(bytes.data() + runStart, n - runStart);
    return out;
}

std::uint64_t ParseDigits(std::string_view text, std::uint64_t fallback)
{
    std::uint64_t result = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return fallback;
        result = result * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return result;
}

bool TryParseInt64(std::string_view text, std::int64_t& value)
{
    // Most values are short plain numbers (ids, flags, times): read them directly.
    if (ReadPlainInt64(text, value))
        return true;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return false;
    }
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

double ParseDecimal(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char ch : body) {
        if (ch >= '0' && ch <= '9')
            ++digits;
        else if (ch == '.')
            ++points;
        else
            return -1.0;
    }
    if (points > 1 || (points == 0 && digits == 0))
        return -1.0;
    if (digits == 0)
        return 0.0; // "." alone reads as zero, as it always has
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size())
        return -1.0;
    if (value == 0.0)
        return 0.0; // no negative zero
    return negative ? -value : value;
}

namespace {
// The start of the first token of line (its start, or just after a blank) for which
// test(start) holds, else npos. The blanks are found sixteen bytes at a time: a line of
// seventy short tokens is read without a search call per token.
template <class TTest> std::size_t FirstToken(std::string_view line, TTest&& test)
{
    if (test(std::size_t {0}))
        return 0;
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, blank))); mask != 0; mask &= mask - 1) {
            if (const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(mask)) + 1; test(start))
                return start;
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == ' ' && test(i + 1))
            return i + 1;
    }
    return std::string_view::npos;
}
} // namespace

TLookupValue FindValue(std::string_view key, std::string_view line)
{
    // Only a token with an "=" after the key's length is compared with the key. The test holds
    // copies: with references it read them again for every token.
    const char* const data = line.data();
    const std::size_t size = line.size();
    const std::size_t start = FirstToken(line, [data, size, key, line](std::size_t at) {
        return size - at > key.size() && data[at + key.size()] == '=' && line.compare(at, key.size(), key) == 0;
    });
    TLookupValue result;
    if (start == std::string_view::npos)
        return result;
    const std::size_t from = start + key.size() + 1;
    const std::size_t blank = FindStop<false>(data, from, size);
    result.found = true;
    result.atEnd = blank == size;
    result.raw = line.substr(from, blank - from);
    return result;
}

std::int64_t ConvertInt64(const TLookupValue& value)
{
    if (!value.found)
        return -1;
    std::int64_t v = 0;
    if (TryParseInt64(value.raw, v))
        return v;
    return value.atEnd ? -3 : 0;
}

std::uint64_t ConvertUInt64(const TLookupValue& value) { return value.found ? ParseDigits(value.raw, 0) : 0; }

std::string GetString(std::string_view key, std::string_view line)
{
    const TLookupValue v = FindValue(key, line);
    return v.found ? Unescape(v.raw) : std::string();
}

std::int64_t GetInt64(std::string_view key, std::string_view line) { return ConvertInt64(FindValue(key, line)); }

std::uint64_t GetUInt64(std::string_view key, std::string_view line) { return ConvertUInt64(FindValue(key, line)); }

double GetFloat(std::string_view key, std::string_view line)
{
    // The first token that begins with the key decides, even a longer key: -2.0 when no "=" follows.
    const std::size_t start = FirstToken(
        line, [key, line](std::size_t at) { return line.size() - at >= key.size() && line.compare(at, key.size(), key) == 0; });
    if (start == std::string_view::npos)
        return -1.0;
    const std::size_t after = start + key.size();
    if (after >= line.size() || line[after] != '=')
        return -2.0;
    const std::size_t blank = FindStop<false>(line.data(), after + 1, line.size());
    return ParseDecimal(line.substr(after + 1, blank - after - 1));
}

} // namespace OstrumTS3
