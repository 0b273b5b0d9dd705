// Filling the columns of a list reply (internal, not installed).
#pragma once

#include "session/ReplyItems.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

namespace OstrumTS3 {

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
    template <class T>
    static constexpr TColumnOps kOps
        = {[](void* column, std::size_t count) {
               auto& values = *static_cast<std::vector<T>*>(column);
               values.clear();
               values.reserve(count);
           },
           []() -> void* { return new std::vector<T>(); }, [](void* column) { delete static_cast<std::vector<T>*>(column); },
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
    static void FillOne(void* column, std::string_view key, std::string_view text, const Detail::TSlot& slot,
                        std::string_view item);
    static constexpr std::size_t kSampledItems = 16; // the first items, whose length tells the count
    static constexpr std::size_t kUsualItem = 64;    // items this long on average are taken to be typical
    std::string_view FText;
    std::size_t FPartBytes;
    std::vector<TEntry> FEntries;
    std::vector<TConversion> FConversions;
};

} // namespace OstrumTS3
