// The mapping of client nicknames to channel ids, read from "Korvane.csv".
//
// Each line is cut at its first ",": the nickname before it (empty when there is none), the
// channel id text after it (the whole line when there is none). No header, quoting or trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane {

class TMapping
{
public:
    // Reads the whole file; raises OstrumTS3::TFileError naming the path.
    static TMapping Load(const std::string& path);
    // The mapping held by the bytes of a file (see DecodeText and SplitLines).
    static TMapping Parse(std::string_view bytes);

    std::size_t Count() const noexcept { return FNicknames.size(); }
    const std::string& Nickname(std::size_t line) const { return FNicknames.at(line); }
    const std::string& ChannelIdText(std::size_t line) const { return FChannelIds.at(line); }

    // The first line whose nickname equals nickname ignoring letter case. An empty nickname
    // never matches, so lines without a comma and empty lines match no client.
    std::optional<std::size_t> Find(std::string_view nickname) const;

private:
    std::vector<std::string> FNicknames;
    std::vector<std::string> FChannelIds;
    std::vector<std::u32string> FFolded; // the nicknames as FoldCase gives them
};

// The text of a file as UTF-8: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark selects the
// encoding and is dropped; without one the bytes are taken as UTF-8 as they are.
std::string DecodeText(std::string_view bytes);

// Lines broken at CR LF, LF or CR. A line break at the very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The code points of UTF-8 text, each mapped to one letter case by the C library's
// wide-character tables of the C.UTF-8 locale; a byte that is not part of valid UTF-8 stands
// for itself and equals only the same byte.
std::u32string FoldCase(std::string_view utf8);

// The channel id text as a signed 64-bit decimal number (optional sign, digits only);
// raises OstrumTS3::TConvertError otherwise.
std::int64_t ParseChannelId(const std::string& text);

} // namespace Korvane
