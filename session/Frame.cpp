#include "session/Frame.h"

#include "session/Codec.h"
#include "session/Errors.h"

#include <climits>
#include <stdexcept>

namespace OstrumTS3 {

void CheckKey(std::string_view key)
{
    if (key.empty())
        throw std::invalid_argument("A command key must not be empty");
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || ch == '=' || ch == '|')
            throw std::invalid_argument("A command key must not hold blanks, '=', '|' or control characters: " + Escape(key));
    }
}

std::string FormatParam(std::string_view key, std::string_view value)
{
    CheckKey(key);
    std::string out;
    out.reserve(key.size() + value.size() + 2);
    out.push_back(' ');
    out.append(key);
    out.push_back('=');
    out.append(Escape(value));
    return out;
}

TCommand::TCommand(std::string_view word)
    : FLine(word)
    , FWord(word)
{
}

TCommand& TCommand::Param(std::string_view key, std::string_view value)
{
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
    if (!FInItems)
        Items();
    if (!FFirstItem)
        FLine.push_back('|');
    FFirstItem = false;
    FAtItemStart = true;
    return *this;
}

std::vector<std::string_view> SplitItems(std::string_view text)
{
    std::vector<std::string_view> items;
    if (text.empty())
        return items;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            if (start < text.size())
                items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return items;
}

TReplyItems::TReplyItems(std::string_view text, bool splitItems)
    : FText(text)
{
    if (splitItems)
        FItems = SplitItems(text);
    else
        FItems.push_back(text);
    for (std::size_t i = 0; i < FItems.size(); ++i)
        Index(i);
}

void TReplyItems::Index(std::size_t item)
{
    const std::string_view text = FItems[item];
    const auto base = static_cast<std::uint32_t>(text.data() - FText.data());
    std::size_t pos = 0;
    std::size_t token = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view tok = text.substr(pos, end - pos);
        const std::size_t eq = tok.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = tok.substr(0, eq);
            std::vector<TSlot>* slots = nullptr;
            if (token < FKeyOfToken.size() && FKeyOfToken[token].first == key) {
                slots = FKeyOfToken[token].second;
            } else {
                auto [it, added] = FSlots.try_emplace(key);
                if (added)
                    it->second.resize(FItems.size());
                slots = &it->second;
                if (token >= FKeyOfToken.size())
                    FKeyOfToken.resize(token + 1);
                FKeyOfToken[token] = {it->first, slots};
            }
            TSlot& slot = (*slots)[item];
            if (slot.state == 0) {
                slot.offset = base + static_cast<std::uint32_t>(pos + eq + 1);
                slot.length = static_cast<std::uint32_t>(tok.size() - eq - 1);
                slot.state = end == text.size() ? 2 : 1;
            }
        }
        ++token;
        pos = end + 1;
    }
}

const std::vector<TReplyItems::TSlot>* TReplyItems::Column(std::string_view key) const
{
    const auto it = FSlots.find(key);
    return it == FSlots.end() ? nullptr : &it->second;
}

TReplyItems::TSlot TReplyItems::Find(std::size_t item, std::string_view key) const
{
    const std::vector<TSlot>* slots = Column(key);
    return slots ? (*slots)[item] : TSlot{};
}

namespace {
TLookupValue ToLookup(const TReplyItems::TSlot& slot, std::string_view text)
{
    TLookupValue v;
    v.found = slot.state != 0;
    v.atEnd = slot.state == 2;
    if (v.found)
        v.raw = text.substr(slot.offset, slot.length);
    return v;
}
} // namespace

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::string& out) const
{
    out.clear();
    if (slot.state != 0)
        UnescapeTo(FText.substr(slot.offset, slot.length), out);
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::int64_t& out) const
{
    out = ConvertInt64(ToLookup(slot, FText));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::int32_t& out) const
{
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, FText)))));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::uint64_t& out) const
{
    out = ConvertUInt64(ToLookup(slot, FText));
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, std::uint8_t& out) const
{
    out = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ConvertInt64(ToLookup(slot, FText))) & 0xFFu);
}

void TReplyItems::Convert(const TSlot&, std::size_t item, std::string_view key, double& out) const
{
    // The float lookup also stops at a longer key that begins with this one: read the item itself.
    out = GetFloat(key, FItems[item]);
}

void TReplyItems::Convert(const TSlot& slot, std::size_t, std::string_view, bool& out) const
{
    out = ConvertInt64(ToLookup(slot, FText)) == 1;
}

void TColumnSet::Fill() const
{
    for (std::size_t i = 0; i < FItems.Count(); ++i) {
        for (const TEntry& entry : FEntries)
            entry.fill(FItems, entry, i);
    }
}

std::vector<std::int64_t> ParseIdList(std::string_view key, std::string_view text)
{
    std::vector<std::int64_t> ids;
    if (text.empty())
        return ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part
            = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::int64_t value = 0;
        if (!TryParseInt64(part, value) || value < INT32_MIN || value > INT32_MAX)
            throw TConvertError("Der Wert \"" + std::string(part) + "\" von " + std::string(key)
                                + " ist keine gültige Ganzzahl.");
        ids.push_back(value);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return ids;
}

std::string FirstCharacters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(text.substr(0, i));
}

} // namespace OstrumTS3
