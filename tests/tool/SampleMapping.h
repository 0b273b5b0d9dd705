// The mapping both end-to-end runs against the simulator's sample server use, and the check
// that a run put every mapped client in its channel (whatever the transport).
#pragma once

#include "OstrumTS3/OstrumTS3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace OstrumTS3::Testing {

// Sample clients: Alice in 1, bob in 2, JÖRG in 2, Élodie in 4, "Zoë 🎧" in 5.
inline constexpr const char* kSampleMapping = "alice,5\nbob\njörg,4\nélodie,4\nZOË 🎧,1\n";

// Lists the clients of the selected server and checks them against kSampleMapping.
inline void ExpectSampleMappingApplied(TOstrumTS3& session)
{
    TClientListResponse clients;
    session.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
    std::map<std::string, std::int64_t> channelOf;
    for (std::size_t i = 0; i < clients.clid.size(); ++i)
        channelOf[clients.client_nickname[i]] = clients.cid[i];
    EXPECT_EQ(channelOf["Alice"], 5);
    EXPECT_EQ(channelOf["bob"], 2);
    EXPECT_EQ(channelOf["JÖRG"], 4);
    EXPECT_EQ(channelOf["Élodie"], 4);
    EXPECT_EQ(channelOf["Zoë 🎧"], 1);
}

} // namespace OstrumTS3::Testing
