/*
 * Ties a held session reply to one operation and builds the views of its data line on first use.
 * Items splits the line; Record takes it whole and borrows the session's spare object, if there is
 * one. Release hands the record over before the cycle.
 */
#include "session/Reply.h"

namespace OstrumTS3 {

TReply::TReply(TOstrumTS3& session)
    : FSession(&session)
    , FCycle(session.HeldCycle())
    , FLine(session.DataLineView())
{
}

void TReply::Release() noexcept
{
    if (FSession == nullptr)
        return;
    // Cleared first, so that the destructor after an early Release finds null and does nothing.
    TOstrumTS3* const session = std::exchange(FSession, nullptr);
    if (FRecord)
        session->KeepSpareRecord(std::move(FRecord));
    try {
        session->ReleaseCycle(FCycle);
    } catch (...) {
        // Giving back a cycle that is still held cannot fail; nothing else is at stake here.
    }
}

void TReply::Check() const
{
    TError error;
    FSession->CheckError(error);
}

void TReply::CheckFt(TFtInitError& error) const { FSession->CheckFtError(error); }

const TReplyItems& TReply::Items() const
{
    if (!FItems)
        FItems.emplace(DataLine(), true);
    return *FItems;
}

const TReplyItems& TReply::Record() const
{
    if (!FRecord) {
        std::unique_ptr<TReplyItems> record = FSession->TakeSpareRecord();
        if (record)
            record->Assign(DataLine(), false);
        else
            record = std::make_unique<TReplyItems>(DataLine(), false);
        FRecord = std::move(record);
    }
    return *FRecord;
}

} // namespace OstrumTS3
