#include "OstrumTS3/OstrumTS3P.h"

#include "threaded/SwappableTransport.h"

#include "session/LargeText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <unistd.h>
#include <utility>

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

bool TBinarySemaphore::TakeIfFree() noexcept
{
    bool expected = true;
    return FIsFree.compare_exchange_strong(expected, false, std::memory_order_acquire);
}

bool TBinarySemaphore::TryTake() noexcept { return !FCancelled.load(std::memory_order_relaxed) && TakeIfFree(); }

bool TBinarySemaphore::Take()
{
    // A reply usually follows within tens of microseconds: spin briefly before sleeping,
    // which saves the waiting caller two thread switches per command.
    for (int i = 0; i < kSpins; ++i) {
        if (TakeIfFree())
            return true;
        if (FCancelled.load(std::memory_order_relaxed))
            return false;
        std::this_thread::yield();
    }
    std::unique_lock lock(FMutex);
    ++FWaiters;
    bool taken = false;
    FFree.wait(lock, [&] { return FCancelled.load() || (taken = TakeIfFree()); });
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
    auto swappable = std::make_unique<TSwappableTransport>(std::move(FClient));
    FSwappable = swappable.get();
    FClient = std::move(swappable);
    if (::pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw TConnectionError("Die Benachrichtigungen können nicht eingerichtet werden.");
    // Idle time counts from the connection: a session that sent nothing yet is not idle since
    // the clock began (its first empty read tick sent a whoami nobody had asked for).
    FLastWrite = NowNs();
    FReaderThread = std::thread([this] { ReaderLoop(); });
}

TThreadedOstrumTS3::~TThreadedOstrumTS3()
{
    {
        std::lock_guard lock(FPauseMutex);
        FStopping = true;
    }
    FPauseEnd.notify_all(); // a caller waiting out a flood refusal, and the reader between attempts
    {
        std::lock_guard lock(FRestoreMutex);
    }
    FRestoreCv.notify_all(); // callers waiting for a restore
    FClient->Shutdown();     // wakes the reader's wait for data at once
    FReplyLock.Cancel();     // and every wait on a semaphore, the reader's and the callers'
    FCommandLock.Cancel();
    FReplySignal.Cancel();
    {
        // A caller woken here leaves SendCommand with TConnectionClosedError; wait for that.
        std::unique_lock lock(FInsideMutex);
        FInsideLeft.wait(lock, [this] { return FInside == 0; });
    }
    if (FReaderThread.joinable())
        FReaderThread.join();
    if (FRestorer.joinable())
        FRestorer.join();
    ::close(FWakePipe[0]);
    ::close(FWakePipe[1]);
}

void TThreadedOstrumTS3::SetTimeout(std::int32_t milliseconds) { FTimeoutLimit = milliseconds; }

void TThreadedOstrumTS3::SendCommand(const std::string& command, bool wait, bool appendLineEnd)
{
    for (std::uint32_t tries = 1;; ++tries) {
        PaceCommand();
        SendCycle(command, wait, appendLineEnd, false);
        const auto delay = wait ? FloodDelay(tries) : std::nullopt;
        if (!delay) {
            if (wait)
                Remember(command);
            return;
        }
        // Refused unrun for flooding: give the cycle back, so that others are not held up
        // while this caller waits, then send again.
        ReleaseReply();
        PauseBeforeResend(*delay);
    }
}

void TThreadedOstrumTS3::PauseBeforeResend(std::chrono::milliseconds delay)
{
    ++FFloodWaits;
    struct TLeave
    {
        std::atomic<int>& waits;
        ~TLeave() { --waits; }
    } leave {FFloodWaits};
    std::unique_lock lock(FPauseMutex);
    if (FPauseEnd.wait_for(lock, delay, [this] { return FStopping.load(); }))
        throw TConnectionClosedError("Die Verbindung zu " + FClient->Describe() + " ist geschlossen.");
}

void TThreadedOstrumTS3::SendCycle(const std::string& command, bool wait, bool appendLineEnd, bool restoring)
{
    if (HoldsLineBreak(command))
        throw std::invalid_argument("A command line must not hold line breaks");
    const auto closed
        = [this] { return TConnectionClosedError("Die Verbindung zu " + FClient->Describe() + " ist geschlossen."); };
    const TInside inside(*this);
    while (true) {
        if (FReaderStopped || FStopping)
            throw closed();
        if (!restoring)
            WaitForRestore();
        if (!FCommandLock.Take())
            throw closed();
        if (restoring || !FReconnecting)
            break;
        FCommandLock.Give(); // the connection went while this caller waited: the restore goes first
    }
    FLostInFlight = false;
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
        FAnswerOwed = IsAnswered(command, appendLineEnd);
        FQuietSince = wait ? NowNs() : -1;
        if (!wait && IsAnswered(command, appendLineEnd))
            ++FStale; // counted before it is written: its reply may come at once
        FLastWrite = NowNs();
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
    if (FLostInFlight) {
        ReleaseReply();
        throw TOutcomeUnknownError(FClient->Describe(), command.substr(0, command.find(' ')));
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
    do {
        ReadUntilLost(buffer);
    } while (!FStopping && Reconnect());
    ReaderStopped();
}

void TThreadedOstrumTS3::ReadUntilLost(std::vector<char>& buffer)
{
    try {
        while (!FStopping) {
            const std::size_t got = FClient->Read(buffer.data(), buffer.size(), NextWait());
            if (got == 0) {
                TickWithoutData();
                KeepAliveWhenIdle();
                continue;
            }
            // A read keeps the wait it began with: one begun before the command went out may
            // end past the time limit. Data after the limit came too late, as it would have had
            // the read ended in time.
            if (FTimeoutLimit > 0 && FQuietSince >= 0)
                TickWithoutData();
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
        if (FStale > 0) {
            --FStale; // the answer to quit or a keep-alive, or a reply after its time-out
            return;
        }
        if (!FAwaiting)
            return; // nobody asked for it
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

void TThreadedOstrumTS3::KeepAliveWhenIdle()
{
    const std::int64_t interval = FKeepAliveNs;
    // Not while a caller waits out a flood refusal: a command sent into the server's wait counts
    // towards a ban. Nor past the pacing: a full window means recent commands anyway.
    if (interval <= 0 || NowNs() - FLastWrite < interval || FReconnecting || FFloodWaits > 0)
        return;
    // Through the command lock, like any command, so that it never slips into a caller's
    // cycle; a caller that holds the lock is sending anyway. A failed write ends the reader:
    // the connection is lost.
    if (!FCommandLock.TryTake())
        return;
    if (!TryPaceNow()) {
        FCommandLock.Give();
        return;
    }
    try {
        {
            std::lock_guard lock(FHandOffMutex);
            ++FStale;
            FLastWrite = NowNs();
        }
        WriteCommand("whoami", true);
    } catch (...) {
        FCommandLock.Give();
        throw;
    }
    FCommandLock.Give();
}

void TThreadedOstrumTS3::SetKeepAlive(std::chrono::seconds interval)
{
    FKeepAliveNs = interval.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count() : 0;
}

std::int32_t TThreadedOstrumTS3::NextWait() const noexcept
{
    // A read ends no later than the time limit of the reply awaited, so that the limit is kept
    // to the millisecond, not to the next tick.
    std::int32_t tick = FReadTick;
    if (const std::int64_t interval = FKeepAliveNs; interval > 0) {
        const std::int64_t dueMs = (interval - (NowNs() - FLastWrite) + 999999) / 1000000;
        tick = static_cast<std::int32_t>(std::clamp<std::int64_t>(dueMs, 1, tick));
    }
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
    // What is still to come of the reply, up to its error line, is dropped when it comes; what
    // arrived of it stays, so that the rest completes it (a blank line has no reply to come).
    if (FAnswerOwed)
        ++FStale;
    try {
        FReplySignal.Give();
    } catch (const TSemaphoreError&) {
    }
}

// ---- Reconnecting ----

void TThreadedOstrumTS3::SetReconnect(const TReconnectPolicy& policy)
{
    std::lock_guard lock(FRestoreMutex);
    FReconnect = policy;
}

void TThreadedOstrumTS3::Remember(const std::string& command)
{
    const std::string_view word = std::string_view(command).substr(0, command.find(' '));
    if (word != "login" && word != "logout" && word != "use" && word != "clientupdate" && word != "servernotifyregister"
        && word != "servernotifyunregister")
        return;
    if (FReplyLines.empty() || !FReplyLines.back().starts_with("error id=0 "))
        return;
    // The server forgets registrations on login, logout and use; the lines are kept as sent
    // (escaped), and the password only in memory.
    std::lock_guard lock(FRestoreMutex);
    if (word == "login" || word == "logout") {
        FRemembered.login = word == "login" ? command : std::string();
        FRemembered.use.clear();
        FRemembered.registrations.clear();
    } else if (word == "use") {
        FRemembered.use = command;
        FRemembered.registrations.clear();
    } else if (word == "clientupdate") {
        const std::size_t at = command.find(" client_nickname=");
        if (at != std::string::npos)
            FRemembered.nickname = "clientupdate" + command.substr(at, command.find(' ', at + 1) - at);
    } else if (word == "servernotifyregister") {
        if (std::find(FRemembered.registrations.begin(), FRemembered.registrations.end(), command)
            == FRemembered.registrations.end())
            FRemembered.registrations.push_back(command);
    } else {
        FRemembered.registrations.clear();
    }
}

void TThreadedOstrumTS3::WaitForRestore()
{
    if (!FReconnecting)
        return;
    std::unique_lock lock(FRestoreMutex);
    const auto done = [this] { return !FReconnecting || FStopping || FReaderStopped; };
    const std::int32_t limit = FTimeoutLimit;
    if (limit < 0)
        FRestoreCv.wait(lock, done);
    else if (!FRestoreCv.wait_for(lock, std::chrono::milliseconds(limit), done))
        throw TConnectionClosedError("Die Verbindung zu " + FClient->Describe()
                                     + " ist verloren und noch nicht wiederhergestellt.");
}

bool TThreadedOstrumTS3::Reconnect()
{
    TReconnectPolicy policy;
    {
        std::lock_guard lock(FRestoreMutex);
        policy = FReconnect;
        if (!policy.enabled || FGivenUp)
            return false;
        FReconnecting = true; // callers wait for the restore from now on
    }
    const std::string peer = FClient->Describe();
    WakeCallerOnLoss();
    if (!FLossReported.exchange(true))
        QueueConnectionEvent({TConnectionEvent::TKind::Lost, "Die Verbindung zu " + peer + " ist verloren."});
    if (FRestorer.joinable())
        FRestorer.join(); // a restore cut short by this loss; it was woken above
    std::minstd_rand random(static_cast<unsigned>(NowNs()));
    std::uniform_real_distribution<double> spread(-policy.jitter, policy.jitter);
    std::string why = "kein Versuch";
    auto delay = policy.firstDelay;
    for (std::uint32_t attempt = 0; policy.attempts == 0 || attempt < policy.attempts; ++attempt) {
        // Backing off, and not in step with other clients: a burst of connections from one
        // address can earn a block.
        const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(delay.count() * (1.0 + spread(random))));
        {
            std::unique_lock lock(FPauseMutex);
            if (FPauseEnd.wait_for(lock, wait, [this] { return FStopping.load(); }))
                return false;
        }
        delay = std::min(delay * 2, policy.longestDelay);
        try {
            if (!FSwappable->Replace()) {
                why = "die Verbindung kann nicht neu aufgebaut werden";
                break;
            }
        } catch (const std::exception& e) {
            why = e.what();
            continue;
        }
        {
            std::lock_guard text(FTextMutex);
            FReplyText.clear();
            FArrived.Reset();
            FLineStart = 0;
            FScanFrom = 0;
        }
        {
            std::lock_guard lock(FHandOffMutex);
            FStale = 0; // what the old connection still owed will never come
        }
        FRestorer = std::thread([this] { Restore(); });
        return true;
    }
    GiveUp("Die Verbindung zu " + peer + " wurde nicht wiederhergestellt: " + why);
    return false;
}

void TThreadedOstrumTS3::Restore()
{
    TRemembered state;
    {
        std::lock_guard lock(FRestoreMutex);
        state = FRemembered;
    }
    std::vector<std::string> lines;
    for (const std::string* line : {&state.login, &state.use, &state.nickname})
        if (!line->empty())
            lines.push_back(*line);
    lines.insert(lines.end(), state.registrations.begin(), state.registrations.end());
    try {
        for (const std::string& line : lines) {
            for (std::uint32_t tries = 1;; ++tries) {
                SendCycle(line, true, true, true);
                const auto delay = FloodDelay(tries);
                if (!delay)
                    break;
                ReleaseReply();
                PauseBeforeResend(*delay);
            }
            const std::string error = FReplyLines.empty() ? std::string() : FReplyLines.back();
            ReleaseReply();
            if (!error.starts_with("error id=0 ")) {
                // Refused now (a changed password, a server gone): trying again will not help.
                GiveUp("Die Verbindung zu " + FClient->Describe() + " wurde nicht wiederhergestellt: \u201E"
                       + line.substr(0, line.find(' ')) + "\u201C wurde abgelehnt (" + error + ").");
                FSwappable->Shutdown();
                return;
            }
        }
    } catch (const std::exception&) {
        return; // lost again while restoring: the reader tries once more
    }
    {
        std::lock_guard lock(FRestoreMutex);
        FReconnecting = false;
    }
    FRestoreCv.notify_all();
    FLossReported = false;
    QueueConnectionEvent(
        {TConnectionEvent::TKind::Restored, "Die Verbindung zu " + FClient->Describe() + " ist wiederhergestellt."});
}

void TThreadedOstrumTS3::GiveUp(const std::string& message)
{
    {
        std::lock_guard lock(FRestoreMutex);
        FGivenUp = true;
    }
    QueueConnectionEvent({TConnectionEvent::TKind::GivenUp, message});
}

void TThreadedOstrumTS3::WakeCallerOnLoss()
{
    std::lock_guard lock(FHandOffMutex);
    if (!FAwaiting)
        return;
    // Its command went out and its reply will not come: it learns that the outcome is unknown.
    FAwaiting = false;
    FQuietSince = -1;
    if (!FReplyLock.Take())
        return;
    FLostInFlight = true;
    try {
        FReplySignal.Give();
    } catch (const TSemaphoreError&) {
    }
}

void TThreadedOstrumTS3::ReaderStopped()
{
    WakeCallerOnStop();
    {
        std::lock_guard lock(FRestoreMutex); // callers waiting for a restore learn there is none
    }
    FRestoreCv.notify_all();
    // Then the dispatcher: it stays awake from now on, since there is nothing more to wait for
    // (this byte is never drained: each queued call drains its own).
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(FWakePipe[1], &byte, 1);
    if (!FStopping && !FLossReported.exchange(true))
        QueueConnectionEvent({TConnectionEvent::TKind::Lost, "Die Verbindung zu " + FClient->Describe() + " ist verloren."});
}

void TThreadedOstrumTS3::WakeCallerOnStop()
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
        ++FQueuedNotifications;
        // A dispatcher that falls behind must not cost unbounded memory: the oldest go first,
        // and the dispatcher learns how many. Its wake-up byte stays; an empty queue drains it.
        const std::size_t limit = std::max<std::size_t>(FNotificationLimit, 1);
        while (FQueuedNotifications > limit) {
            const auto oldest = std::find_if(FQueue.begin(), FQueue.end(), [](const TNotifyMemory& m) { return !m.Connection; });
            FQueue.erase(oldest);
            --FQueuedNotifications;
            ++FDroppedUnreported;
            ++FDroppedTotal;
        }
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(FWakePipe[1], &byte, 1);
}

void TThreadedOstrumTS3::SetNotificationLimit(std::size_t limit) { FNotificationLimit = std::max<std::size_t>(limit, 1); }

void TThreadedOstrumTS3::SetOnOverflow(TOverflowHandler handler)
{
    std::lock_guard lock(FNotifyMutex);
    FOnOverflow = std::move(handler);
}

void TThreadedOstrumTS3::DrainWakePipe()
{
    // Called with the queue found empty under FNotifyMutex: each byte left belongs to a call
    // already run (a queuing thread writes its byte after it let go of the lock), and would
    // otherwise keep the handle readable for nothing.
    char bytes[256];
    while (::read(FWakePipe[0], bytes, sizeof bytes) > 0) {
    }
    // The reader's last byte must stay: it may have come just now.
    if (FReaderStopped) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(FWakePipe[1], &byte, 1);
    }
}

void TThreadedOstrumTS3::QueueConnectionEvent(TConnectionEvent event)
{
    {
        std::lock_guard lock(FNotifyMutex);
        FQueue.push_back({{}, {}, std::move(event)});
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(FWakePipe[1], &byte, 1);
}

void TThreadedOstrumTS3::SetOnConnection(TConnectionHandler handler)
{
    std::lock_guard lock(FNotifyMutex);
    FOnConnection = std::move(handler);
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
        queued = !FQueue.empty() || FDroppedUnreported > 0;
    }
    // The pipe holds at most one byte per queued call (a full pipe drops bytes): the queue decides.
    pollfd p {FWakePipe[0], POLLIN, 0};
    if (!queued && ::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return 0;
    std::size_t ran = 0;
    while (true) {
        TNotifyMemory memory;
        TTS3NotifyEvent handler;
        TConnectionHandler connectionHandler;
        TOverflowHandler overflowHandler;
        std::uint64_t dropped = 0;
        {
            std::lock_guard lock(FNotifyMutex);
            if (FDroppedUnreported > 0) {
                // The dropped ones were the oldest: the gap is in front of what is queued now.
                dropped = std::exchange(FDroppedUnreported, 0);
                overflowHandler = FOnOverflow;
            } else {
                if (FQueue.empty()) {
                    DrainWakePipe();
                    break;
                }
                memory = std::move(FQueue.front());
                FQueue.pop_front();
                if (!memory.Connection)
                    --FQueuedNotifications;
                char byte;
                [[maybe_unused]] const auto drained = ::read(FWakePipe[0], &byte, 1);
                handler = FOnNotify;
                connectionHandler = FOnConnection;
            }
        }
        if (dropped > 0) {
            if (overflowHandler) {
                ++ran;
                overflowHandler(dropped);
            }
            continue;
        }
        ++ran;
        if (memory.Connection) {
            if (connectionHandler)
                connectionHandler(*memory.Connection);
        } else if (handler) {
            handler(memory.Event, memory.Params);
        }
    }
    return ran;
}

} // namespace OstrumTS3
