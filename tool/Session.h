// The session of a run: connecting as korvane.ini says, and commands the library has no
// operation for in the shape Korvane sends them.
#pragma once

#include "Settings.h"

#include "OstrumTS3/Command.h"
#include "OstrumTS3/OstrumTS3P.h"

#include <memory>
#include <string>

namespace Korvane {

// Connects over TCP or SSH; a relative KnownHosts path is taken in directory.
std::unique_ptr<OstrumTS3::TThreadedOstrumTS3> Connect(const TSettings& settings, const std::string& directory);

// Sends the command, checks its reply and gives the reply back on every path; raises what a
// command operation raises.
void SendChecked(OstrumTS3::TThreadedOstrumTS3& session, const OstrumTS3::TCommand& command);

} // namespace Korvane
