#include "OstrumTS3/OstrumTS3.h"

#include "session/Reply.h"

#include "session/LargeText.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace OstrumTS3 {

namespace {
constexpr std::string_view kLineEnd = "\n\r";
} // namespace

TOstrumTS3::TOstrumTS3(const std::string& host, std::uint16_t port, bool log)
{
    if (log)
        FLogStream = std::make_unique<TTrafficLog>(ExecutableDirectory() + "OstrumTS3.log");
    FClient = std::make_unique<TTcpTransport>(host, port);
    TOstrumTS3::SetTimeout(5000);
}

TOstrumTS3::TOstrumTS3(std::unique_ptr<ITransport> transport, const std::string& logPath)
    : FClient(std::move(transport))
{
    if (!logPath.empty())
        FLogStream = std::make_unique<TTrafficLog>(logPath);
    TOstrumTS3::SetTimeout(5000);
}

TOstrumTS3::~TOstrumTS3() { delete FSpareRecord.exchange(nullptr); }

// ---- Reply cycle ----

void TOstrumTS3::WriteCommand(const std::string& command, bool appendLineEnd)
{
    FCommandWord.assign(command, 0, command.find(' '));
    std::string bytes = command;
    if (appendLineEnd)
        bytes.append(kLineEnd);
    if (FLogStream)
        FLogStream->Sent(bytes);
    FClient->Write(bytes);
}

void TOstrumTS3::SendCommand(const std::string& command, bool wait, bool appendLineEnd)
{
    for (std::uint32_t tries = 1;; ++tries) {
        PaceCommand();
        SendOnce(command, wait, appendLineEnd);
        const auto delay = wait ? FloodDelay(tries) : std::nullopt;
        if (!delay)
            return;
        PauseBeforeResend(*delay);
    }
}

