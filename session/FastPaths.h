// The fast paths of reading values (internal, not installed): shared by the general readers
// and the column reader, which uses them for the hundreds of thousands of values of a list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace OstrumTS3 {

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

// UnescapeTo for text of at most 64 bytes whose backslashes are given: bit i of backslashes is
// set exactly where text[i] is one. Runs between escapes are copied whole.
void UnescapeMarkedTo(std::string_view text, std::uint64_t backslashes, std::string& out);

} // namespace OstrumTS3
