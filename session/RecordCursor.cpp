/*
 * Walks a record's fields once, in step with the keys the caller asks for. Read has Next locate
 * the value and then converts it; Next moves the shared position past a field only when the key is
 * that field's. The first mismatch switches the cursor off for good, and Read then returns false
 * with out untouched.
 */
#include "session/RecordCursor.h"

#include "OstrumTS3/Errors.h"
#include "session/ValueReaders.h"

namespace OstrumTS3 {

// Inlined into each Read: a command reads a dozen values or so, and a call for the slot and
// another for its conversion cost a fifth of the reading.
[[gnu::always_inline]] inline bool TRecordCursor::Next(std::string_view text, std::string_view key, Detail::TSlot& slot)
{
    if (FOff)
        return false;
    const char* const data = text.data();
    const std::size_t stop = text.size();
    for (std::size_t start = FStart; start < stop;) {
        const std::size_t equals = FindStop<true>(data, start, stop);
        if (equals == stop || data[equals] == ' ') { // no "=": no field
            start = equals + 1;
            continue;
        }
        // A repeated key must not match here: in "a=1 a=2" a second request for a would yield 2,
        // while the index keeps the first token of a key. The length bit spares most scans;
        // lengths 3 and 67 share bit 3, so a set bit only means that WasTaken must look.
        if (equals - start != key.size() || !SameBytes(data + start, key) || FTaken == kMostTaken
            || ((FLengths >> (key.size() % 64) & 1) != 0 && WasTaken(text, key))) {
            FOff = true;
            return false;
        }
        const std::size_t end = FindStop<false>(data, equals + 1, stop);
        slot = MakeSlot(equals, end, stop);
        FKeyAt[FTaken] = static_cast<std::uint32_t>(start);
        FKeyLength[FTaken] = static_cast<std::uint32_t>(key.size());
        FLengths |= std::uint64_t {1} << (key.size() % 64);
        ++FTaken;
        // After the last field this is stop + 1, which the loop condition takes as the end.
        FStart = end + 1;
        return true;
    }
    FStart = stop;
    // The same test as in the loop, written out: a shared helper made GCC emit about 120 more
    // instructions a whoami.
    if ((FLengths >> (key.size() % 64) & 1) != 0 && WasTaken(text, key)) {
        FOff = true;
        return false;
    }
    // An empty slot stands for a missing key. The key is not recorded, so asking again gives the
    // same result.
    slot = {};
    return true;
}

bool TRecordCursor::WasTaken(std::string_view text, std::string_view key) const
{
    for (std::uint32_t t = 0; t < FTaken; ++t) {
        if (FKeyLength[t] == key.size() && SameBytes(text.data() + FKeyAt[t], key))
            return true;
    }
    return false;
}

template <class T> bool TRecordCursor::Read(std::string_view text, std::string_view key, T& out)
{
    Detail::TSlot slot;
    if (!Next(text, key, slot))
        return false;
    if constexpr (std::is_same_v<T, std::string>)
        ReadString(text, slot, out);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        ReadInt64(text, slot, out);
    else if constexpr (std::is_same_v<T, bool>)
        ReadFlag(text, slot, out);
    else
        Detail::ConvertSlot(text, slot, text, key, out);
    return true;
}
// The template body is visible only here, so each type passed to Read needs its instantiation
// below.
template bool TRecordCursor::Read(std::string_view, std::string_view, std::string&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::int64_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::int32_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::uint64_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, std::uint8_t&);
template bool TRecordCursor::Read(std::string_view, std::string_view, double&);
template bool TRecordCursor::Read(std::string_view, std::string_view, bool&);

} // namespace OstrumTS3