void TOstrumTS3::SendOnce(const std::string& command, bool wait, bool appendLineEnd)
{
    if (HoldsLineBreak(command))
        throw std::invalid_argument("A command line must not hold line breaks");
    if (!FClient->Connected())
        throw TConnectionClosedError("Die Verbindung zu " + FClient->Describe() + " ist geschlossen.");
    while (FBusy.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FReplyText.clear();
    FAwaitingAnswer = IsAnswered(command, appendLineEnd);
    try {
        WriteCommand(command, appendLineEnd);
    } catch (...) {
        FBusy = false;
        throw;
    }
    if (wait) {
        ReadReply();
    } else {
        if (IsAnswered(command, appendLineEnd))
            ++FStale;
        FBusy = false;
    }
}

std::size_t TOstrumTS3::FindReplyEnd(std::string_view text, std::size_t& scan, bool& errorSeen)
{
    // The reply ends at the first LF CR after which an error line is present: the text
    // starts with "error ", or an LF CR followed by "error" stands before that pair.
    const bool startsWithError = text.starts_with("error ");
    std::size_t p = scan;
    while ((p = text.find(kLineEnd, p)) != std::string_view::npos) {
        const std::size_t end = p + 2;
        if (startsWithError || errorSeen)
            return end;
        if (text.size() < end + 5) {
            scan = p; // the next bytes decide whether an error line follows: test this pair again
            return std::string_view::npos;
        }
        if (text.compare(end, 5, "error") == 0)
            errorSeen = true;
        p = end;
    }
    scan = text.empty() ? 0 : text.size() - 1; // an LF at the very end may pair with the next byte
    return std::string_view::npos;
}

void TOstrumTS3::ReadReply()
{
    FBusy = true;
    FScanned = 0;
    FErrorSeen = false;
    FArrived.Reset();
    FReplyText.append(FInput);
    FInput.clear();
    // Mostly nothing is left of the bytes read with the reply before: nothing to look at yet.
    if (!FReplyText.empty())
        FArrived.Extend(FReplyText);
    while (true) {
        const std::size_t end = FReplyText.empty() ? std::string_view::npos : FindReplyEnd(FReplyText, FScanned, FErrorSeen);
        if (end != std::string_view::npos && FStale > 0) {
            // The reply of a command nobody waits for any more: not this caller's.
            --FStale;
            FReplyText.erase(0, end);
            FScanned = 0;
            FErrorSeen = false;
            FArrived.Reset();
            if (!FReplyText.empty())
                FArrived.Extend(FReplyText);
            continue;
        }
        if (end != std::string_view::npos) {
            FInput.assign(FReplyText, end);
            FReplyText.resize(end);
            StoreReply(FReplyText, FArrived.Covers(end, FLineBreaks) ? &FLineBreaks : nullptr);
            FBusy = false;
            return;
        }
        std::size_t got = 0;
        try {
            got = FClient->Read(FChunk.data(), FChunk.size(), FReadTimeout);
        } catch (const TConnectionClosedError&) {
            FBusy = false;
            throw; // the server closed the connection: say so, not that it was slow
        } catch (const std::exception&) {
            got = 0;
        }
        if (got == 0) {
            // The time limit passed: the reply may still come, and is then dropped with what
            // arrived of it so far (a blank line has no reply to come).
            if (FAwaitingAnswer) {
                FInput = std::move(FReplyText);
                FReplyText.clear();
                ++FStale;
            }
            FBusy = false;
            throw TTimeoutError(FReadTimeout);
        }
        const std::string_view chunk(FChunk.data(), got);
        ReserveAppend(FReplyText, got);
        FReplyText.append(chunk);
        FArrived.Extend(FReplyText);
        if (FLogStream)
            FLogStream->Received(chunk);
    }
}

void TOstrumTS3::StoreReply(std::string& text, const std::vector<std::size_t>* knownBreaks)
{
    // One pass tells whether the text is well-formed, the usual case (it is then split where
    // it stands, without a decoded copy), and where its lines break.
    std::vector<std::size_t> scanned;
    if (knownBreaks == nullptr && !ScanUtf8AndLineBreaks(text, scanned)) {
        text = OstrumTS3::DecodeUtf8(text);
        scanned.clear();
        ScanUtf8AndLineBreaks(text, scanned);
    }
    const std::vector<std::size_t>& breaks = knownBreaks != nullptr ? *knownBreaks : scanned;
    std::string_view rest(text);
    if (rest.ends_with(kLineEnd))
        rest.remove_suffix(2);
    // Lines end at LF CR; a lone LF or CR (or CR LF) ends a line too.
    auto& bounds = FLineBounds;
    bounds.clear();
    std::size_t start = 0;
    for (const std::size_t i : breaks) {
        if (i >= rest.size())
            break;
        if (i < start)
            continue; // the second byte of a pair
        bounds.emplace_back(start, i - start);
        const char c = rest[i];
        const bool pair = i + 1 < rest.size() && ((c == '\n' && rest[i + 1] == '\r') || (c == '\r' && rest[i + 1] == '\n'));
        start = i + (pair ? 2 : 1);
    }
    if (start < rest.size())
        bounds.emplace_back(start, rest.size() - start);
    // A long line (a large list) takes over the buffer instead of being copied into fresh
    // memory: megabytes of first-touched pages cost more than the parse itself.
    constexpr std::size_t kTakeOver = 64 * 1024;
    std::size_t longest = bounds.size();
    for (std::size_t k = 0; k < bounds.size(); ++k) {
        if (bounds[k].second >= kTakeOver && (longest == bounds.size() || bounds[k].second > bounds[longest].second))
            longest = k;
    }
    // The lines of the reply before are written over, so that a short reply reuses their room;
    // a long line's buffer goes, it would only hold megabytes.
    FReplyLines.resize(bounds.size());
    for (std::size_t k = 0; k < bounds.size(); ++k) {
        if (k == longest)
            continue;
        std::string& line = FReplyLines[k];
        if (line.capacity() >= kTakeOver)
            line = std::string();
        line.assign(rest.substr(bounds[k].first, bounds[k].second));
    }
    if (longest < bounds.size()) {
        std::string& line = FReplyLines[longest];
        line = std::move(text);
        line.resize(bounds[longest].first + bounds[longest].second);
        line.erase(0, bounds[longest].first);
    }
}

std::string_view TOstrumTS3::DataLineView() const noexcept
{
    return FReplyLines.size() < 2 ? std::string_view() : std::string_view(FReplyLines[FReplyLines.size() - 2]);
}

std::string TOstrumTS3::GetDataLine() { return std::string(DataLineView()); }

void TOstrumTS3::ReleaseReply() { }

void TOstrumTS3::SetTimeout(std::int32_t milliseconds) { FReadTimeout = milliseconds > 0 ? milliseconds : -1; }

void TOstrumTS3::SendKeepAlive()
{
    try {
        if (FClient->Connected())
            SendCommand("whoami", false, true);
    } catch (const TOstrumError&) {
        // A keep-alive that cannot be written finds the connection closed; the next command says so.
    }
}

// ---- Flood control ----

bool TOstrumTS3::IsAnswered(std::string_view command, bool appendLineEnd) noexcept
{
    return appendLineEnd && command.find_first_not_of(" \t") != std::string_view::npos;
}

void TOstrumTS3::SetFloodPolicy(const TFloodPolicy& policy)
{
    std::lock_guard lock(FFloodMutex);
    FFlood = policy;
    FSent.clear();
    FPacing = policy.commands > 0;
}

TFloodPolicy TOstrumTS3::FloodPolicy() const
{
    std::lock_guard lock(FFloodMutex);
    return FFlood;
}

void TOstrumTS3::PaceCommand()
{
    if (!FPacing.load(std::memory_order_relaxed))
        return;
    std::unique_lock lock(FFloodMutex);
    for (auto wait = TakePaceSlot(); wait.count() > 0; wait = TakePaceSlot()) {
        lock.unlock();
        PauseBeforeResend(wait);
        lock.lock();
    }
}

bool TOstrumTS3::TryPaceNow()
{
    if (!FPacing.load(std::memory_order_relaxed))
        return true;
    std::lock_guard lock(FFloodMutex);
    return TakePaceSlot().count() == 0;
}

std::chrono::milliseconds TOstrumTS3::TakePaceSlot()
{
    const auto now = std::chrono::steady_clock::now();
    while (!FSent.empty() && now - FSent.front() >= FFlood.window)
        FSent.pop_front();
    if (FFlood.commands == 0 || FSent.size() < FFlood.commands) {
        FSent.push_back(now);
        return std::chrono::milliseconds(0);
    }
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(FSent.front() + FFlood.window - now),
                    std::chrono::milliseconds(1));
}

