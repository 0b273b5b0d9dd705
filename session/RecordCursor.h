// Reading a single record key after key without an index (internal, not installed).
#pragma once

#include "session/ReplyItems.h"

#include <cstdint>
#include <string_view>

namespace OstrumTS3 {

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

} // namespace OstrumTS3
