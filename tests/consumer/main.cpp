/*
 * Calls two library functions from an installed build and exits 0 only if the notifyclientmoved
 * line yields exactly one event.
 */
#include <OstrumTS3/Events.h>
#include <OstrumTS3/OstrumTS3.h>
#include <OstrumTS3/OstrumTS3P.h>
#include <OstrumTS3/SshTransport.h>

#include <iostream>
#include <vector>

int main()
{
    std::vector<OstrumTS3::TEvent> events;
    OstrumTS3::ReadEvents("notifyclientmoved", "ctid=2 reasonid=0 clid=7", events);
    std::cout << OstrumTS3::Escape("installed and linked") << ' ' << events.size() << '\n';
    return events.size() == 1 ? 0 : 1;
}
