// Shared shapes for wire tests: the session classes every command test runs against, and a
// table runner that checks the exact command line each call sends.
#pragma once

#include "OstrumTS3/OstrumTS3.h"
#include "tests/support/FakeServer.h"
#if __has_include("OstrumTS3/OstrumTS3P.h")
#include "OstrumTS3/OstrumTS3P.h"
#define OSTRUMTS3_HAVE_THREADED 1
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OstrumTS3::Testing {

#ifdef OSTRUMTS3_HAVE_THREADED
using TSessionTypes = ::testing::Types<TOstrumTS3, TThreadedOstrumTS3>;
#else
using TSessionTypes = ::testing::Types<TOstrumTS3>;
#endif

template <class TSession> std::unique_ptr<TSession> Connect(const TFakeServer& server)
{
    return std::make_unique<TSession>("127.0.0.1", server.Port(), false);
}

// One call and the line it must send; data lines are answered before "error id=0 msg=ok".
struct TLineCase
{
    std::string what;
    std::function<void(TOstrumTS3&)> call;
    std::string line;
    std::vector<std::string> data = {};
};

// Runs every case on one session against one fake server, in order.
template <class TSession> void RunLineCases(const std::vector<TLineCase>& cases)
{
    TFakeServer server;
    for (const auto& c : cases)
        server.Answer(c.line, c.data);
    auto session = Connect<TSession>(server);
    for (const auto& c : cases) {
        try {
            c.call(*session);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
            break;
        }
    }
    session.reset();
}

// A reply line split at its blanks, and joined again: tests reorder the keys of a record with them.
inline std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    for (std::size_t start = 0; start < line.size();) {
        const std::size_t blank = std::min(line.find(' ', start), line.size());
        tokens.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return tokens;
}

inline std::string Join(const std::vector<std::string>& tokens)
{
    std::string line;
    for (const auto& token : tokens)
        line += (line.empty() ? "" : " ") + token;
    return line;
}

} // namespace OstrumTS3::Testing
