// The command frame: the one builder of command lines and the one reader of reply values
// that every command operation uses.
#pragma once

#include <climits>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OstrumTS3 {

// Builds one command line: "word key=value ... -option ... item|item".
// Keys are checked (FormatParam), values are always escaped.
class TCommand
{
public:
    explicit TCommand(std::string_view word);

    TCommand& Param(std::string_view key, std::string_view value);
    TCommand& Param(std::string_view key, const std::string& value) { return Param(key, std::string_view(value)); }
    TCommand& Param(std::string_view key, const char* value) { return Param(key, std::string_view(value)); }
    TCommand& Param(std::string_view key, bool value) { return Param(key, std::string_view(value ? "1" : "0")); }
    template <std::integral T>
    requires(!std::same_as<T, bool>) TCommand& Param(std::string_view key, T value)
    {
        return Param(key, std::string_view(std::to_string(value)));
    }
    // Pairs given by the caller, in order; values must hold at least as many entries as keys.
    TCommand& Params(const std::vector<std::string>& keys, const std::vector<std::string>& values);
    // " -name" when on is true.
    TCommand& Option(std::string_view name, bool on = true);
    // Starts the item list (one blank), then each Item() starts the next "|"-joined item.
    TCommand& Items();
    TCommand& Item();

    const std::string& Line() const noexcept { return FLine; }
    std::string_view Word() const noexcept { return FWord; }

private:
    std::string FLine;
    std::string FWord;
    bool FInItems = false;
    bool FAtItemStart = false;
    bool FFirstItem = true;
};

// " key=escaped value"; raises std::invalid_argument for a key that is empty or holds a
// blank, "=", "|" or a control character.
std::string FormatParam(std::string_view key, std::string_view value);
void CheckKey(std::string_view key);

// One text (a data line) split into its "|"-joined items, each indexed in one pass so that
// a field read afterwards costs a hash lookup of its key (once per column) and a look at its
// item's fields, which are usually in the same order in every item.
// Results are exactly those of the lookups in Codec.h applied to each item. The index points
// into the text: keep the text alive and unchanged while it is used.
class TReplyItems
{
public:
    // splitItems false: the whole text is one item (a data line read as a single record,
    // where "|" does not end a value).
    explicit TReplyItems(std::string_view text, bool splitItems = true);

    std::size_t Count() const noexcept { return FItems.size(); }
    std::string_view Item(std::size_t i) const { return FItems[i]; }

    // The raw (escaped) value and where it ended, as FindValue would report it.
    struct TSlot
    {
        std::uint32_t offset = 0;
        std::uint32_t length : 30 = 0; // eight bytes a slot: a large list has hundreds of thousands
        std::uint32_t state : 2 = 0;   // 0 missing, 1 found, 2 found and the value ran to the item's end
    };
    // One value of one item, converted by the type of out: std::string (unescaped),
    // std::int64_t, std::int32_t (low 32 bits), std::uint64_t, std::uint8_t (low 8 bits),
    // double, bool (true only for 1).
    template <class T> void Get(std::size_t item, std::string_view key, T& out) const
    {
        Convert(Find(item, key), item, key, out);
    }

    // A whole column: sized to the item count and filled item by item; the key is looked up once.
    template <class T> void Get(std::string_view key, std::vector<T>& column) const
    {
        column.resize(Count());
        const std::uint32_t id = KeyId(key);
        for (std::size_t i = 0; i < Count(); ++i) {
            const TSlot slot = Slot(i, id);
            if constexpr (std::is_same_v<T, bool>) {
                bool value = false;
                Convert(slot, i, key, value);
                column[i] = value;
            } else {
                Convert(slot, i, key, column[i]);
            }
        }
    }

