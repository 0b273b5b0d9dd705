// The base session's reply collector over arbitrary byte streams: greeting, replies split
// into any fragments, notifications, garbage, closed or silent connections.
#include "fuzz/ScriptedServer.h"

#include <memory>

using namespace OstrumTS3;
using namespace OstrumTS3::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TScript script = TScript::Parse(data, size);
    const TScript flags {script.flags, {}};
    TOstrumTS3 session(std::make_unique<TScriptedTransport>(std::move(script), false));
    session.SetTimeout(1); // the transport returns an empty read at once: silence costs nothing
    RunCommands(session, flags, [] {});
    return 0;
}
