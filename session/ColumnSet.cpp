#include "session/ColumnSet.h"

#include "OstrumTS3/Errors.h"
#include "session/ValueReaders.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace OstrumTS3 {

// Here, next to the conversions, so that they are inlined: a list has hundreds of thousands of values.
template <class T>
void TColumnSet::FillOne(void* column, std::string_view key, std::string_view text, const Detail::TSlot& slot,
                         std::string_view item)
{
    auto& values = *static_cast<std::vector<T>*>(column);
    if constexpr (std::is_same_v<T, bool>) {
        bool value = false;
        ReadFlag(text, slot, value);
        values.push_back(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        ReadString(text, slot, values.emplace_back());
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        ReadInt64(text, slot, values.emplace_back());
    } else {
        Detail::ConvertSlot(text, slot, item, key, values.emplace_back());
    }
}
template void TColumnSet::FillOne<std::string>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);
template void TColumnSet::FillOne<std::int64_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<std::int32_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<std::uint64_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                 std::string_view);
template void TColumnSet::FillOne<std::uint8_t>(void*, std::string_view, std::string_view, const Detail::TSlot&,
                                                std::string_view);
template void TColumnSet::FillOne<double>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);
template void TColumnSet::FillOne<bool>(void*, std::string_view, std::string_view, const Detail::TSlot&, std::string_view);

// Reads a run of items into one set of columns (the caller's, or a part's own), in one pass:
// each item is split off, its fields are spread into a row by key id (the first token of a
// key counts), every column reads its value from the row, and the row is cleared again.
class TColumnSet::TPartReader
{
public:
    explicit TPartReader(const TColumnSet& set)
        : FSet(set)
        , FFailed(set.FConversions.size())
    {
        for (std::size_t e = 0; e < set.FEntries.size(); ++e) {
            const TEntry& entry = set.FEntries[e];
            // The columns of the three types a list has most are filled by direct (inlined)
            // calls, the others through their entry's pointer.
            auto& group = entry.fill == &FillOne<std::string> ? FTexts
                : entry.fill == &FillOne<std::int64_t>        ? FNumbers
                : entry.fill == &FillOne<bool>                ? FFlags
                                                              : FOthers;
            group.push_back({&entry, e, FKeys.Add(entry.key)});
        }
        for (const TConversion& conversion : set.FConversions)
            FConversionIds.push_back(FKeys.Add(conversion.key));
        FRow.resize(FKeys.Count());
    }

    // The items of text [begin, end) into columns: one per entry, then one per conversion.
    void Read(std::size_t begin, std::size_t end, void* const* columns)
    {
        const std::string_view text = FSet.FText;
        const std::size_t entryCount = FSet.FEntries.size();
        ForEachItem(text.substr(begin, end - begin), [&](std::string_view item) {
            ++FItems;
            const auto first = static_cast<std::size_t>(item.data() - text.data());
            const std::size_t stop = first + item.size();
            ForEachField(text, first, stop, FKeys, [&](std::uint32_t id, std::size_t equals, std::size_t valueEnd) {
                if (id >= FRow.size())
                    FRow.resize(id + 1);
                if (FRow[id].state != 0)
                    return; // the first token of a key counts
                FRow[id] = MakeSlot(equals, valueEnd, stop);
                FFilled.push_back(id);
            });
            for (const TPlaced& placed : FTexts)
                FillOne<std::string>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FNumbers)
                FillOne<std::int64_t>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FFlags)
                FillOne<bool>(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (const TPlaced& placed : FOthers)
                placed.entry->fill(columns[placed.index], placed.entry->key, text, FRow[placed.id], item);
            for (std::size_t c = 0; c < FConversionIds.size(); ++c) {
                const TConversion& conversion = FSet.FConversions[c];
                void* const column = columns[entryCount + c];
                if (!FFailed[c]) {
                    const std::string_view value = ReadStringView(text, FRow[FConversionIds[c]], FScratch);
                    try {
                        conversion.convert(column, value, false);
                        continue;
                    } catch (...) {
                        FFailed[c] = true;
                        if (!FFailure)
                            FFailure = std::current_exception();
                    }
                }
                conversion.convert(column, {}, true);
            }
            for (const std::uint32_t id : FFilled)
                FRow[id] = {};
            FFilled.clear();
        });
    }

    std::size_t Items() const noexcept { return FItems; }
    bool Failed(std::size_t conversion) const { return FFailed[conversion]; }
    // The first failure of a conversion in these items (item by item, conversion by conversion).
    const std::exception_ptr& Failure() const noexcept { return FFailure; }

