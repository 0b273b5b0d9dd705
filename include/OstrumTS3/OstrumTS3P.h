// The threaded session: the connection is read by a reader thread of its own, which hands
// each complete reply to the waiting caller, enforces the reply time limit, and queues the
// server's notification lines for the thread that dispatches them.
//
// Threads:
// - Command operations run on the caller's thread. Several threads may call them; one
//   command cycle runs at a time (FCommandLock) and each caller gets its own reply. A cycle
//   ends when its reply is released (the command operations do that themselves), so a caller
//   of SendCommand with wait holds off the others until it calls ReleaseReply.
// - The reader thread alone reads the socket. It never runs user code.
// - Notification handlers run on whichever thread calls DispatchNotifications, in the order
//   the lines arrived, once each, outside every lock of the session. A handler may call any
//   operation of the session, including commands, and may change the handler.
// - Destroying the session stops the reader at once (it does not wait for a read tick);
//   notifications still queued are discarded. A caller still waiting for a reply is woken
//   with TConnectionClosedError; after that it must not touch the session again.
//
// Errors: every command operation raises what it raises on TOstrumTS3 (see there). The time
// limit is kept by the reader; when the reader stops (the server closed, a socket error), a
// waiting caller gets TConnectionClosedError at once, and so does every later command.
#pragma once

#include "OstrumTS3/OstrumTS3.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    void Give();
    // Wakes every waiter for good: the session is going away.
    void Cancel();

private:
    bool TryTake() noexcept;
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

    // The notification handler; set it before registering for notifications.
    void SetOnNotify(TTS3NotifyEvent handler);
    TTS3NotifyEvent OnNotify() const;
    // Runs the queued notification calls in order; waits up to timeout for the first one.
    // Returns how many ran. An exception of a handler propagates; the calls after it stay queued.
    std::size_t DispatchNotifications(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // A descriptor that is readable while notification calls are queued (for poll/select).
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
    };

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
    void QueueNotification(std::string_view line);

    TBinarySemaphore FCommandLock;
    TBinarySemaphore FReplyLock;
    TBinarySemaphore FReplySignal;
    std::thread FReaderThread;

    mutable std::mutex FNotifyMutex;
    TTS3NotifyEvent FOnNotify;
    std::atomic<bool> FHasHandler {false};
    std::deque<TNotifyMemory> FQueue;
    int FWakePipe[2] = {-1, -1};

    // When the silence began that the time limit counts (steady clock, ns); -1: no reply awaited.
    std::atomic<std::int64_t> FQuietSince {-1};
    std::atomic<std::int32_t> FTimeoutLimit {5000};
    std::atomic<std::int32_t> FReadTick {1000};
    std::atomic<bool> FTimedOut {false};
    std::atomic<std::uint64_t> FHeldCycle {0}; // the cycle whose reply a caller holds, 0 for none
    std::uint64_t FCycles = 0;                 // cycles begun; changed only under FCommandLock
    std::atomic<bool> FStopping {false};

    // Whether a caller waits for a reply, and whether the reader has stopped: changed together.
    std::mutex FHandOffMutex;
    bool FAwaiting = false;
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
