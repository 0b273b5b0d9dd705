#include "OstrumTS3/OstrumTS3P.h"

#include "session/LargeText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace OstrumTS3 {

namespace {
constexpr std::size_t kReadChunk = std::size_t {256} * 1024;
constexpr std::string_view kLineEnd = "\n\r";
} // namespace

// ---- Binary semaphore ----

TSemaphoreError::TSemaphoreError()
    : TOstrumError("TSemaphoreError", "Ein freies Semaphor wurde freigegeben.")
{
}

bool TBinarySemaphore::TryTake() noexcept
{
    bool expected = true;
    return FIsFree.compare_exchange_strong(expected, false, std::memory_order_acquire);
}

bool TBinarySemaphore::Take()
{
    // A reply usually follows within tens of microseconds: spin briefly before sleeping,
    // which saves the waiting caller two thread switches per command.
    for (int i = 0; i < kSpins; ++i) {
        if (TryTake())
            return true;
        if (FCancelled.load(std::memory_order_relaxed))
            return false;
        std::this_thread::yield();
    }
    std::unique_lock lock(FMutex);
    ++FWaiters;
    bool taken = false;
    FFree.wait(lock, [&] { return FCancelled.load() || (taken = TryTake()); });
    --FWaiters;
    return taken;
}

void TBinarySemaphore::Give()
{
    bool expected = false;
    if (!FIsFree.compare_exchange_strong(expected, true, std::memory_order_release))
        throw TSemaphoreError();
    int waiters = 0;
    {
        std::lock_guard lock(FMutex); // a waiter is either before its test or inside wait
        waiters = FWaiters;
    }
    if (waiters > 0)
        FFree.notify_one();
}

void TBinarySemaphore::Cancel()
{
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
    }
    FFree.notify_all();
}

// ---- Session ----

TThreadedOstrumTS3::TThreadedOstrumTS3(const std::string& host, std::uint16_t port, bool log)
    : TOstrumTS3(host, port, log)
{
    Start();
}

TThreadedOstrumTS3::TThreadedOstrumTS3(std::unique_ptr<ITransport> transport, const std::string& logPath)
    : TOstrumTS3(std::move(transport), logPath)
{
    Start();
}

