// The threaded session's reader and hand-off over arbitrary byte streams, with a notification
// handler that reads what it is given. Each input builds and destroys its own session.
#include "OstrumTS3/OstrumTS3P.h"
#include "fuzz/ScriptedServer.h"

#include <cstdlib>
#include <memory>

using namespace OstrumTS3;
using namespace OstrumTS3::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TScript script = TScript::Parse(data, size);
    const TScript flags {script.flags, {}};
    TThreadedOstrumTS3 session(std::make_unique<TScriptedTransport>(std::move(script), true));
    // One empty tick of 1 ms ends a wait: data already released is read without a tick.
    session.SetReadTick(1);
    session.SetTimeout(0);
    session.SetOnNotify([](const std::string& event, const std::string& params) {
        // The event word, or for a line without a blank the whole line in params.
        if (!(event.empty() ? params : event).starts_with("notify") || event.find(' ') != std::string::npos)
            std::abort();
        static_cast<void>(GetString("client_nickname", params));
        static_cast<void>(GetInt64("clid", params));
    });
    RunCommands(session, flags, [&] { session.DispatchNotifications(); });
    session.DispatchNotifications();
    return 0;
}