private:
    struct TPlaced
    {
        const TEntry* entry;
        std::size_t index; // of the entry, and of its column
        std::uint32_t id;  // of its key
    };
    const TColumnSet& FSet;
    Detail::TKeyTable FKeys;
    std::vector<TPlaced> FTexts;
    std::vector<TPlaced> FNumbers;
    std::vector<TPlaced> FFlags;
    std::vector<TPlaced> FOthers;
    std::vector<std::uint32_t> FConversionIds;
    std::vector<Detail::TSlot> FRow;
    std::vector<std::uint32_t> FFilled; // the ids set in FRow
    std::string FScratch;
    std::vector<bool> FFailed; // per conversion
    std::exception_ptr FFailure;
    std::size_t FItems = 0;
};

namespace {
// The work on a text read by two threads. The calling thread reads parts from the front into
// the caller's columns, the helper from the back into columns of their own; where they meet,
// both turn to the columns, each of which is given the values of the helper's parts in order.
// The queue is shared with the helper thread, which may start only after Fill is done: it then
// finds nothing left to take and touches nothing else.
struct TTaskQueue
{
    std::function<bool(std::size_t part, bool front)> read; // false: it failed, stop reading
    std::function<void(std::size_t column)> merge;
    std::mutex mutex;
    std::condition_variable progress;
    // Under mutex:
    std::size_t front = 0; // parts [front, back) are not taken yet
    std::size_t back = 0;
    std::size_t reading = 0;    // parts being read
    bool stopped = false;       // a part failed: nothing more is read or merged
    std::size_t nextColumn = 0; // columns [nextColumn, columns) are not taken yet
    std::size_t columns = 0;
    std::size_t merging = 0; // columns being merged

    // fromFront: the calling thread.
    void Work(bool fromFront)
    {
        std::unique_lock lock(mutex);
        while (!stopped && front < back) {
            const std::size_t part = fromFront ? front++ : --back;
            ++reading;
            lock.unlock();
            const bool done = read(part, fromFront);
            lock.lock();
            --reading;
            stopped = stopped || !done;
            progress.notify_all();
        }
        progress.wait(lock, [&] { return reading == 0; }); // a column needs every part
        while (!stopped && nextColumn < columns) {
            const std::size_t column = nextColumn++;
            ++merging;
            lock.unlock();
            merge(column);
            lock.lock();
            --merging;
            progress.notify_all();
        }
    }
    // Returns when no thread works on the text any more.
    void WaitDone()
    {
        std::unique_lock lock(mutex);
        progress.wait(lock,
                      [&] { return reading == 0 && merging == 0 && (stopped || (front == back && nextColumn == columns)); });
    }
};
} // namespace

