// Reading reply values (internal, not installed): the raw slot of a key, its conversions, and
// the index of a data line's "|"-joined items.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace OstrumTS3 {

namespace Detail {

// The raw (escaped) value of a key in one item and where it ended, as FindValue would report it.
struct TSlot
{
    std::uint32_t offset = 0;      // in the whole text
    std::uint32_t length : 30 = 0; // eight bytes a slot: a large list has hundreds of thousands
    std::uint32_t state : 2 = 0;   // 0 missing, 1 found, 2 found and the value ran to the item's end
};

// The keys met in a list, by id, and the key each token place had in the item read last: the
// items of one list mostly repeat their keys in the same order, and a key that is where it
// was before is known without hashing. The table keeps its own copy of each key, so that it
// can outlive the text: the next reply of a session mostly has the keys of the one before.
struct TKeyTable
{
    static constexpr std::uint32_t kNoKey = UINT32_MAX;
    std::uint32_t Find(std::string_view key) const; // kNoKey for a key not met
    std::uint32_t Add(std::string_view key);        // its id, new or not
    void Clear();                                   // forgets every key
    // Adds key and takes it as the guess for the token at place token of the next item.
    std::uint32_t Learn(std::string_view key, std::size_t token);
    // The table's copy of a key.
    std::string_view Key(std::uint32_t id) const { return FKeys[id]; }
    std::size_t Count() const noexcept { return FKeys.size(); }
    std::vector<std::pair<std::string_view, std::uint32_t>> keyOfToken; // keys are the table's copies

private:
    // Open addressing in one array (a table of nodes would cost an allocation per key): each
    // place holds 0 or an id + 1.
    std::size_t PlaceOf(std::string_view key) const;
    std::string_view Keep(std::string_view key);
    std::vector<std::string_view> FKeys; // by id, into FChunks
    std::vector<std::uint32_t> FPlaces;  // a power of two, at most half full
    // The copies of the keys, in chunks that never move, so that views of them stay valid.
    std::vector<std::unique_ptr<char[]>> FChunks;
    std::size_t FChunkRoom = 0; // the size of the last chunk
    std::size_t FChunkUsed = 0; // and the bytes of it taken
};

// Converts the value in slot of text by the type of out: std::string (unescaped),
// std::int64_t, std::int32_t (low 32 bits), std::uint64_t, std::uint8_t (low 8 bits), double,
// bool (true only for 1). item is the item's text: a float is read from the item itself.
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, std::string& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, std::int64_t& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, std::int32_t& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, std::uint64_t& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, std::uint8_t& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, double& out);
void ConvertSlot(std::string_view text, const TSlot& slot, std::string_view item, std::string_view key, bool& out);

} // namespace Detail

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
    explicit TReplyItems(std::string_view text, bool splitItems = true) { Assign(text, splitItems); }

    // Indexes another text in place of the one before, in the room that index had: a session
    // reads one record per command, and fresh arrays for each cost more than the reading.
    void Assign(std::string_view text, bool splitItems = true);
    // The fields the index has room for: a spare index that grew large is not worth keeping.
    std::size_t FieldRoom() const noexcept { return FFields.capacity(); }

    std::size_t Count() const noexcept { return FItems.size(); }
    std::string_view Item(std::size_t i) const { return FItems[i]; }

    using TSlot = Detail::TSlot;
    // One value of one item, converted by the type of out (see Detail::ConvertSlot).
    template <class T> void Get(std::size_t item, std::string_view key, T& out) const
    {
        Detail::ConvertSlot(FText, Find(item, key), FItems[item], key, out);
    }

    // A whole column: sized to the item count and filled item by item; the key is looked up once.
    template <class T> void Get(std::string_view key, std::vector<T>& column) const
    {
        column.resize(Count());
        const std::uint32_t id = FKeys.Find(key);
        for (std::size_t i = 0; i < Count(); ++i) {
            const TSlot slot = Slot(i, id);
            if constexpr (std::is_same_v<T, bool>) {
                bool value = false;
                Detail::ConvertSlot(FText, slot, FItems[i], key, value);
                column[i] = value;
            } else {
                Detail::ConvertSlot(FText, slot, FItems[i], key, column[i]);
            }
        }
    }

    TSlot Find(std::size_t item, std::string_view key) const;

    // Get for a reader that asks for one item's keys mostly in the order the item has them
    // (a command's record): the field after the one read last (next, the reader's own) is
    // tried first, and a key found there is known without hashing it.
    template <class T> void GetInOrder(std::size_t item, std::string_view key, std::uint32_t& next, T& out) const
    {
        Detail::ConvertSlot(FText, FindInOrder(item, key, next), FItems[item], key, out);
    }
    TSlot FindInOrder(std::size_t item, std::string_view key, std::uint32_t& next) const;

private:
    struct TField
    {
        std::uint32_t key; // its id
        TSlot slot;
    };
    void Index(std::size_t item);
    // The place in FFields of key id's field in item, or the end of the item's fields.
    std::uint32_t FieldOf(std::size_t item, std::uint32_t id) const;
    TSlot Slot(std::size_t item, std::uint32_t id) const;
    // Keys kept for the next text: the replies of one session's commands hold a few hundred
    // keys in all, while text from elsewhere could bring new ones each time.
    static constexpr std::size_t kKeptKeys = 1024;
    std::string_view FText;
    std::vector<std::string_view> FItems;
    // The fields of all items in reading order, item after item: the first "key=" token of
    // each key. Reading a list item by item then walks memory in order.
    std::vector<TField> FFields;
    std::vector<std::uint32_t> FFirstField; // per item, where its fields begin; one more at the end
    Detail::TKeyTable FKeys;                // kept from text to text, up to kKeptKeys
    std::vector<std::uint32_t> FUsualPlace; // per key id, its place among the fields of the item last seen
    std::vector<std::size_t> FSeenIn;       // per key id, the stamp of the last item indexed that had it
    std::size_t FStamp = 0;                 // counts the items indexed, over every text assigned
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
