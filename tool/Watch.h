// --watch: after the one-off run Korvane stays connected and places every mapped client that
// joins (with --enforce also every mapped client that enters another channel), one time-stamped
// line per move. The session reconnects without end and restores its login, server, nickname
// and registration; a restore is followed by a pass over every client. SIGHUP reloads the
// mapping file (a file that cannot be read or holds a matched channel id that is no number
// keeps the old mapping), SIGINT and SIGTERM end the watch.
//
// Threads: everything (handlers, moves, reloads) runs on the thread that calls Run; the
// signals are taken from a signalfd, never in a handler.
#pragma once

#include "Mapping.h"

#include "OstrumTS3/OstrumTS3P.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace OstrumTS3 {
class TEventLayer;
}

namespace Korvane {

// Blocks SIGHUP, SIGINT and SIGTERM; call it before any thread starts, so that each thread
// inherits the mask and the signals wait for Run.
void BlockWatchSignals();

// Reconnect without end, the wait doubling up to a minute.
OstrumTS3::TReconnectPolicy WatchReconnectPolicy();

class TWatch
{
public:
    // Takes over the session's notifications (the event layer primes its cache with clientlist
    // and channellist), then registers for server events; raises what those commands raise.
    TWatch(OstrumTS3::TThreadedOstrumTS3& session, TMapping mapping, std::string mappingPath, bool enforce, std::ostream& out);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // Runs until SIGINT or SIGTERM (0) or until the session gives up reconnecting (1).
    int Run();

private:
    void Log(const std::string& text);
    // Moves the client when its mapped channel is another; a refusal is logged.
    void Place(std::int64_t clid, const std::string& nickname, std::int64_t cid);
    void PlaceEveryone();
    void Reload();

    OstrumTS3::TThreadedOstrumTS3& FSession;
    TMapping FMapping;
    std::string FMappingPath;
    std::ostream& FOut;
    bool FGivenUp = false;
    std::unique_ptr<OstrumTS3::TEventLayer> FLayer;
};

} // namespace Korvane