void TThreadedOstrumTS3::Start()
{
    TThreadedOstrumTS3::SetTimeout(5000);
    FLongTimeout = 13371337;
    if (::pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw TConnectionError("Die Benachrichtigungen können nicht eingerichtet werden.");
    FReaderThread = std::thread([this] { ReaderLoop(); });
}

TThreadedOstrumTS3::~TThreadedOstrumTS3()
{
    FStopping = true;
    FClient->Shutdown(); // wakes the reader's wait for data at once
    FReplyLock.Cancel(); // and every wait on a semaphore, the reader's and the callers'
    FCommandLock.Cancel();
    FReplySignal.Cancel();
    {
        // A caller woken here leaves SendCommand with TConnectionClosedError; wait for that.
        std::unique_lock lock(FInsideMutex);
        FInsideLeft.wait(lock, [this] { return FInside == 0; });
    }
    if (FReaderThread.joinable())
        FReaderThread.join();
    ::close(FWakePipe[0]);
    ::close(FWakePipe[1]);
}

void TThreadedOstrumTS3::SetTimeout(std::int32_t milliseconds) { FTimeoutLimit = milliseconds; }

void TThreadedOstrumTS3::SendCommand(const std::string& command, bool wait, bool appendLineEnd)
{
    if (HoldsLineBreak(command))
        throw std::invalid_argument("A command line must not hold line breaks");
    const auto closed
        = [this] { return TConnectionClosedError("Die Verbindung zu " + FClient->Describe() + " ist geschlossen."); };
    const TInside inside(*this);
    if (FReaderStopped || FStopping)
        throw closed();
    if (!FCommandLock.Take())
        throw closed();
    FTimedOut = false;
    FStoppedWhileWaiting = false;
    {
        // What was collected before this command (the greeting, the rest of a reply that
        // timed out) is dropped; a line still arriving, perhaps a notification, is kept.
        std::lock_guard lock(FTextMutex);
        EraseText(0, FLineStart);
        FScanFrom = FScanFrom > FLineStart ? FScanFrom - FLineStart : 0;
        FLineStart = 0;
    }
    if (!FReplySignal.Take()) // taken before writing, so the reader's wake-up cannot be lost
        throw closed();
    {
        std::lock_guard lock(FHandOffMutex);
        if (FReaderStopped) {
            FReplySignal.Give();
            FCommandLock.Give();
            throw closed();
        }
        FAwaiting = wait;
        FQuietSince = wait ? NowNs() : -1;
    }
    try {
        WriteCommand(command, appendLineEnd);
    } catch (...) {
        // The cycle ends here: give back what this command took. Only when a stray reply
        // was handed over in the meantime has the reader given the signal, and holds the reply for us.
        bool handedOver = false;
        {
            std::lock_guard lock(FHandOffMutex);
            handedOver = wait && !FAwaiting;
            if (!handedOver) {
                FAwaiting = false;
                FQuietSince = -1;
                FReplySignal.Give();
                FCommandLock.Give();
            }
        }
        if (handedOver && FReplySignal.Take()) {
            FReplySignal.Give();
            ReleaseCycle(FHeldCycle = ++FCycles);
        }
        throw;
    }
    if (!wait) {
        FReplySignal.Give();
        FCommandLock.Give();
        return;
    }
    // The reader gives it: reply complete, time limit passed, or reader stopped.
    if (!FReplySignal.Take())
        throw closed(); // the session is being destroyed
    FReplySignal.Give();
    FHeldCycle = ++FCycles; // the command lock too, until the cycle is released
    if (FTimedOut) {
        ReleaseReply();
        throw TTimeoutError(FTimeoutLimit);
    }
    if (FStoppedWhileWaiting) {
        ReleaseReply();
        throw closed();
    }
}

TThreadedOstrumTS3::TInside::TInside(TThreadedOstrumTS3& session)
    : FSession(session)
{
    std::lock_guard lock(FSession.FInsideMutex);
    ++FSession.FInside;
}

TThreadedOstrumTS3::TInside::~TInside()
{
    std::lock_guard lock(FSession.FInsideMutex);
    if (--FSession.FInside == 0)
        FSession.FInsideLeft.notify_all();
}

void TThreadedOstrumTS3::ReleaseReply() { ReleaseCycle(FHeldCycle.load()); }

void TThreadedOstrumTS3::ReleaseCycle(std::uint64_t cycle)
{
    // Only the holder of the cycle gets it back: a release that comes late (its cycle already
    // given back, and perhaps the next caller's cycle begun) does nothing.
    if (cycle == 0 || !FHeldCycle.compare_exchange_strong(cycle, 0))
        return;
    FQuietSince = -1;
    FReplyLock.Give();
    // The command cycle ends here, not when the reader hands the reply over: a second caller
    // let in earlier could take the wake-up meant for this one (both would then wait for
    // ever), or change the command word and the flags that this one still reads.
    FCommandLock.Give();
}

// ---- Reader ----

void TThreadedOstrumTS3::ReaderLoop()
{
    std::vector<char> buffer(kReadChunk);
    try {
        while (!FStopping) {
            const std::size_t got = FClient->Read(buffer.data(), buffer.size(), NextWait());
            if (got == 0) {
                TickWithoutData();
                continue;
            }
            if (FTimeoutLimit >= 0 && FQuietSince >= 0)
                FQuietSince = NowNs(); // the silence is broken
            const std::string_view chunk(buffer.data(), got);
            if (FLogStream)
                FLogStream->Received(chunk);
            TTakenReply reply;
            bool complete = false;
            {
                std::lock_guard lock(FTextMutex);
                ReserveAppend(FReplyText, got);
                FReplyText.append(chunk);
                FArrived.Extend(FReplyText);
                complete = TakeCompleteReply(reply);
            }
            while (complete) {
                HandOver(reply);
                std::lock_guard lock(FTextMutex);
                complete = TakeCompleteReply(reply);
            }
        }
    } catch (const std::exception&) {
        // The connection was closed or failed; the callers learn it from ReaderStopped.
    }
    ReaderStopped();
}

bool TThreadedOstrumTS3::TakeCompleteReply(TTakenReply& reply)
{
    // Each complete line is looked at once: a notification line is cut out and queued, an
    // error line ends the reply (the first line only when it begins with "error ").
    std::size_t end;
    while ((end = FReplyText.find(kLineEnd, std::max(FLineStart, FScanFrom))) != std::string::npos) {
        const std::string_view line = std::string_view(FReplyText).substr(FLineStart, end - FLineStart);
        FScanFrom = 0;
        if (line.starts_with("notify")) {
            QueueNotification(line);
            EraseText(FLineStart, end + 2 - FLineStart);
            continue;
        }
        const bool first = FLineStart == 0;
        FLineStart = end + 2;
        if (line.starts_with(first ? "error " : "error")) {
            reply.checked = FArrived.Covers(FLineStart, reply.breaks);
            if (FLineStart == FReplyText.size()) {
                reply.text.swap(FReplyText); // the whole text is the reply: no copy of a large list
                FReplyText.clear();
                FArrived.Reset();
            } else {
                reply.text.assign(FReplyText, 0, FLineStart);
                EraseText(0, FLineStart);
            }
            FLineStart = 0;
            return true;
        }
    }
    // Searched up to here; an LF as the last byte may still pair with the next CR.
    FScanFrom = FReplyText.empty() ? 0 : FReplyText.size() - 1;
    return false;
}

void TThreadedOstrumTS3::EraseText(std::size_t at, std::size_t count)
{
    FReplyText.erase(at, count);
    FArrived.Erase(at, count);
}

void TThreadedOstrumTS3::HandOver(TTakenReply& reply)
{
    {
        std::lock_guard lock(FHandOffMutex);
        if (!FAwaiting)
            return; // nobody waits: the answer to quit or a keep-alive, or a reply after its time-out
    }
    if (!FReplyLock.Take()) // waits until the previous reply has been released
        return;
    StoreReply(reply.text, reply.checked ? &reply.breaks : nullptr);
    std::lock_guard lock(FHandOffMutex);
    FAwaiting = false;
    FQuietSince = -1;
    try {
        FReplySignal.Give();
    } catch (const TSemaphoreError&) {
    }
}

std::int64_t TThreadedOstrumTS3::NowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int32_t TThreadedOstrumTS3::NextWait() const noexcept
{
    // A read ends no later than the time limit of the reply awaited, so that the limit is kept
    // to the millisecond, not to the next tick.
    const std::int32_t tick = FReadTick;
    const std::int64_t since = FQuietSince;
    const std::int32_t limit = FTimeoutLimit;
    if (since < 0 || limit <= 0)
        return tick;
    const std::int64_t leftNs = std::int64_t {limit} * 1000000 - (NowNs() - since);
    const std::int64_t leftMs = (leftNs + 999999) / 1000000;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(leftMs, 1, tick));
}

