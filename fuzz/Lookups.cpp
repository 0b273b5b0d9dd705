// The lookups and number parsers over arbitrary lines. Input: "key LF line" (without an LF
// the key is "cid"). Each lookup is checked against the documented rule written here once
// more, token by token; every value on the line also goes through the number parsers.
#include "OstrumTS3/Codec.h"
#include "OstrumTS3/Errors.h"
#include "session/ReplyItems.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace OstrumTS3;

namespace {

std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        tokens.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos)
            return tokens;
        start = blank + 1;
    }
}

bool AllDigits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckParseDigits(std::string_view text)
{
    constexpr std::uint64_t fallback = 0xFA11BAC4;
    const std::uint64_t got = ParseDigits(text, fallback);
    if (text.empty()) {
        if (got != 0)
            std::abort();
    } else if (!AllDigits(text)) {
        if (got != fallback)
            std::abort();
    } else {
        std::uint64_t expected = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (ec == std::errc() && end == text.data() + text.size() && got != expected)
            std::abort(); // a value that fits must be read exactly
    }
}

void CheckTryParseInt64(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    bool fits = !body.empty() && AllDigits(body);
    __int128 expected = 0;
    for (const char c : body) {
        if (!fits)
            break;
        expected = expected * 10 + (c - '0');
        if (expected > static_cast<__int128>(INT64_MAX) + 1)
            fits = false;
    }
    if (negative)
        expected = -expected;
    if (expected > INT64_MAX)
        fits = false;
    std::int64_t got = 0;
    const bool ok = TryParseInt64(text, got);
    if (ok != fits || (ok && got != expected))
        std::abort();
}

void CheckParseDecimal(std::string_view text)
{
    const double got = ParseDecimal(text);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-'))
        body.remove_prefix(1);
    std::size_t digits = 0;
    std::size_t points = 0;
    bool plain = true;
    for (const char c : body) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            plain = false;
    }
    if (!plain || points > 1 || (digits == 0 && points == 0)) {
        if (!SameDouble(got, -1.0))
            std::abort(); // not a plain decimal
        return;
    }
    if (digits == 0) {
        if (!SameDouble(got, 0.0))
            std::abort();
        return;
    }
    const std::string copy(text);
    errno = 0;
    double expected = std::strtod(copy.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite(expected))
        return; // beyond a double: the parser may refuse it
    if (expected == 0.0)
        expected = 0.0; // no negative zero
    if (!SameDouble(got, expected))
        std::abort(); // a plain decimal must be correctly rounded
}

void CheckParseIdList(std::string_view text)
{
    try {
        const std::vector<std::int64_t> ids = ParseIdList("ids", text);
        if (text.empty()) {
            if (!ids.empty())
                std::abort();
            return;
        }
        std::size_t parts = 1;
        for (const char c : text)
            parts += c == ',';
        if (ids.size() != parts)
            std::abort();
        for (const std::int64_t id : ids) {
            if (id < INT32_MIN || id > INT32_MAX)
                std::abort();
        }
    } catch (const TConvertError&) {
        // a part that is not a 32-bit integer
    }
}

void CheckFirstCharacters(std::string_view text, std::size_t count)
{
    const std::string got = FirstCharacters(text, count);
    if (got.size() > text.size() || text.compare(0, got.size(), got) != 0)
        std::abort(); // not a prefix
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t characters = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        characters += i == 0 || !continuation(got[i]);
    if (characters > count)
        std::abort();
    if (got.size() < text.size() && (characters != count || (!got.empty() && continuation(text[got.size()]))))
        std::abort(); // stopped early or inside a character
}

void CheckLookups(std::string_view key, std::string_view line)
{
    // Reference, as the rule is written: the first " key=" in the line with a blank in front.
    const std::string searched = " " + std::string(line);
    TLookupValue expected;
    if (const std::size_t p = searched.find(" " + std::string(key) + "="); p != std::string::npos) {
        const std::size_t start = p + key.size() + 1; // in line
        const std::size_t blank = line.find(' ', start);
        expected.found = true;
        expected.atEnd = blank == std::string_view::npos;
        expected.raw = line.substr(start, expected.atEnd ? std::string_view::npos : blank - start);
    }
    const TLookupValue got = FindValue(key, line);
    if (got.found != expected.found || got.atEnd != expected.atEnd || got.raw != expected.raw
        || (got.found && got.raw.data() != expected.raw.data()))
        std::abort();

    if (GetString(key, line) != (expected.found ? Unescape(expected.raw) : std::string()))
        std::abort();
    std::int64_t asInt = -1;
    if (expected.found && !TryParseInt64(expected.raw, asInt))
        asInt = expected.atEnd ? -3 : 0;
    if (GetInt64(key, line) != asInt)
        std::abort();
    if (GetUInt64(key, line) != (expected.found ? ParseDigits(expected.raw, 0) : 0))
        std::abort();

    // The float lookup: the first " key" decides, even the start of a longer key.
    double expectedFloat = -1.0;
    if (const std::size_t p = searched.find(" " + std::string(key)); p != std::string::npos) {
        const std::size_t after = p + key.size(); // in line
        if (after < line.size() && line[after] == '=') {
            const std::size_t blank = line.find(' ', after + 1);
            expectedFloat = ParseDecimal(
                line.substr(after + 1, blank == std::string_view::npos ? std::string_view::npos : blank - after - 1));
        } else {
            expectedFloat = -2.0;
        }
    }
    if (!SameDouble(GetFloat(key, line), expectedFloat))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string_view key = lf == std::string_view::npos ? std::string_view("cid") : input.substr(0, lf);
    const std::string_view line = lf == std::string_view::npos ? input : input.substr(lf + 1);

    CheckLookups(key, line);
    CheckFirstCharacters(line, key.size());
    // Every value on the line, and each item's values, through the parsers behind the lookups.
    std::size_t keysLookedUp = 0;
    for (const std::string_view token : Tokens(line)) {
        const std::size_t eq = token.find('=');
        const std::string_view value = eq == std::string_view::npos ? token : token.substr(eq + 1);
        CheckParseDigits(value);
        CheckTryParseInt64(value);
        CheckParseDecimal(value);
        CheckParseIdList(value);
        if (eq != std::string_view::npos && ++keysLookedUp <= 16) // each lookup scans the whole line
            CheckLookups(token.substr(0, eq), line);
    }
    return 0;
}
