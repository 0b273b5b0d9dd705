#include "Watch.h"

#include "Plan.h"
#include "Report.h"
#include "Session.h"

#include "OstrumTS3/Events.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace Korvane {

namespace {

sigset_t WatchSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Error texts of the library may run over several lines (CR LF); a log line is one line.
std::string OneLine(std::string text)
{
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at)) {
        const std::size_t end = text.find_first_not_of("\r\n", at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, " ");
    }
    return text;
}

std::string Describe(std::exception_ptr error)
{
    const TErrorReport report = DescribeError(std::move(error));
    return report.name + ": " + OneLine(report.message);
}

// A mapping that would fail a move later is refused when it is loaded: every line that counts
// for its nickname must hold a channel id that is a number.
void CheckChannelIds(const TMapping& mapping)
{
    for (std::size_t line = 0; line < mapping.Count(); ++line) {
        if (mapping.Find(mapping.Nickname(line)) == line)
            ParseChannelId(mapping.ChannelIdText(line));
    }
}

// Closes the descriptor on every path.
class TSignalFd
{
public:
    explicit TSignalFd(const sigset_t& signals)
        : FFd(::signalfd(-1, &signals, SFD_CLOEXEC))
    {
        if (FFd < 0)
            throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    }
    ~TSignalFd() { ::close(FFd); }
    TSignalFd(const TSignalFd&) = delete;
    TSignalFd& operator=(const TSignalFd&) = delete;
    int Fd() const noexcept { return FFd; }

private:
    int FFd;
};

} // namespace

void BlockWatchSignals()
{
    const sigset_t signals = WatchSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

OstrumTS3::TReconnectPolicy WatchReconnectPolicy()
{
    OstrumTS3::TReconnectPolicy policy;
    policy.enabled = true;
    policy.attempts = 0;
    policy.longestDelay = std::chrono::seconds(60);
    return policy;
}

TWatch::TWatch(OstrumTS3::TThreadedOstrumTS3& session, TMapping mapping, std::string mappingPath, bool enforce, std::ostream& out)
    : FSession(session)
    , FMapping(std::move(mapping))
    , FMappingPath(std::move(mappingPath))
    , FOut(out)
    , FLayer(std::make_unique<OstrumTS3::TEventLayer>(session))
{
    FLayer->On<OstrumTS3::TClientEnterViewEvent>(
        [this](const OstrumTS3::TClientEnterViewEvent& event) { Place(event.clid, event.client_nickname, event.ctid); });
    if (enforce) {
        FLayer->On<OstrumTS3::TClientMovedEvent>(
            [this](const OstrumTS3::TClientMovedEvent& event) { Place(event.clid, event.client_nickname, event.ctid); });
    }
    FLayer->On<OstrumTS3::TConnectionChangedEvent>([this](const OstrumTS3::TConnectionChangedEvent& event) {
        using TKind = OstrumTS3::TConnectionEvent::TKind;
        if (event.kind == TKind::Lost) {
            Log("connection lost: " + OneLine(event.message));
        } else if (event.kind == TKind::Restored) {
            Log("connection restored");
            PlaceEveryone(); // clients may have joined while it was down
        } else {
            Log("connection given up: " + OneLine(event.message));
            FGivenUp = true;
        }
    });
    // Notifications dropped from a full queue may have been joins.
    FLayer->On<OstrumTS3::TOverflowEvent>([this](const OstrumTS3::TOverflowEvent&) { PlaceEveryone(); });
    FLayer->OnError([this](std::exception_ptr error, std::string_view event) {
        Log("error while handling " + std::string(event) + ": " + Describe(error));
    });
    // Server events carry every client move as well (with the channel registration too, each
    // move would come twice), so one registration serves --enforce as well. The session
    // registers again after a reconnect.
    FSession.ServerNotifyRegister(OstrumTS3::TNotifyEvent::Server);
}

TWatch::~TWatch() = default;

void TWatch::Log(const std::string& text)
{
    FOut << UtcTimestamp(std::chrono::system_clock::now()) << ' ' << text << '\n' << std::flush;
}

void TWatch::Place(std::int64_t clid, const std::string& nickname, std::int64_t cid)
{
    std::optional<std::int64_t> target;
    try {
        target = MappedChannel(FMapping, nickname);
    } catch (...) { // a matched line without a number: only when the file was like that from the start
        Log("cannot place " + nickname + " (clid " + std::to_string(clid) + "): " + Describe(std::current_exception()));
        return;
    }
    if (!target || *target == cid)
        return;
    const std::string what = nickname + " (clid " + std::to_string(clid) + ") from channel " + std::to_string(cid) + " to "
        + std::to_string(*target);
    try {
        FSession.ClientMove(clid, *target, "");
        Log("moved " + what);
    } catch (...) {
        Log("could not move " + what + ": " + Describe(std::current_exception()));
    }
}

void TWatch::PlaceEveryone()
{
    for (const auto& client : FLayer->Clients())
        Place(client.clid, client.client_nickname, client.cid);
}

void TWatch::Reload()
{
    try {
        TMapping mapping = TMapping::Load(FMappingPath);
        CheckChannelIds(mapping);
        FMapping = std::move(mapping);
    } catch (...) {
        Log("kept the old mapping, Korvane.csv cannot be used: " + Describe(std::current_exception()));
        return;
    }
    Log("reloaded Korvane.csv (" + std::to_string(FMapping.Count()) + (FMapping.Count() == 1 ? " line)" : " lines)"));
    PlaceEveryone(); // as a run from cron would have done
}

int TWatch::Run()
{
    const TSignalFd signals(WatchSignals());
    pollfd watched[2] = {{signals.Fd(), POLLIN, 0}, {FSession.NotificationHandle(), POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (watched[0].revents != 0) {
            signalfd_siginfo info {};
            if (::read(signals.Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGHUP)
                    return 0;
                Reload();
            }
        }
        if (watched[1].revents != 0) {
            FLayer->Dispatch();
            if (FGivenUp || !FSession.ReaderRunning())
                return 1;
        }
    }
}

} // namespace Korvane