void TThreadedOstrumTS3::TickWithoutData()
{
    const std::int64_t since = FQuietSince;
    const std::int32_t limit = FTimeoutLimit;
    if (since < 0 || limit < 0)
        return;
    if (limit > 0 && NowNs() - since < std::int64_t {limit} * 1000000)
        return; // 0: the first empty read times out
    {
        std::lock_guard lock(FHandOffMutex);
        if (!FAwaiting)
            return;
    }
    if (!FReplyLock.Take())
        return;
    std::lock_guard lock(FHandOffMutex);
    FAwaiting = false;
    FQuietSince = -1;
    FTimedOut = true;
    {
        std::lock_guard text(FTextMutex);
        FReplyText.clear();
        FArrived.Reset();
        FLineStart = 0;
        FScanFrom = 0;
    }
    try {
        FReplySignal.Give();
    } catch (const TSemaphoreError&) {
    }
}

void TThreadedOstrumTS3::ReaderStopped()
{
    std::lock_guard lock(FHandOffMutex);
    FReaderStopped = true;
    if (!FAwaiting || FStopping)
        return;
    // Wake the waiting caller: it finds the reader stopped and raises at once.
    FAwaiting = false;
    FQuietSince = -1;
    if (!FReplyLock.Take())
        return;
    FStoppedWhileWaiting = true;
    try {
        FReplySignal.Give();
    } catch (const TSemaphoreError&) {
    }
}

// ---- Notifications ----

void TThreadedOstrumTS3::QueueNotification(std::string_view line)
{
    if (!FHasHandler)
        return; // no handler: the line is dropped so that the reply in progress still completes
    const std::string text = OstrumTS3::DecodeUtf8(line);
    TNotifyMemory memory;
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        memory.Params = text;
    } else {
        memory.Event = text.substr(0, blank);
        memory.Params = text.substr(blank + 1);
    }
    {
        std::lock_guard lock(FNotifyMutex);
        FQueue.push_back(std::move(memory));
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(FWakePipe[1], &byte, 1);
}

void TThreadedOstrumTS3::SetOnNotify(TTS3NotifyEvent handler)
{
    std::lock_guard lock(FNotifyMutex);
    FOnNotify = std::move(handler);
    FHasHandler = static_cast<bool>(FOnNotify);
}

TTS3NotifyEvent TThreadedOstrumTS3::OnNotify() const
{
    std::lock_guard lock(FNotifyMutex);
    return FOnNotify;
}

std::size_t TThreadedOstrumTS3::DispatchNotifications(std::chrono::milliseconds timeout)
{
    bool queued = false;
    {
        std::lock_guard lock(FNotifyMutex);
        queued = !FQueue.empty();
    }
    // The pipe holds at most one byte per queued call (a full pipe drops bytes): the queue decides.
    pollfd p {FWakePipe[0], POLLIN, 0};
    if (!queued && ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return 0;
    std::size_t ran = 0;
    while (true) {
        TNotifyMemory memory;
        TTS3NotifyEvent handler;
        {
            std::lock_guard lock(FNotifyMutex);
            if (FQueue.empty())
                break;
            memory = std::move(FQueue.front());
            FQueue.pop_front();
            char byte;
            [[maybe_unused]] const auto drained = ::read(FWakePipe[0], &byte, 1);
            handler = FOnNotify;
        }
        ++ran;
        if (handler)
            handler(memory.Event, memory.Params);
    }
    return ran;
}

} // namespace OstrumTS3