void TColumnSet::Fill() const
{
    // The items of a list are mostly about as long as its first few: room is made for as many
    // as their length promises and an eighth more, so that the columns seldom grow (and move
    // every value) once more near the end. A short list is counted.
    std::size_t sampled = 0;
    std::size_t sampleEnd = 0;
    for (; sampled < kSampledItems && sampleEnd < FText.size(); ++sampled) {
        const std::size_t bar = FText.find('|', sampleEnd);
        sampleEnd = bar == std::string_view::npos ? FText.size() : bar + 1;
    }
    const std::size_t expected = sampleEnd == FText.size() ? sampled
        : sampleEnd >= kUsualItem * sampled                ? FText.size() * sampled / sampleEnd * 9 / 8 + 1
                                                           : 0;
    std::vector<void*> columns;
    std::vector<const TColumnOps*> ops;
    for (const TEntry& entry : FEntries) {
        columns.push_back(entry.column);
        ops.push_back(entry.ops);
    }
    for (const TConversion& conversion : FConversions) {
        columns.push_back(conversion.column);
        ops.push_back(conversion.ops);
    }
    for (std::size_t k = 0; k < columns.size(); ++k)
        ops[k]->reserve(columns[k], expected);

    // Parts start right after a "|", so that each holds whole items and, read one after the
    // other, they give the items of the whole text.
    std::vector<std::size_t> starts {0};
    if (FText.size() >= 2 * FPartBytes) {
        for (std::size_t from = FPartBytes; from < FText.size();) {
            const std::size_t bar = FText.find('|', from);
            if (bar == std::string_view::npos || bar + 1 >= FText.size())
                break;
            starts.push_back(bar + 1);
            from = bar + 1 + FPartBytes;
        }
    }
    starts.push_back(FText.size());
    const std::size_t partCount = starts.size() - 1;
    TPartReader front(*this); // reads the parts of the calling thread, one after the other
    if (partCount == 1) {
        front.Read(0, FText.size(), columns.data());
        if (front.Failure())
            std::rethrow_exception(front.Failure());
        return;
    }

    struct TPart
    {
        std::optional<TPartReader> reader;
        std::vector<void*> columns;
    };
    std::vector<TPart> parts(partCount); // the helper's
    // The helper's columns go with Fill, however it ends.
    struct TFreeColumns
    {
        std::vector<TPart>& parts;
        const std::vector<const TColumnOps*>& ops;
        ~TFreeColumns()
        {
            for (TPart& part : parts) {
                for (std::size_t k = 0; k < part.columns.size(); ++k)
                    ops[k]->destroy(part.columns[k]);
            }
        }
    } freeColumns {parts, ops};

    // What went wrong other than a conversion, by part in the order of the text, then by column.
    std::vector<std::exception_ptr> errors(partCount + columns.size());
    const auto queue = std::make_shared<TTaskQueue>();
    queue->back = partCount;
    queue->columns = columns.size();
    queue->read = [&](std::size_t p, bool fromFront) {
        try {
            if (fromFront) {
                front.Read(starts[p], starts[p + 1], columns.data());
                return true;
            }
            const std::size_t share = expected == 0 ? 0 : expected * (starts[p + 1] - starts[p]) / FText.size() + 1;
            parts[p].columns.reserve(columns.size()); // so that no column made is lost
            for (std::size_t k = 0; k < columns.size(); ++k) {
                parts[p].columns.push_back(ops[k]->make());
                ops[k]->reserve(parts[p].columns.back(), share);
            }
            parts[p].reader.emplace(*this);
            parts[p].reader->Read(starts[p], starts[p + 1], parts[p].columns.data());
            return true;
        } catch (...) {
            errors[p] = std::current_exception();
            return false;
        }
    };
    queue->merge = [&](std::size_t k) {
        const std::size_t meet = queue->front; // the helper's first part: every part is taken by now
        try {
            // A conversion that failed gives default values from that item on, in the parts after too.
            std::size_t failed = partCount;
            if (k >= FEntries.size()) {
                const std::size_t c = k - FEntries.size();
                failed = front.Failed(c) ? meet : partCount;
                for (std::size_t p = meet; p < partCount && failed == partCount; ++p) {
                    if (parts[p].reader->Failed(c))
                        failed = p + 1;
                }
            }
            for (std::size_t p = meet; p < partCount; ++p) {
                if (p >= failed)
                    ops[k]->appendDefaults(columns[k], parts[p].reader->Items());
                else
                    ops[k]->append(columns[k], parts[p].columns[k]);
            }
        } catch (...) {
            errors[partCount + k] = std::current_exception();
        }
    };
    try {
        std::thread([queue] { queue->Work(false); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this one does all.
    }
    queue->Work(true);
    queue->WaitDone();

    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
    if (front.Failure())
        std::rethrow_exception(front.Failure());
    for (std::size_t p = queue->front; p < partCount; ++p) {
        if (parts[p].reader->Failure())
            std::rethrow_exception(parts[p].reader->Failure());
    }
}

} // namespace OstrumTS3
