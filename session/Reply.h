// The reply a command operation reads its record from (internal, not installed).
#pragma once

#include "OstrumTS3/OstrumTS3.h"
#include "session/RecordCursor.h"
#include "session/ReplyItems.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace OstrumTS3 {

// A reply held for the operation that asked for it. It alone gives the reply back: once, on
// every exit of the operation, or earlier through Release. The release names the cycle the
// reply belongs to, so that it can never give back a reply that another caller holds by then
// (an early release inside CheckError, then a late one when the operation unwinds).
class TReply
{
public:
    explicit TReply(TOstrumTS3& session);
    TReply(TReply&& other) noexcept
        : FSession(other.FSession)
        , FCycle(other.FCycle)
        , FLine(other.FLine)
        , FItems(std::move(other.FItems))
        , FRecord(std::move(other.FRecord))
        , FNextField(other.FNextField)
        , FCursor(other.FCursor)
    {
        other.FSession = nullptr;
    }
    TReply(const TReply&) = delete;
    TReply& operator=(const TReply&) = delete;
    TReply& operator=(TReply&&) = delete;
    ~TReply() { Release(); }

    // CheckError, for the operations that read before they check.
    void Check() const;
    // CheckFtError: a refused file transfer raises TTS3FtInitError.
    void CheckFt(TFtInitError& error) const;
    // Gives the reply back now; the data line is not to be read after this.
    void Release() noexcept;

    std::string_view DataLine() const noexcept { return FLine; }
    // One value of the data line read as a single record, converted by the type of out;
    // keys asked for in the order the reply has them are found without an index.
    template <class T> void Get(std::string_view key, T& out) const
    {
        if (!FRecord && FCursor.Read(FLine, key, out)) [[likely]]
            return;
        GetFromRecord(key, out);
    }
    // The data line split into its "|"-joined items.
    const TReplyItems& Items() const;
    const TReplyItems& Record() const;

private:
    // Get once the cursor has lost the record's order. Out of line, so that a command's
    // reads lie together and take about half the code they took with this inlined.
    template <class T> [[gnu::noinline]] void GetFromRecord(std::string_view key, T& out) const
    {
        if (!FRecord)
            FNextField = FCursor.Taken();
        Record().GetInOrder(0, key, FNextField, out);
    }

    TOstrumTS3* FSession;
    std::uint64_t FCycle;   // the cycle this reply belongs to (0: the session holds none)
    std::string_view FLine; // the data line, held by the session until the reply is released
    mutable std::optional<TReplyItems> FItems;
    mutable std::unique_ptr<TReplyItems> FRecord; // the session's spare while this reply is held
    mutable std::uint32_t FNextField = 0;         // the record's field after the one read last
    mutable TRecordCursor FCursor;                // reads the record until a key is not where it looked
};

} // namespace OstrumTS3
