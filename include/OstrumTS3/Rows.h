// Walking a list record (one std::vector per field) row by row, without copying:
//
//     for (const auto row : Rows(clients, &TClientListResponse::clid))
//         std::cout << row[&TClientListResponse::client_nickname] << '\n';
//
// The caller names the column that counts the rows. Records are filled in place, so the column
// of an option not asked for is empty or still holds an earlier reply's values: no column can
// stand for the count by itself. Count by one the reply always fills (clid, cid, ...).
// Reading through a row a column shorter than the row's index raises std::out_of_range.
// Rows and rows refer to the record: it must outlive them. A row reads the record as it is
// when read; the count is taken when Rows is called.
#pragma once

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace OstrumTS3 {

// Element i of one column of record (a const reference; a bool by value for std::vector<bool>).
// Raises std::out_of_range when the column holds no element i.
template <class Record, class Owner, class T>
requires std::is_base_of_v<Owner, Record>
typename std::vector<T>::const_reference At(const Record& record, std::size_t i, std::vector<T> Owner::*column)
{
    const std::vector<T>& values = record.*column;
    if (i >= values.size())
        throw std::out_of_range("Row " + std::to_string(i) + " asked of a column with " + std::to_string(values.size())
                                + " values (an option not asked for?)");
    return values[i];
}
// A reference into a temporary record would dangle.
template <class Record, class Owner, class T>
void At(const Record&& record, std::size_t i, std::vector<T> Owner::*column) = delete;

// One row: the record and an index into its columns.
template <class Record> class TRow
{
public:
    TRow() = default;
    TRow(const Record& record, std::size_t i)
        : index(i)
        , FRecord(&record)
    {
    }

    template <class Owner, class T>
    requires std::is_base_of_v<Owner, Record>
    typename std::vector<T>::const_reference operator[](std::vector<T> Owner::*column) const
    {
        return At(*FRecord, index, column);
    }
    template <class Owner, class T>
    requires std::is_base_of_v<Owner, Record>
    typename std::vector<T>::const_reference Get(std::vector<T> Owner::*column) const { return At(*FRecord, index, column); }

    std::size_t index = 0;

private:
    const Record* FRecord = nullptr;
};

// The rows of a record, a forward range of TRow values.
template <class Record> class TRows
{
public:
    class iterator
    {
    public:
        using value_type = TRow<Record>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        iterator() = default;
        iterator(const Record& record, std::size_t i)
            : FRecord(&record)
            , FIndex(i)
        {
        }
        TRow<Record> operator*() const { return TRow<Record>(*FRecord, FIndex); }
        iterator& operator++()
        {
            ++FIndex;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++FIndex;
            return before;
        }
        bool operator==(const iterator& other) const { return FIndex == other.FIndex; }

    private:
        const Record* FRecord = nullptr;
        std::size_t FIndex = 0;
    };

    TRows(const Record& record, std::size_t count)
        : FRecord(&record)
        , FCount(count)
    {
    }
    iterator begin() const { return iterator(*FRecord, 0); }
    iterator end() const { return iterator(*FRecord, FCount); }
    std::size_t size() const noexcept { return FCount; }
    bool empty() const noexcept { return FCount == 0; }
    TRow<Record> operator[](std::size_t i) const { return TRow<Record>(*FRecord, i); }

private:
    const Record* FRecord;
    std::size_t FCount;
};

// The rows of record, as many as the column countedBy holds.
template <class Record, class Owner, class T>
requires std::is_base_of_v<Owner, Record> TRows<Record> Rows(const Record& record, std::vector<T> Owner::*countedBy)
{
    return TRows<Record>(record, (record.*countedBy).size());
}
template <class Record, class Owner, class T> void Rows(const Record&& record, std::vector<T> Owner::*countedBy) = delete;

} // namespace OstrumTS3
