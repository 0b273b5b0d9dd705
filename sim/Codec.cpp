/*
 * Turns command lines into requests and values into reply text. ParseRequest splits the raw line
 * at blanks and '|' first and unescapes the pieces afterwards, so an escaped blank or bar inside a
 * value cannot split it. In the other direction TItem::Add escapes each value as it appends it,
 * and JoinItems strings the finished items together with '|'. The functions share no state; a
 * reply grows only inside the caller's TItem objects.
 */
#include "Codec.h"

#include <charconv>

namespace tsqsim {

// Bytes without a case of their own pass unchanged, so UTF-8 text stays as it is; "a b|c" becomes
// "a\sb\pc".
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case ' ':
            out += "\\s";
            break;
        case '|':
            out += "\\p";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One pass that takes a backslash together with the character after it: an escaped backslash
// followed by 's' gives a backslash and an 's', not a blank.
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
        case 's':
            out += ' ';
            break;
        case 'p':
            out += '|';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        default:
            out += c; // covers \\ and \/
        }
    }
    return out;
}

// The text must be a number to its last character: "-5" gives -5, while "", "12x", "+5", " 5" and
// a number too large for long long give nullopt.
std::optional<long long> ToInt(std::string_view text)
{
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// With `clid=1|clid=2 cid=3`, Find("cid", 0) misses in item 0 and takes the 3 from item 1. If
// several other items hold the key, the first in order wins. The pointer leads into FItems, so it
// must not outlive the request or a change to it.
const std::string* TRequest::Find(std::string_view key, std::size_t item) const
{
    if (item < FItems.size()) {
        if (auto it = FItems[item].find(key); it != FItems[item].end())
            return &it->second;
    }
    // A key given once for every item sits in one of them, wherever the client put it.
    for (const auto& other : FItems)
        if (auto it = other.find(key); it != other.end())
            return &it->second;
    return nullptr;
}

TRequest ParseRequest(std::string_view line)
{
    TRequest request;
    request.FItems.emplace_back();
    // Counts on across tokens: after `clid=1|clid=2` it is 1, so a following `cid=3` lands in item
    // 1.
    std::size_t item = 0;
    bool first = true;
    std::size_t pos = 0;
    while (pos <= line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos)
            end = line.size();
        std::string_view token = line.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty())
            continue;
        if (first) {
            request.FName = std::string(token);
            first = false;
            continue;
        }
        bool hasEquals = token.find('=') != std::string_view::npos;
        bool hasBar = token.find('|') != std::string_view::npos;
        if (token.size() > 1 && token[0] == '-' && !hasEquals) {
            request.FOptions.emplace(token.substr(1));
            continue;
        }
        // Such a token is kept twice: here unescaped, and below as a key with an empty value in
        // the current item.
        if (!hasEquals && !hasBar)
            request.FPositional.push_back(Unescape(token));
        // Each '|' starts the next item, also inside a token: `cid=1 name=a|cid=2 name=b`.
        std::size_t start = 0;
        while (start <= token.size()) {
            std::size_t bar = token.find('|', start);
            if (bar == std::string_view::npos)
                bar = token.size();
            std::string_view part = token.substr(start, bar - start);
            start = bar + 1;
            if (!part.empty()) {
                // Grows only for a part with text: a trailing '|' adds no item, while `a=1||b=2`
                // leaves item 1 empty and puts b into item 2.
                if (request.FItems.size() <= item)
                    request.FItems.resize(item + 1);
                std::size_t eq = part.find('=');
                std::string key(part.substr(0, eq));
                // Only the first '=' divides, so `k=a=b` gives "a=b". A key repeated within one
                // item keeps its last value.
                request.FItems[item][key] = eq == std::string_view::npos ? std::string() : Unescape(part.substr(eq + 1));
            }
            if (bar < token.size())
                ++item;
        }
    }
    return request;
}

TItem& TItem::Add(std::string_view key, std::string_view value)
{
    if (!FText.empty())
        FText += ' ';
    FText += key;
    if (!value.empty()) {
        FText += '=';
        FText += Escape(value);
    }
    return *this;
}

std::string JoinItems(const std::vector<TItem>& items)
{
    std::string line;
    for (const TItem& item : items) {
        if (!line.empty())
            line += '|';
        line += item.Text();
    }
    return line;
}

} // namespace tsqsim
