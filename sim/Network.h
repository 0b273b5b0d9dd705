// The poll() loop: one thread, non-blocking sockets, one output buffer per connection.
#pragma once

#include "Simulator.h"

#include <string>

namespace tsqsim {

struct TNetOptions
{
    std::string FBind = "127.0.0.1";
    int FPort = 10011;
    bool FAllowRemote = false;
    std::string FControl = "-"; // "-" = stdin, "" = none, else a file or FIFO
};

// Listens, prints `listening on <addr>:<port>` to stdout, serves until SIGINT, SIGTERM or the
// `stop` control line. Returns the process exit code.
int Serve(TSimulator& simulator, const TNetOptions& options);

} // namespace tsqsim
