/*
 * Opens a run's session from the settings and sends single commands over it, with a scope guard
 * handing back each reply.
 */
#include "Session.h"

#include "OstrumTS3/SshTransport.h"

namespace Korvane {

// directory is joined without a separator, so it must end in a slash: "/opt/k/" and "hosts" give
// "/opt/k/hosts".
std::unique_ptr<OstrumTS3::TThreadedOstrumTS3> Connect(const TSettings& settings, const std::string& directory)
{
    // Raw leaves FUser and FPass unused here; logging in is up to the caller.
    if (settings.FProtocol == TProtocol::Raw)
        return std::make_unique<OstrumTS3::TThreadedOstrumTS3>(settings.FHost, settings.FPort, false);
    OstrumTS3::TSshOptions options;
    options.host = settings.FHost;
    options.port = settings.FPort;
    options.user = settings.FUser;
    options.password = settings.FPass;
    // A relative path is found beside the other files of the tool.
    options.knownHostsFile = settings.FKnownHosts.empty() || settings.FKnownHosts.front() == '/'
        ? settings.FKnownHosts
        : directory + settings.FKnownHosts;
    options.acceptNewHostKey = settings.FAcceptNewHostKey;
    return OstrumTS3::MakeSshSession<OstrumTS3::TThreadedOstrumTS3>(options);
}

void SendChecked(OstrumTS3::TThreadedOstrumTS3& session, const OstrumTS3::TCommand& command)
{
    // The destructor also runs when CheckError throws.
    struct TRelease
    {
        OstrumTS3::TThreadedOstrumTS3& session;
        ~TRelease() { session.ReleaseReply(); }
    };
    session.SendCommand(command.Line());
    // Declared after SendCommand, so a send that throws releases nothing.
    const TRelease release {session}; // the reply is held from here on
    OstrumTS3::TError error;
    session.CheckError(error);
}

} // namespace Korvane
