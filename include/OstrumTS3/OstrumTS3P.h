// The threaded session: the connection is read by a reader thread of its own, which hands
// each complete reply to the waiting caller, enforces the reply time limit, and queues the
// server's notification lines for the thread that dispatches them.
//
// Threads:
// - Command operations run on the caller's thread. Several threads may call them; one
//   command cycle runs at a time (FCommandLock) and each caller gets its own reply. A cycle
//   ends when its reply is released (the command operations do that themselves), so a caller
//   of SendCommand with wait holds off the others until it calls ReleaseReply.
// - The reader thread alone reads the socket; it also writes the keep-alive (under the command
//   lock) and reconnects. It never runs user code. After a reconnect, a restorer thread sends
//   the remembered state again before any caller's command.
// - Notification handlers run on whichever thread calls DispatchNotifications, in the order
//   the lines arrived, once each, outside every lock of the session. A handler may call any
//   operation of the session, including commands, and may change the handler.
// - Destroying the session stops the reader at once (it does not wait for a read tick);
//   notifications still queued are discarded. A caller still waiting for a reply is woken
//   with TConnectionClosedError; after that it must not touch the session again.
//
// Errors: every command operation raises what it raises on TOstrumTS3 (see there). The time
// limit is kept by the reader; when the reader stops (the server closed, a socket error), a
// waiting caller gets TConnectionClosedError at once, and so does every later command. With
// reconnecting on, a caller whose reply was lost gets TOutcomeUnknownError instead, and later
// callers wait for the restore within their time limit.
#pragma once

#include "OstrumTS3/OstrumTS3.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace OstrumTS3 {

// A counter that is 1 (free) or 0 (taken). Taking waits until it is free; giving one that
// is already free is an error (TSemaphoreError). It is not owned by a thread: one thread
// may take it and another give it back.
class TBinarySemaphore
{
public:
    TBinarySemaphore() = default;
    TBinarySemaphore(const TBinarySemaphore&) = delete;
    TBinarySemaphore& operator=(const TBinarySemaphore&) = delete;

    // Returns false (without taking) once the semaphore was cancelled.
    bool Take();
    // Takes it when it is free now; never waits.
    bool TryTake() noexcept;
    void Give();
    // Wakes every waiter for good: the session is going away.
    void Cancel();

private:
    bool TakeIfFree() noexcept;
    static constexpr int kSpins = 200;
    std::atomic<bool> FIsFree {true};
    std::atomic<bool> FCancelled {false};
    std::mutex FMutex;
    std::condition_variable FFree;
    int FWaiters = 0;
};

class TSemaphoreError : public TOstrumError
{
public:
    TSemaphoreError();
};

// Handler of one notification: the event word ("notifyclientmoved") and the rest of the
// line, still escaped (read it with GetString and its kin).
using TTS3NotifyEvent = std::function<void(const std::string& event, const std::string& params)>;

class TSwappableTransport;

// What happened to the connection, for the connection handler.
struct TConnectionEvent
{
    enum class TKind {
        Lost,     // the server closed the connection, or reading or writing it failed
        Restored, // reconnected and set up again
        GivenUp,  // no more attempts to reconnect
    };
    TKind kind;
    std::string message;
};
using TConnectionHandler = std::function<void(const TConnectionEvent& event)>;
// Handler of dropped notifications: how many were dropped since it last ran.
using TOverflowHandler = std::function<void(std::uint64_t dropped)>;

// Whether and how a threaded session reconnects after losing its connection.
struct TReconnectPolicy
{
    bool enabled = false;
    std::uint32_t attempts = 10;                    // 0: without end
    std::chrono::milliseconds firstDelay {1000};    // doubled after each attempt ...
    std::chrono::milliseconds longestDelay {60000}; // ... up to this
    double jitter = 0.2;                            // each delay varies by up to this share
};

class TThreadedOstrumTS3 : public TOstrumTS3
{
public:
    // Connects and starts the reader; raises what TOstrumTS3's constructor raises.
    TThreadedOstrumTS3(const std::string& host, std::uint16_t port, bool log = false);
    explicit TThreadedOstrumTS3(std::unique_ptr<ITransport> transport, const std::string& logPath = {});
    ~TThreadedOstrumTS3() override;

