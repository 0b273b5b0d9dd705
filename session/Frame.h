// The command frame: the one builder of command lines and the one reader of reply values
// that every command operation uses.
#pragma once

#include <climits>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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
// Whether text holds an LF or a CR: sent as it stands, it would end a command line early.
bool HoldsLineBreak(std::string_view text) noexcept;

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

// Reads one record (a whole data line) for a reader that asks for its keys in the order the
// line has them, without an index: each key is compared with the key of the next field. While
// they agree, every field before the next one had a key asked for before, so the key is not
// among them and the next field is the one the lookups give. On the first key that is not the
// next field's (or is one read before), Read says so, and the reader goes on with an index of
// the record from its field Taken(). A command's reply is read once, key after key: the index
// costs more than the reading.
class TRecordCursor
{
public:
    // The key's value, converted as Detail::ConvertSlot does, when it is known without an index:
    // the key is the next field's, or no field is left and the key is none of those read
    // (missing). text: the same each time. For std::string, std::int64_t, std::int32_t,
    // std::uint64_t, std::uint8_t, double and bool.
    template <class T> bool Read(std::string_view text, std::string_view key, T& out);
    // The fields read so far, the first fields of the record.
    std::uint32_t Taken() const noexcept { return FTaken; }

private:
    bool Next(std::string_view text, std::string_view key, Detail::TSlot& slot);
    static constexpr std::uint32_t kMostTaken = 32; // records read this way have a dozen or two
    // Whether key is one of the keys read; asked only when one of its length (mod 64) was.
    bool WasTaken(std::string_view text, std::string_view key) const;
    std::size_t FStart = 0; // where the token after the last field read begins
    std::uint32_t FTaken = 0;
    bool FOff = false;          // a key was not the next field's: the index reads on
    std::uint64_t FLengths = 0; // a bit per length (mod 64) of the keys read: most keys need no comparing
    std::uint32_t FKeyAt[kMostTaken] {};
    std::uint32_t FKeyLength[kMostTaken] {};
};

// The columns of a list filled in one pass over its text: each item is split off, its fields
// are found and every column reads its value while the item is in the cache. No index of the
// whole list is built, and a large list is read from memory once. Results are exactly those of
// the lookups in Codec.h applied to each item.
//
// Threads: a text of two parts (partBytes) or more is cut after a "|" into parts of about that
// size, read by the calling thread from the front straight into the columns and by one helper
// thread that Fill starts from the back into columns of its own; where the two meet, the
// helper's values are moved behind the others, column by column, by both. Fill returns once
// neither works on the text any more. A conversion (the Add with convert) may therefore run on
// two threads at once and must not change shared state. A shorter text, or one for which no
// thread can be started, is read on the calling thread alone.
class TColumnSet
{
public:
    // The parts a large list is read in: a megabyte takes about a millisecond to read, against
    // some tens of microseconds to start a thread.
    static constexpr std::size_t kPartBytes = std::size_t {512} * 1024;

    // text: "|"-joined items; it is read when Fill runs and must be alive then.
    explicit TColumnSet(std::string_view text, std::size_t partBytes = kPartBytes)
        : FText(text)
        , FPartBytes(partBytes == 0 ? 1 : partBytes)
    {
    }

    // Fill gives the column one element per item; columns not wanted are left alone.
    template <class T> TColumnSet& Add(std::string_view key, std::vector<T>& column, bool wanted = true)
    {
        if (wanted)
            FEntries.push_back({key, &column, &FillOne<T>, &kOps<T>});
        return *this;
    }
    // A column whose values need a conversion of their own: convert(text) with each item's
    // unescaped value. Should convert raise, its column holds default values from that item
    // on, every other column is still filled, and Fill raises that first failure at the end.
    // A convert that takes a std::string_view reads the value where it stands when it holds
    // no escape; one that takes a std::string gets a copy.
    template <class T, class F> TColumnSet& Add(std::string_view key, std::vector<T>& column, bool wanted, F convert)
    {
        if (wanted) {
            FConversions.push_back({key,
                                    [convert](void* to, std::string_view text, bool failed) {
                                        auto& values = *static_cast<std::vector<T>*>(to);
                                        if (failed)
                                            values.push_back(T {});
                                        else if constexpr (std::is_invocable_v<const F&, std::string_view>)
                                            values.push_back(convert(text));
                                        else
                                            values.push_back(convert(std::string(text)));
                                    },
                                    &column, &kOps<T>});
        }
        return *this;
    }
    void Fill() const;

private:
    // What Fill does with a column of a type it only knows here: a part's own columns are
    // made, filled and moved behind the first part's values.
    struct TColumnOps
    {
        void (*reserve)(void* column, std::size_t count); // empties it first
        void* (*make)();
        void (*destroy)(void* column);
        void (*append)(void* to, void* from); // moves the values of from behind those of to
        void (*appendDefaults)(void* to, std::size_t count);
    };
    template <class T> static constexpr TColumnOps kOps = {
        [](void* column, std::size_t count) {
            auto& values = *static_cast<std::vector<T>*>(column);
            values.clear();
            values.reserve(count);
        },
        []() -> void* { return new std::vector<T>(); },
        [](void* column) { delete static_cast<std::vector<T>*>(column); },
        [](void* to, void* from) {
            auto& target = *static_cast<std::vector<T>*>(to);
            auto& source = *static_cast<std::vector<T>*>(from);
            if constexpr (std::is_trivially_copyable_v<T>)
                target.insert(target.end(), source.begin(), source.end());
            else
                target.insert(target.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
        },
        [](void* to, std::size_t count) {
            auto& target = *static_cast<std::vector<T>*>(to);
            target.resize(target.size() + count);
        }};
    struct TEntry
    {
        std::string_view key;
        void* column;
        void (*fill)(void* column, std::string_view key, std::string_view text, const Detail::TSlot& slot, std::string_view item);
        const TColumnOps* ops;
    };
    struct TConversion
    {
        std::string_view key;
        std::function<void(void* column, std::string_view text, bool failed)> convert; // failed: add a default value
        void* column;
        const TColumnOps* ops;
    };
    class TPartReader;
    // Converts and appends one value; defined for every type ConvertSlot takes.
    template <class T>
    static void FillOne(void* column, std::string_view key, std::string_view text, const Detail::TSlot& slot, std::string_view item);
    static constexpr std::size_t kSampledItems = 16; // the first items, whose length tells the count
    static constexpr std::size_t kUsualItem = 64;    // items this long on average are taken to be typical
    std::string_view FText;
    std::size_t FPartBytes;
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
