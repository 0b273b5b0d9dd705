/*
 * Turns the bytes of the mapping file into parallel lists and looks nicknames up in them. Load
 * reads the file and hands the bytes to Parse, which decodes them, cuts them into lines and stores
 * each nickname a second time in folded form. Find folds the nickname it is given in the same way,
 * so both sides of the comparison must go through FoldCase. Channel ids stay text until
 * ParseChannelId converts one, so a bad id raises nothing while loading.
 */
#include "Mapping.h"

#include "OstrumTS3/Errors.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <utility>
#include <wctype.h>

namespace Korvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Bytes outside valid UTF-8 are kept apart from every code point by this offset.
constexpr char32_t kRawByte = 0x110000;

// Checks nothing: c must be at most 0x10FFFF and no surrogate, which FromUtf16 sees to. 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string FromUtf16(std::string_view bytes, bool bigEndian)
{
    // Reads two bytes, so the caller must know that at + 1 is inside the text.
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const char32_t c = unit(at);
        // A high surrogate can form a pair only when a whole unit follows; at + 3 is the last byte
        // of that unit.
        if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
            const char32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of 2 skips the low half, on top of the loop's own step.
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        // Half a pair becomes U+FFFD. The unit after it is not consumed, so an ordinary character
        // there survives.
        AppendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
    }
    if (at < bytes.size()) // an odd byte at the end
        AppendUtf8(out, kReplacement);
    return out;
}

// The code point at text[at] and the number of bytes it takes; invalid UTF-8 takes one byte.
std::pair<char32_t, std::size_t> NextCodePoint(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        // Below 90 after F0 would be an overlong form. Above 8F after F4 would pass 0x10FFFF and
        // run into the values from kRawByte on.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // 80 to C1 and F5 to FF start no valid sequence; 0xFF becomes 0x1100FF.
        return {kRawByte + lead, 1};
    }
    // The length test must come first, since it keeps byte(at + 1) inside the text.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return {kRawByte + lead, 1};
    // A bad byte here still uses up the lead alone, so the bytes after it are each looked at again
    // as a possible lead.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {kRawByte + lead, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

// C.UTF-8 is part of the C library on Debian, so no generated locale is needed.
locale_t CaseLocale()
{
    // Created once on first use and kept until the process ends. If newlocale fails it returns
    // null, which FoldOne handles.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t FoldOne(char32_t c)
{
    // Raw bytes are no characters, so they bypass the case tables and stay distinct.
    if (c >= kRawByte)
        return c;
    const locale_t locale = CaseLocale();
    if (locale == static_cast<locale_t>(nullptr)) // without the locale only ASCII letters fold
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    // Upper then lower, so that letters with several lower forms (final sigma) meet too.
    const auto wide = static_cast<wint_t>(c);
    // U+03C2 and U+03C3 both rise to U+03A3 and come down as U+03C3.
    return static_cast<char32_t>(towlower_l(towupper_l(wide, locale), locale));
}

} // namespace

std::string DecodeText(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return FromUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return FromUtf16(bytes.substr(2), true);
    // Not validated here: bytes that are no UTF-8 pass through and are told apart later in
    // FoldCase.
    return std::string(bytes);
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF is one break, so "a\r\n\r\nb" gives "a", an empty line and "b".
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

std::u32string FoldCase(std::string_view utf8)
{
    std::u32string folded;
    folded.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto [c, length] = NextCodePoint(utf8, at);
        folded.push_back(FoldOne(c));
        at += length;
    }
    return folded;
}

// Every line, even an empty one, adds one entry to all three lists, so an index means the same
// line in each of them.
TMapping TMapping::Parse(std::string_view bytes)
{
    TMapping mapping;
    for (auto& line : SplitLines(DecodeText(bytes))) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            mapping.FNicknames.emplace_back();
            mapping.FChannelIds.push_back(std::move(line));
        } else {
            // Later commas stay in the id text: "Ann,5,x" gives "Ann" and "5,x", which
            // ParseChannelId refuses.
            mapping.FNicknames.push_back(line.substr(0, comma));
            mapping.FChannelIds.push_back(line.substr(comma + 1));
        }
        mapping.FFolded.push_back(FoldCase(mapping.FNicknames.back()));
    }
    return mapping;
}

TMapping TMapping::Load(const std::string& path)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        throw OstrumTS3::TFileError("Die Datei " + path + " konnte nicht geöffnet werden: " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because close may change errno before the message is built.
            const int error = errno;
            ::close(file);
            throw OstrumTS3::TFileError("Die Datei " + path + " konnte nicht gelesen werden: " + std::strerror(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return Parse(bytes);
}

std::optional<std::size_t> TMapping::Find(std::string_view nickname) const
{
    // Without this test an empty nickname would equal the empty entry that Parse stores for a line
    // without a comma.
    if (nickname.empty())
        return std::nullopt;
    const std::u32string folded = FoldCase(nickname);
    // Scans from the top, so of several lines with the same folded nickname the first one wins.
    for (std::size_t line = 0; line < FFolded.size(); ++line) {
        if (FFolded[line] == folded)
            return line;
    }
    return std::nullopt;
}

std::int64_t ParseChannelId(const std::string& text)
{
    std::string_view digits = text;
    // from_chars takes a minus but no plus, so one plus is dropped. "+-5" keeps its plus and
    // fails, where dropping it would yield -5.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "12 " and "12a" stop early, and a number beyond 64 bits
    // comes back as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw OstrumTS3::TConvertError("Die Kanal-ID \"" + text + "\" ist keine gültige Ganzzahl.");
    return value;
}

} // namespace Korvane
