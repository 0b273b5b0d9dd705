// The ServerQuery session: one TCP connection, one command line at a time, each reply
// collected up to its error line, decoded, checked and read into a typed record.
//
// Threads: a TOstrumTS3 reads on the caller's thread. Commands from several threads are
// serialised, but the record a command fills belongs to its caller. See TThreadedOstrumTS3
// for the session with a reader thread and notifications.
//
// Text in and out is UTF-8. Every failure is an exception derived from TOstrumError
// (Errors.h); bad arguments raise std::invalid_argument before anything is sent.
#pragma once

#include "commands/OstrumTS3A.h"
#include "session/Codec.h"
#include "session/Errors.h"
#include "session/Frame.h"
#include "session/TrafficLog.h"
#include "session/Transport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OstrumTS3 {

// A port number, so that Use(1, false) means a server id and Use(TPort{9987}, false) a port.
struct TPort
{
    std::uint16_t value;
};

class TOstrumTS3
{
public:
    // Connects at once to host:port (a host that begins with "[" is an IPv6 address); with
    // log true the raw traffic goes to "OstrumTS3.log" beside the executable, secrets masked.
    // Raises TConnectionError or TFileError.
    TOstrumTS3(const std::string& host, std::uint16_t port, bool log = false);
    // The same over a transport of the caller's; logPath empty means no log.
    explicit TOstrumTS3(std::unique_ptr<ITransport> transport, const std::string& logPath = {});
    virtual ~TOstrumTS3();
    TOstrumTS3(const TOstrumTS3&) = delete;
    TOstrumTS3& operator=(const TOstrumTS3&) = delete;

    // ---- Settings (change them between commands) ----
    std::int32_t FLongTimeout = 0;        // time limit the snapshot commands switch to
    bool FResolvePermissionNames = true;  // CheckError names a missing permission through permget
    bool FIgnoreEmptyResult = false;      // error 1281 (empty result) passes without exception
    std::int16_t FWaitCursor = 0;         // kept for callers that set it; there is no screen cursor

    // ---- Core ----
    // The line before the error line of the last reply, or "".
    virtual std::string GetDataLine();
    // Sends one command line (rejects text holding LF or CR with std::invalid_argument) and,
    // with wait, collects the whole reply. Raises TConnectionClosedError on a closed
    // connection, TTimeoutError when the reply does not come, TConnectionError when writing fails.
    virtual void SendCommand(const std::string& command, bool wait = true, bool appendLineEnd = true);
    // Gives the held reply back; the base session holds nothing. Idempotent.
    virtual void ReleaseReply();
    virtual std::string Unescape(const std::string& text);
    virtual std::string DecodeUtf8(const std::string& text);
    virtual std::string FormatParam(const std::string& key, const std::string& value);
    virtual std::string GetString(const std::string& key, const std::string& line);
    virtual std::string GetDataString(const std::string& key);
    virtual std::int64_t GetInt64(const std::string& key, const std::string& line);
    virtual std::int64_t GetDataInt64(const std::string& key);
    virtual std::uint64_t GetUInt64(const std::string& key, const std::string& line);
    virtual std::uint64_t GetDataUInt64(const std::string& key);
    virtual double GetFloat(const std::string& key, const std::string& line);
    virtual double GetDataFloat(const std::string& key);
    // Reads the error line; raises TTS3Error for a failure (giving the reply back first).
    virtual void CheckError(TError& error);
    // Reads the data line of a file-transfer reply; raises TTS3FtInitError for a status.
    virtual void CheckFtError(TFtInitError& error);
    // Reply time limit in ms; 0 or less means none.
    virtual void SetTimeout(std::int32_t milliseconds);
    // Fills the permission columns from the data line (permsid when useNames, else permid).
    virtual void ParsePermList(bool useNames, TGenericPermListResponse& response);
    // "command key=value", then CheckError. Raises what SendCommand and CheckError raise.
    virtual void SendSimpleCommand(const std::string& command, const std::string& key, const std::string& value);
    // "command key1=value1 ...", then CheckError; values must be at least as many as keys.
    virtual void SendCommandWithParams(const std::string& command, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& values);
    // Sends an empty line without waiting; does nothing on a closed connection.
    virtual void SendKeepAlive();
    virtual std::string Escape(const std::string& text);

    // The lines of the last complete reply, the error line last.
    const std::vector<std::string>& ReplyLines() const noexcept { return FReplyLines; }
    const std::string& CommandWord() const noexcept { return FCommandWord; }

#include "commands/Declarations.inc"

protected:
    // A reply held for the operation that asked for it; gives it back once on every exit.
    class TReply
    {
    public:
        explicit TReply(TOstrumTS3& session) : FSession(&session) {}
        TReply(TReply&& other) noexcept : FSession(other.FSession) { other.FSession = nullptr; }
        TReply(const TReply&) = delete;
        TReply& operator=(const TReply&) = delete;
        TReply& operator=(TReply&&) = delete;
        ~TReply();

        // CheckError, for the operations that read before they check.
        void Check();
        std::string_view DataLine() const;
        // One value of the data line read as a single record, converted by the type of out.
        template <class T>
        void Get(std::string_view key, T& out) const
        {
            Record().Get(0, key, out);
        }
        // The data line split into its "|"-joined items.
        const TReplyItems& Items() const;
        const TReplyItems& Record() const;

    private:
        TOstrumTS3* FSession;
        mutable std::optional<TReplyItems> FItems;
        mutable std::optional<TReplyItems> FRecord;
    };

    // Sends the command, waits for its reply and checks it.
    TReply Execute(const TCommand& command);
    // Sends the command and waits for its reply, without checking it.
    TReply Exchange(const TCommand& command);

    // The text that names a missing permission in a TTS3Error ("#id (name)"); asks the
    // server through PermGet unless the failed command was permget itself.
    std::string MissingPermissionText(std::int64_t permissionId, const std::string& failedCommand);

    // Collects one reply into FReplyLines (the base session reads on the caller's thread).
    void ReadReply();
    // Turns a complete reply (ending in LF CR) into FReplyLines.
    void StoreReply(std::string_view text);
    // The position just after a complete reply in text, or npos. scan: where to go on
    // testing (bytes before it were tested); errorSeen carries what the earlier tests found.
    static std::size_t FindReplyEnd(std::string_view text, std::size_t& scan, bool& errorSeen);
    std::string_view DataLineView() const noexcept;
    void WriteCommand(const std::string& command, bool appendLineEnd);

    std::unique_ptr<ITransport> FClient;
    std::string FReplyText;                 // raw bytes of the reply being collected
    std::vector<std::string> FReplyLines;   // the last complete reply, error line last
    std::string FCommandWord;               // first word of the last command sent
    std::atomic<bool> FBusy{false};
    std::unique_ptr<TTrafficLog> FLogStream;
    std::string FInput;                     // bytes read past the end of the last reply
    int FReadTimeout = 5000;

private:
    std::size_t FScanned = 0;
    bool FErrorSeen = false;
};

} // namespace OstrumTS3