std::optional<std::chrono::milliseconds> TOstrumTS3::FloodDelay(std::uint32_t tries)
{
    if (FReplyLines.empty())
        return std::nullopt;
    const std::string& line = FReplyLines.back();
    if (!line.starts_with("error id=524 ") && line != "error id=524")
        return std::nullopt;
    std::lock_guard lock(FFloodMutex);
    if (FFlood.commands == 0) { // the server's default rate from now on
        FFlood.commands = 10;
        FFlood.window = std::chrono::seconds(3);
        FPacing = true;
    }
    if (!FFlood.resendOnFlood || tries >= FFlood.tries)
        return std::nullopt;
    // "retry in 1985ms", "please wait 1 seconds"; 1 s when nothing usable is said.
    const std::string said = OstrumTS3::GetString("extra_msg", line);
    std::chrono::milliseconds delay {1000};
    if (const std::size_t digit = said.find_first_of("0123456789"); digit != std::string::npos) {
        std::int64_t amount = 0;
        std::size_t end = digit;
        while (end < said.size() && end - digit < 9 && said[end] >= '0' && said[end] <= '9')
            amount = amount * 10 + (said[end++] - '0');
        const std::string_view unit = std::string_view(said).substr(end);
        if (unit.starts_with("ms"))
            delay = std::chrono::milliseconds(amount);
        else if (unit.starts_with("s") || unit.starts_with(" s"))
            delay = std::chrono::seconds(amount);
    }
    if (delay > FFlood.longestWait)
        return std::nullopt;
    // The server's window is full: its oldest command leaves it after the wait, and the others
    // are taken to follow at the paced rate, so that the commands after this one meet no 524.
    const auto now = std::chrono::steady_clock::now();
    FSent.clear();
    for (std::uint32_t i = 0; i < FFlood.commands; ++i)
        FSent.push_back(now + delay - FFlood.window + i * FFlood.window / FFlood.commands);
    return delay;
}

