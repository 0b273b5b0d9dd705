// The poll() loop: one thread, non-blocking sockets, one output buffer per connection.
#pragma once

#include "Simulator.h"

#include <string>
#include <vector>

namespace tsqsim {

// A connection that another listener (SSH) has already authenticated as FLoginName.
struct TAdopted
{
    int FFd = -1;
    std::string FPeerIp;
    int FPeerPort = 0;
    std::string FLoginName;
};

// Hands such connections to the loop: Handle() is readable while some wait.
class IAdoptSource
{
public:
    virtual ~IAdoptSource() = default;
    virtual int Handle() const = 0;
    virtual std::vector<TAdopted> Take() = 0;
};

struct TNetOptions
{
    std::string FBind = "127.0.0.1";
    int FPort = 10011;
    bool FAllowRemote = false;
    std::string FControl = "-"; // "-" = stdin, "" = none, else a file or FIFO
    IAdoptSource* FAdopt = nullptr;
    std::vector<std::string> FAnnounce; // printed right after the `listening on` line
};

// A non-blocking listening TCP socket on host:port (port 0: any free one); -1 after a message on
// stderr. Hosts outside loopback need allowRemote.
int ListenTcp(const std::string& host, int port, bool allowRemote);
// "<addr>:<port>" of a bound socket, IPv6 addresses in brackets.
std::string BoundAddress(int fd);

// Listens, prints `listening on <addr>:<port>` to stdout, serves until SIGINT, SIGTERM or the
// `stop` control line. Returns the process exit code.
int Serve(TSimulator& simulator, const TNetOptions& options);

} // namespace tsqsim