    TSlot Find(std::size_t item, std::string_view key) const;

private:
    friend class TColumnSet;
    static constexpr std::uint32_t kNoKey = UINT32_MAX;
    struct TField
    {
        std::uint32_t key; // its id
        TSlot slot;
    };
    void Index(std::size_t item);
    std::uint32_t KeyId(std::string_view key) const; // kNoKey for a key no item has
    TSlot Slot(std::size_t item, std::uint32_t id) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, std::string& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, std::int64_t& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, std::int32_t& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, std::uint64_t& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, std::uint8_t& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, double& out) const;
    void Convert(const TSlot& slot, std::size_t item, std::string_view key, bool& out) const;
    std::string_view FText;
    std::vector<std::string_view> FItems;
    // The fields of all items in reading order, item after item: the first "key=" token of
    // each key. Reading a list item by item then walks memory in order.
    std::vector<TField> FFields;
    std::vector<std::uint32_t> FFirstField; // per item, where its fields begin; one more at the end
    std::unordered_map<std::string_view, std::uint32_t> FKeyIds; // keys point into the text
    std::vector<std::uint32_t> FUsualPlace; // per key id, its place among the fields of the item last seen
    std::vector<std::size_t> FSeenIn;       // per key id, 1 + the item being indexed that had it (while indexing)
    // The keys of the previous item in token order, with their ids: a guess that saves
    // hashing, since the items of one list mostly repeat their keys in the same order.
    std::vector<std::pair<std::string_view, std::uint32_t>> FKeyOfToken;
};

// Several columns of one list filled in one pass, item by item: each item's text stays in
// cache while all its fields are read (column by column, a large list is read many times over).
class TColumnSet
{
public:
    explicit TColumnSet(const TReplyItems& items) : FItems(items) {}

    // Sizes the column at once; columns not wanted are neither sized nor filled.
    template <class T> TColumnSet& Add(std::string_view key, std::vector<T>& column, bool wanted = true)
    {
        if (wanted) {
            column.resize(FItems.Count());
            FEntries.push_back({key, FItems.KeyId(key), &column, &FillOne<T>});
        }
        return *this;
    }
    // A column whose values need a conversion of their own: convert(text) with each item's
    // unescaped value. Should convert raise, its column stays as far as it got, every other
    // column is still filled, and Fill raises that first failure at the end.
    template <class T, class F> TColumnSet& Add(std::string_view key, std::vector<T>& column, bool wanted, F convert)
    {
        if (wanted) {
            column.resize(FItems.Count());
            FConversions.push_back({key, FItems.KeyId(key), [&column, convert](std::size_t item, const std::string& text) {
                                        column[item] = convert(text);
                                    }});
        }
        return *this;
    }
    void Fill() const;

private:
    struct TConversion
    {
        std::string_view key;
        std::uint32_t id;
        std::function<void(std::size_t item, const std::string& text)> convert;
    };
    struct TEntry
    {
        std::string_view key;
        std::uint32_t id;
        void* column;
        void (*fill)(const TReplyItems& items, const TEntry& entry, std::size_t item, const TReplyItems::TSlot& slot);
    };
    template <class T>
    static void FillOne(const TReplyItems& items, const TEntry& entry, std::size_t item, const TReplyItems::TSlot& slot)
    {
        auto& column = *static_cast<std::vector<T>*>(entry.column);
        if constexpr (std::is_same_v<T, bool>) {
            bool value = false;
            items.Convert(slot, item, entry.key, value);
            column[item] = value;
        } else {
            items.Convert(slot, item, entry.key, column[item]);
        }
    }
    const TReplyItems& FItems;
    std::vector<TEntry> FEntries;
    std::vector<TConversion> FConversions;
};

// Splits a text at "|" the way a list reply is read: no items for an empty text, and a
// trailing "|" adds no empty item.
std::vector<std::string_view> SplitItems(std::string_view text);

// "6,8" -> {6, 8}; an empty text gives no ids; a part that is not a 32-bit integer raises
// TConvertError naming the key and the text.
std::vector<std::int64_t> ParseIdList(std::string_view key, std::string_view text);

// Keeps the first count characters (not bytes) of UTF-8 text.
std::string FirstCharacters(std::string_view text, std::size_t count);

} // namespace OstrumTS3