void TOstrumTS3::PauseBeforeResend(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

// ---- Codec and lookups ----

std::string TOstrumTS3::Escape(const std::string& text) { return OstrumTS3::Escape(text); }
std::string TOstrumTS3::Unescape(const std::string& text) { return OstrumTS3::Unescape(text); }
std::string TOstrumTS3::DecodeUtf8(const std::string& text) { return OstrumTS3::DecodeUtf8(text); }
std::string TOstrumTS3::FormatParam(const std::string& key, const std::string& value)
{
    return OstrumTS3::FormatParam(key, value);
}
std::string TOstrumTS3::GetString(const std::string& key, const std::string& line) { return OstrumTS3::GetString(key, line); }
std::string TOstrumTS3::GetDataString(const std::string& key) { return OstrumTS3::GetString(key, DataLineView()); }
std::int64_t TOstrumTS3::GetInt64(const std::string& key, const std::string& line) { return OstrumTS3::GetInt64(key, line); }
std::int64_t TOstrumTS3::GetDataInt64(const std::string& key) { return OstrumTS3::GetInt64(key, DataLineView()); }
std::uint64_t TOstrumTS3::GetUInt64(const std::string& key, const std::string& line) { return OstrumTS3::GetUInt64(key, line); }
std::uint64_t TOstrumTS3::GetDataUInt64(const std::string& key) { return OstrumTS3::GetUInt64(key, DataLineView()); }
double TOstrumTS3::GetFloat(const std::string& key, const std::string& line) { return OstrumTS3::GetFloat(key, line); }
double TOstrumTS3::GetDataFloat(const std::string& key) { return OstrumTS3::GetFloat(key, DataLineView()); }

// ---- Errors ----

void TOstrumTS3::CheckError(TError& error)
{
    if (FReplyLines.empty())
        throw TOstrumError("TOstrumError", "Es liegt keine Antwort des Servers vor.");
    const std::string& line = FReplyLines.back();
    if (line == "error id=0 msg=ok") { // the answer to nearly every command: known without lookups
        error.id = 0;
        error.msg = "ok";
        error.failed_permid = 0;
    } else {
        error.id = OstrumTS3::GetInt64("id", line);
        error.msg = OstrumTS3::GetString("msg", line);
        error.failed_permid = OstrumTS3::GetInt64("failed_permid", line);
    }
    error.command = FCommandWord;
    error.missing_permission.clear();
    if (error.id <= 0 || (error.id == 1281 && FIgnoreEmptyResult))
        return;
    // Give the reply back before anything else: naming the permission may send a command.
    ReleaseReply();
    if (FResolvePermissionNames && error.failed_permid > 0)
        error.missing_permission = MissingPermissionText(error.failed_permid, error.command);
    throw TTS3Error(error);
}

void TOstrumTS3::CheckFtError(TFtInitError& error)
{
    const std::string_view line = DataLineView();
    error.status = OstrumTS3::GetInt64("status", line);
    error.msg = OstrumTS3::GetString("msg", line);
    error.size = OstrumTS3::GetInt64("size", line);
    if (error.status < 0)
        return;
    ReleaseReply();
    throw TTS3FtInitError(error);
}

std::string TOstrumTS3::MissingPermissionText(std::int64_t permissionId, const std::string& failedCommand)
{
    const std::string id = std::string(1, '#').append(std::to_string(permissionId));
    // A refused permget is not asked about again: that would only be refused in turn.
    if (failedCommand != "permget") {
        try {
            TPermGetResponse permission;
            PermGet(permissionId, permission);
            return id + " (" + permission.permsid + ")";
        } catch (const TOstrumError&) {
            // The name is a courtesy: the refusal being reported matters, not why it stays unnamed.
        }
    }
    return id + PermissionNameOf(permissionId);
}

// ---- Frame ----

std::unique_ptr<TReplyItems> TOstrumTS3::TakeSpareRecord() noexcept
{
    return std::unique_ptr<TReplyItems>(FSpareRecord.exchange(nullptr, std::memory_order_acquire));
}

void TOstrumTS3::KeepSpareRecord(std::unique_ptr<TReplyItems> record) noexcept
{
    constexpr std::size_t kSpareFields = 1024; // a record seldom has more than a hundred
    if (record->FieldRoom() > kSpareFields)
        return;
    delete FSpareRecord.exchange(record.release(), std::memory_order_acq_rel);
}

TReply TOstrumTS3::Exchange(const TCommand& command)
{
    SendCommand(command.Line(), true, true);
    return TReply(*this);
}

TReply TOstrumTS3::Execute(const TCommand& command)
{
    TReply reply = Exchange(command);
    reply.Check();
    return reply;
}

void TOstrumTS3::ParsePermList(bool useNames, TGenericPermListResponse& response)
{
    const TReplyItems items(DataLineView());
    if (useNames)
        items.Get("permsid", response.permsid);
    else
        items.Get("permid", response.permid);
    items.Get("permvalue", response.permvalue);
    items.Get("permnegated", response.permnegated);
    items.Get("permskip", response.permskip);
}

void TOstrumTS3::SendSimpleCommand(const std::string& command, const std::string& key, const std::string& value)
{
    SendCommandWithParams(command, {key}, {value});
}

void TOstrumTS3::SendCommandWithParams(const std::string& command, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& values)
{
    TCommand line(command);
    line.Params(keys, values);
    Execute(line);
}

} // namespace OstrumTS3