    // The reader collects the reply; with wait the caller holds it until ReleaseReply (the
    // command operations do that themselves). Raises TTimeoutError after the time limit and
    // TConnectionClosedError at once when the reader has stopped.
    void SendCommand(const std::string& command, bool wait = true, bool appendLineEnd = true) override;
    // Gives the held reply back to the reader; idempotent. Call it only from the thread that
    // holds the reply (the one whose SendCommand returned it).
    void ReleaseReply() override;
    // The reply time limit: the longest silence tolerated while a reply is awaited, kept to
    // the millisecond. Negative: no limit; 0: the first empty read tick times out.
    void SetTimeout(std::int32_t milliseconds) override;

    // The longest single wait of the reader, and the step in which silence is counted. It takes
    // effect from the reader's next read (a read already begun keeps its tick).
    void SetReadTick(std::int32_t milliseconds) { FReadTick = milliseconds > 0 ? milliseconds : 1; }

    // Sends whoami by itself once no command went out for this long (0: never), through the
    // command lock like any command; its reply is dropped. The default, 20 s, keeps a session
    // alive on servers that close idle ones after 30 s. A keep-alive that cannot be written
    // means the connection is lost.
    void SetKeepAlive(std::chrono::seconds interval);
    // The handler of connection events; it runs on the thread that calls DispatchNotifications,
    // in order with the notifications, outside every lock of the session.
    void SetOnConnection(TConnectionHandler handler);
    // Reconnecting (off by default). After a loss the reader connects anew over the same
    // transport settings (an SSH host key is checked again) and, before any caller's command,
    // sends again the state-changing commands that succeeded: login, use, the nickname
    // (clientupdate client_nickname=...) and each servernotifyregister (logout and
    // servernotifyunregister forget them). A command waiting to be sent waits for that within
    // its time limit; a command whose reply was lost raises TOutcomeUnknownError and is never
    // resent. Events: Lost, then Restored or, after the last attempt or a refused restore, GivenUp.
    void SetReconnect(const TReconnectPolicy& policy);

