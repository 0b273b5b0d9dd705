/*
 * Builds the text of one command by appending to a single line: the word, then " key=value" pairs
 * with escaped values, " -name" options and items joined by "|". The order of calls is the order
 * in the text, and flags set by Items and Item tell later calls which separator is due.
 */
#include "OstrumTS3/Command.h"

#include "OstrumTS3/Codec.h"

#include <cstring>
#include <stdexcept>

namespace OstrumTS3 {

void CheckKey(std::string_view key)
{
    if (key.empty())
        throw std::invalid_argument("A command key must not be empty");
    for (const char ch : key) {
        // Made unsigned first: where char is signed, UTF-8 bytes from 0x80 up would be negative
        // and be refused as blanks.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || ch == '=' || ch == '|')
            throw std::invalid_argument("A command key must not hold blanks, '=', '|' or control characters: " + Escape(key));
    }
}

bool HoldsLineBreak(std::string_view text) noexcept
{
    // Two vector scans: find_first_of with a set calls memchr once per byte of the text, some
    // two hundred times slower on the long lines of a snapshot or a permission list.
    return !text.empty()
        && (std::memchr(text.data(), '\n', text.size()) != nullptr || std::memchr(text.data(), '\r', text.size()) != nullptr);
}

std::string FormatParam(std::string_view key, std::string_view value)
{
    CheckKey(key);
    std::string out;
    out.reserve(key.size() + value.size() + 2);
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    EscapeTo(value, out);
    return out;
}

TCommand::TCommand(std::string_view word)
    : FLine(word)
    , FWord(word)
{
}

TCommand& TCommand::Param(std::string_view key, std::string_view value)
{
    // Formatted before the line is touched, so a refused key leaves the command as it was.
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
    // Checked before the first pair is added; surplus values are ignored.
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
    // After "x", Item, Param("b", "2"), Item, Param("b", "3") gives "x b=2|b=3": the blank comes
    // from Items, the bar from the second Item.
    if (!FInItems)
        Items();
    if (!FFirstItem)
        FLine.push_back('|');
    FFirstItem = false;
    FAtItemStart = true;
    return *this;
}

} // namespace OstrumTS3
