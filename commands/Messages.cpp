#include "OstrumTS3/OstrumTS3.h"
#include "session/ColumnSet.h"
#include "session/Reply.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace OstrumTS3 {

namespace {

constexpr std::int32_t kDefaultTimeout = 5000;

// The time limit of one snapshot command: the long one when asked for, and the default again
// however the command ends (also by an exception), so a slow snapshot never leaves the session
// waiting hours for the replies of later commands.
class TSnapshotTimeout
{
public:
    TSnapshotTimeout(TOstrumTS3& session, bool longWait)
        : FSession(session)
    {
        if (longWait)
            FSession.SetTimeout(FSession.FLongTimeout);
    }
    ~TSnapshotTimeout()
    {
        try {
            FSession.SetTimeout(kDefaultTimeout);
        } catch (...) {
            // Setting a time limit only stores a number; a destructor must not throw regardless.
        }
    }
    TSnapshotTimeout(const TSnapshotTimeout&) = delete;
    TSnapshotTimeout& operator=(const TSnapshotTimeout&) = delete;

private:
    TOstrumTS3& FSession;
};

std::string_view NotifyEventWord(TNotifyEvent event)
{
    switch (event) {
    case TNotifyEvent::Server:
        return "server";
    case TNotifyEvent::Channel:
        return "channel";
    case TNotifyEvent::TextServer:
        return "textserver";
    case TNotifyEvent::TextChannel:
        return "textchannel";
    case TNotifyEvent::TextPrivate:
        return "textprivate";
    case TNotifyEvent::TokenUsed:
        return "tokenused";
    }
    throw std::invalid_argument("Unknown notification event " + std::to_string(static_cast<int>(event)));
}

} // namespace

// ---- Snapshots ----

void TOstrumTS3::ServerSnapshotCreate(bool longWait, std::string& snapshot)
{
    const TSnapshotTimeout timeout(*this, longWait);
    const auto reply = Execute(TCommand("serversnapshotcreate"));
    // Kept in its escaped wire form so that ServerSnapshotDeploy can send it back byte for byte.
    snapshot = reply.DataLine();
}

void TOstrumTS3::ServerSnapshotDeploy(const std::string& snapshot, bool longWait)
{
    const TSnapshotTimeout timeout(*this, longWait);
    // The text goes out unescaped: a raw line break would end the command early and let the
    // rest of the text run as further commands.
    if (HoldsLineBreak(snapshot))
        throw std::invalid_argument("A snapshot must not hold raw line breaks");
    Execute(TCommand("serversnapshotdeploy " + snapshot));
}

// ---- Text messages ----

void TOstrumTS3::SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg)
{
    Execute(TCommand("sendtextmessage").Param("targetmode", targetmode).Param("target", target).Param("msg", msg));
}

void TOstrumTS3::Gm(const std::string& msg) { Execute(TCommand("gm").Param("msg", msg)); }

// ---- Notification registrations ----

void TOstrumTS3::ServerNotifyRegister(TNotifyEvent event)
{
    TCommand command("servernotifyregister");
    command.Param("event", NotifyEventWord(event));
    // Servers want an id with the channel events; 0 means every channel.
    if (event == TNotifyEvent::Channel)
        command.Param("id", 0);
    Execute(command);
}

void TOstrumTS3::ServerNotifyRegister(TNotifyEvent event, std::int64_t cid)
{
    if (event != TNotifyEvent::Channel)
        throw std::invalid_argument("Only channel notifications are registered for a channel id");
    Execute(TCommand("servernotifyregister").Param("event", NotifyEventWord(event)).Param("id", cid));
}

void TOstrumTS3::ServerNotifyUnregister() { Execute(TCommand("servernotifyunregister")); }

// ---- Server log ----

void TOstrumTS3::LogView(std::uint16_t limitcount, TLogViewResponse& response) { LogView(limitcount, '\0', -1, response); }

void TOstrumTS3::LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response)
{
    TCommand command("logview");
    command.Param("limitcount", limitcount);
    if (timestamp >= 0)
        command.Param("comparator", std::string_view(&comparator, 1)).Param("timestamp", timestamp);
    const auto reply = Execute(command);
    const auto& items = reply.Items();
    items.Get("timestamp", response.timestamp);
    items.Get("level", response.level);
    items.Get("channel", response.channel);
    items.Get("msg", response.msg);
}

void TOstrumTS3::LogView(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos, TLogView301Response& response)
{
    const auto reply = Execute(TCommand("logview")
                                   .Param("lines", lines)
                                   .Param("reverse", reverse)
                                   .Param("instance", instance)
                                   .Param("begin_pos", begin_pos));
    const auto& items = reply.Items();
    // Only the first entry carries the position and the size. They are read within that entry,
    // so a value standing last in it ends at its "|" instead of running into the next entry.
    response.last_pos = -1;
    response.file_size = -1;
    if (items.Count() > 0) {
        items.Get(0, "last_pos", response.last_pos);
        items.Get(0, "file_size", response.file_size);
    }
    items.Get("l", response.l);
}

void TOstrumTS3::LogAdd(std::uint8_t loglevel, const std::string& logmsg)
{
    Execute(TCommand("logadd").Param("loglevel", loglevel).Param("logmsg", logmsg));
}

} // namespace OstrumTS3
