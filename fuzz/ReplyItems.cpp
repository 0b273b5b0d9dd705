// List splitting and record filling over arbitrary data lines: TReplyItems (as a list and as
// one record), its columns, TColumnSet (read whole and in parts) and TRecordCursor must give
// exactly what the Codec.h lookups give on each item, and the items must be the "|"-separated
// parts of the line.
#include "session/ReplyItems.h"
#include "OstrumTS3/Codec.h"
#include "session/ColumnSet.h"
#include "session/RecordCursor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace OstrumTS3;

namespace {

constexpr std::size_t kItemsChecked = 64;
constexpr std::size_t kKeysPerItem = 16;

// Every "|" ends an item; a trailing one adds none, and an empty line has none.
// Written byte by byte, unlike SplitItems, so that the two check each other.
std::vector<std::string_view> ReferenceItems(std::string_view text)
{
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|') {
            items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        items.push_back(text.substr(start));
    return items;
}

// The keys worth asking for in an item: each token's key (or the bare token) and one absent key.
std::vector<std::string_view> KeysOf(std::string_view item)
{
    std::vector<std::string_view> keys {"cid"};
    std::size_t start = 0;
    while (keys.size() <= kKeysPerItem && start <= item.size()) {
        std::size_t blank = item.find(' ', start);
        if (blank == std::string_view::npos)
            blank = item.size();
        const std::string_view token = item.substr(start, blank - start);
        keys.push_back(token.substr(0, token.find('=')));
        start = blank + 1;
    }
    return keys;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// next: the reader's place for GetInOrder, carried from key to key of the item.
void CheckItem(const TReplyItems& items, std::size_t i, std::string_view key, std::uint32_t& next)
{
    const std::string_view item = items.Item(i);
    std::string s;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    std::uint64_t u64 = 0;
    std::uint8_t u8 = 0;
    double d = 0;
    bool b = false;
    items.Get(i, key, s);
    items.Get(i, key, i64);
    items.Get(i, key, i32);
    items.Get(i, key, u64);
    items.Get(i, key, u8);
    items.Get(i, key, d);
    items.Get(i, key, b);
    std::string inOrder;
    items.GetInOrder(i, key, next, inOrder);
    if (inOrder != s)
        std::abort(); // reading in the item's order must give what the lookup by key gives
    const std::int64_t expectedInt = GetInt64(key, item);
    if (s != GetString(key, item) || i64 != expectedInt || u64 != GetUInt64(key, item)
        || i32 != static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(expectedInt)))
        || u8 != static_cast<std::uint8_t>(static_cast<std::uint64_t>(expectedInt) & 0xFF) || !SameDouble(d, GetFloat(key, item))
        || b != (expectedInt == 1))
        std::abort(); // the index disagrees with the lookup on the item itself
}

// As a command's reply reads its record: the cursor while the keys come in the line's order,
// then the index from where the cursor stands. The line's keys in order, then an absent key and
// one asked again.
void CheckCursor(const TReplyItems& record, std::string_view line)
{
    std::vector<std::string_view> keys = KeysOf(line);
    keys.push_back(keys.front());
    if (keys.size() > 2)
        keys.push_back(keys[1]);
    TRecordCursor cursor;
    bool onCursor = true;
    std::uint32_t next = 0;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        std::string value;
        if (!onCursor || !cursor.Read(line, keys[k], value)) {
            if (onCursor)
                next = cursor.Taken();
            onCursor = false;
            record.GetInOrder(0, keys[k], next, value);
        }
        if (value != GetString(keys[k], line))
            std::abort();
    }
}

// list: the text the items were split from, or empty when they were read as one record (the
// column set always splits). inParts: read it in parts by two threads too (a thread each time).
void CheckColumns(const TReplyItems& items, std::string_view key, std::string_view list, bool inParts)
{
    std::vector<std::string> strings, filledStrings;
    std::vector<std::int64_t> ints, filledInts;
    std::vector<double> doubles, filledDoubles;
    std::vector<bool> bools, filledBools;
    std::vector<std::uint64_t> unwanted {7};
    items.Get(key, strings);
    items.Get(key, ints);
    items.Get(key, doubles);
    items.Get(key, bools);
    if (list.empty()) {
        filledStrings = strings;
        filledInts = ints;
        filledDoubles = doubles;
        filledBools = bools;
    } else {
        TColumnSet(list)
            .Add(key, filledStrings)
            .Add(key, filledInts)
            .Add(key, filledDoubles)
            .Add(key, filledBools)
            .Add(key, unwanted, false)
            .Fill();
    }
    if (!list.empty() && inParts) {
        // Read in parts by two threads, the columns must be the same.
        std::vector<std::string> partStrings;
        std::vector<std::int64_t> partInts;
        std::vector<double> partDoubles;
        std::vector<bool> partBools;
        TColumnSet(list, 1 + list.size() / 4)
            .Add(key, partStrings)
            .Add(key, partInts)
            .Add(key, partDoubles)
            .Add(key, partBools)
            .Fill();
        if (partStrings != filledStrings || partInts != filledInts || partBools != filledBools
            || partDoubles.size() != filledDoubles.size()
            || !std::equal(partDoubles.begin(), partDoubles.end(), filledDoubles.begin(), SameDouble))
            std::abort();
    }
    if (strings.size() != items.Count() || ints.size() != items.Count() || doubles.size() != items.Count()
        || bools.size() != items.Count() || strings != filledStrings || ints != filledInts || bools != filledBools
        || filledDoubles.size() != doubles.size() || unwanted.size() != 1)
        std::abort();
    for (std::size_t i = 0; i < items.Count() && i < kItemsChecked; ++i) {
        const std::string_view item = items.Item(i);
        if (strings[i] != GetString(key, item) || ints[i] != GetInt64(key, item) || !SameDouble(doubles[i], GetFloat(key, item))
            || !SameDouble(filledDoubles[i], doubles[i]) || bools[i] != (GetInt64(key, item) == 1))
            std::abort();
    }
}

void Check(const TReplyItems& items, const std::vector<std::string_view>& expectedItems, std::string_view list)
{
    if (items.Count() != expectedItems.size())
        std::abort();
    for (std::size_t i = 0; i < items.Count(); ++i) {
        if (items.Item(i) != expectedItems[i])
            std::abort();
    }
    for (std::size_t i = 0; i < items.Count() && i < kItemsChecked; ++i) {
        std::uint32_t next = 0;
        for (const std::string_view key : KeysOf(items.Item(i)))
            CheckItem(items, i, key, next);
    }
    if (items.Count() > 0) {
        const std::vector<std::string_view> keys = KeysOf(items.Item(0));
        // In parts too, for the first token's key of one input in eight: with the cores busy
        // (the fuzzers run two at a time), waiting for the helper thread of every input would
        // leave time for a fifth of the inputs.
        const bool inParts = list.size() % 8 == 0;
        for (std::size_t k = 0; k < keys.size(); ++k)
            CheckColumns(items, keys[k], list, inParts && k == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> expected = ReferenceItems(text);
    if (SplitItems(text) != expected)
        std::abort();
    Check(TReplyItems(text), expected, text);
    const TReplyItems record(text, false);
    Check(record, {std::string_view(text)}, {});
    CheckCursor(record, text);
    return 0;
}
