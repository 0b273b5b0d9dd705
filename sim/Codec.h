// Line codec of the simulator: escaping, taking command lines apart, building reply items.
// Pure text functions; nothing here touches a socket.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tsqsim {

// Every line on the wire ends with LF CR.
inline constexpr std::string_view kEol = "\n\r";

std::string Escape(std::string_view text);
// Unknown escapes keep the escaped character; a trailing lone backslash is kept.
std::string Unescape(std::string_view text);

std::optional<long long> ToInt(std::string_view text);

// One command line: `clientmove clid=1|clid=2 cid=3 -virtual`.
struct TRequest
{
    std::string FName;
    std::set<std::string, std::less<>> FOptions;                         // "-uid" kept as "uid"
    std::vector<std::map<std::string, std::string, std::less<>>> FItems; // values unescaped, never empty
    std::vector<std::string> FPositional;                                // tokens without '=' or '|': `login name pw`

    // A key missing from item i is taken from another item: keys shared by a list are given
    // once, before the first '|' or after the last (`clid=1|clid=2 cid=3`).
    const std::string* Find(std::string_view key, std::size_t item = 0) const;
    bool Has(std::string_view option) const { return FOptions.contains(option); }
};

TRequest ParseRequest(std::string_view line);

// One reply item; empty values go out as a bare key.
class TItem
{
public:
    TItem& Add(std::string_view key, std::string_view value);
    TItem& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    TItem& Add(std::string_view key, long long value) { return Add(key, std::to_string(value)); }
    TItem& Add(std::string_view key, int value) { return Add(key, std::to_string(value)); }
    TItem& Add(std::string_view key, bool value) { return Add(key, value ? "1" : "0"); }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

std::string JoinItems(const std::vector<TItem>& items);

} // namespace tsqsim