    // The notification handler; set it before registering for notifications.
    void SetOnNotify(TTS3NotifyEvent handler);
    TTS3NotifyEvent OnNotify() const;
    // The most notifications kept queued for DispatchNotifications (default 100000, at least 1;
    // it takes effect with the next notification). Past it the oldest queued notification is
    // dropped and counted, so that a dispatcher that falls behind costs bounded memory.
    // Connection events are never dropped and do not count.
    void SetNotificationLimit(std::size_t limit);
    std::size_t NotificationLimit() const noexcept { return FNotificationLimit; }
    // Notifications dropped by the limit since the session began.
    std::uint64_t DroppedNotifications() const noexcept { return FDroppedTotal; }
    // The handler told how many notifications were dropped: it runs on the thread that calls
    // DispatchNotifications, outside every lock, before the first call queued after the gap,
    // with the count since it ran last. Without it the count is only kept in DroppedNotifications.
    void SetOnOverflow(TOverflowHandler handler);
    // Runs the queued notification calls (and connection events) in order; waits up to timeout
    // for the first one, and returns at once when the reader has stopped. Returns how many ran.
    // An exception of a handler propagates; the calls after it stay queued.
    std::size_t DispatchNotifications(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // A descriptor that is readable while notification calls are queued, and for good once the
    // reader has stopped (for poll/select).
    int NotificationHandle() const noexcept { return FWakePipe[0]; }
    // True until the reader has stopped (the server closed the connection, or a socket error).
    bool ReaderRunning() const noexcept { return !FReaderStopped; }

protected:
    std::uint64_t HeldCycle() const noexcept override { return FHeldCycle.load(); }
    void ReleaseCycle(std::uint64_t cycle) override;

private:
    struct TNotifyMemory
    {
        std::string Event;
        std::string Params;
        std::optional<TConnectionEvent> Connection; // a connection event instead of a notification
    };
    void QueueConnectionEvent(TConnectionEvent event);
    void KeepAliveWhenIdle();
    // restoring: the restore's own commands, which go before the callers waiting for it.
    void SendCycle(const std::string& command, bool wait, bool appendLineEnd, bool restoring);
    void ReadUntilLost(std::vector<char>& buffer);
    bool Reconnect(); // true: a new connection is in place and its restore runs
    void Restore();
    void GiveUp(const std::string& message);
    void WaitForRestore();
    void WakeCallerOnLoss();
    void Remember(const std::string& command);

protected:
    void PauseBeforeResend(std::chrono::milliseconds delay) override;

private:
    void Start();
    void ReaderLoop();
    // A complete reply cut from FReplyText, and its line breaks when it was checked as it arrived.
    struct TTakenReply
    {
        std::string text;
        std::vector<std::size_t> breaks;
        bool checked = false;
    };
    // Handles the bytes just appended to FReplyText; returns a complete reply to hand over.
    bool TakeCompleteReply(TTakenReply& reply);
    // Removes bytes from FReplyText together with what is known of them (FTextMutex held).
    void EraseText(std::size_t at, std::size_t count);
    void HandOver(TTakenReply& reply);
    void TickWithoutData();
    static std::int64_t NowNs() noexcept;
    // How long the reader's next read may wait: a tick, or less when the time limit ends sooner.
    std::int32_t NextWait() const noexcept;
    void ReaderStopped();
    void WakeCallerOnStop();
    void QueueNotification(std::string_view line);
    void DrainWakePipe(); // FNotifyMutex held, the queue empty

    TBinarySemaphore FCommandLock;
    TBinarySemaphore FReplyLock;
    TBinarySemaphore FReplySignal;
    std::thread FReaderThread;

    mutable std::mutex FNotifyMutex;
    TTS3NotifyEvent FOnNotify;
    TConnectionHandler FOnConnection;
    std::atomic<bool> FHasHandler {false};
    std::deque<TNotifyMemory> FQueue;
    TOverflowHandler FOnOverflow;
    std::size_t FQueuedNotifications = 0; // in FQueue, without the connection events
    std::uint64_t FDroppedUnreported = 0; // dropped since the overflow handler last ran
    std::atomic<std::size_t> FNotificationLimit {100000};
    std::atomic<std::uint64_t> FDroppedTotal {0};
    int FWakePipe[2] = {-1, -1};

    // When the silence began that the time limit counts (steady clock, ns); -1: no reply awaited.
    std::atomic<std::int64_t> FQuietSince {-1};
    std::atomic<std::int64_t> FLastWrite {0};                  // steady clock, ns
    std::atomic<std::int64_t> FKeepAliveNs {20'000'000'000LL}; // 0: off
    std::mutex FPauseMutex;                                    // FStopping, for waits before a resend
    std::condition_variable FPauseEnd;
    std::atomic<int> FFloodWaits {0}; // callers waiting out a flood refusal or the pacing

    TSwappableTransport* FSwappable = nullptr; // FClient, which can take a new connection
    struct TRemembered
    {
        std::string login, use, nickname;
        std::vector<std::string> registrations;
    };
    std::mutex FRestoreMutex; // the policy, what is remembered, and FReconnecting for its waiters
    std::condition_variable FRestoreCv;
    TReconnectPolicy FReconnect;
    TRemembered FRemembered;
    std::atomic<bool> FReconnecting {false};
    bool FGivenUp = false;
    std::atomic<bool> FLossReported {false};
    std::atomic<bool> FLostInFlight {false};
    std::thread FRestorer;
    std::atomic<std::int32_t> FTimeoutLimit {5000};
    std::atomic<std::int32_t> FReadTick {1000};
    std::atomic<bool> FTimedOut {false};
    std::atomic<std::uint64_t> FHeldCycle {0}; // the cycle whose reply a caller holds, 0 for none
    std::uint64_t FCycles = 0;                 // cycles begun; changed only under FCommandLock
    std::atomic<bool> FStopping {false};

    // Whether a caller waits for a reply, and whether the reader has stopped: changed together.
    std::mutex FHandOffMutex;
    bool FAwaiting = false;
    bool FAnswerOwed = false; // the line awaited gets a reply (a blank one gets none)
    std::atomic<bool> FReaderStopped {false};

    // Callers inside SendCommand, so that destruction can wake them and wait until they left.
    struct TInside
    {
        explicit TInside(TThreadedOstrumTS3& session);
        ~TInside();
        TInside(const TInside&) = delete;
        TInside& operator=(const TInside&) = delete;
        TThreadedOstrumTS3& FSession;
    };
    std::mutex FInsideMutex;
    std::condition_variable FInsideLeft;
    int FInside = 0;

    std::mutex FTextMutex;      // FReplyText: appended by the reader, trimmed by callers
    std::size_t FLineStart = 0; // start of the line being collected in FReplyText
    std::size_t FScanFrom = 0;  // FReplyText before this holds no line end not yet handled
    TArrivalScan FArrived;      // FReplyText checked while it arrives
    std::atomic<bool> FStoppedWhileWaiting {false};
};

} // namespace OstrumTS3
