/*
 * Checks a parsed clientlist record against the generated list and returns a text naming the first
 * difference, or an empty string when nothing differs. Sizes are compared before values, so a
 * short parse is reported as a count.
 */
#include "bench/support/Common.h"

namespace OstrumTS3::Bench {

std::string CheckClientList(const TClientListResponse& response, const TClientList& expected)
{
    const std::size_t n = expected.count;
    // These sizes come first because back() and the index reads on these columns below rely on
    // them; expected.count must be at least 1.
    if (response.clid.size() != n || response.client_nickname.size() != n || response.client_servergroups.size() != n
        || response.client_badges.size() != n || response.client_unique_identifier.size() != n)
        return "clientlist: " + std::to_string(response.clid.size()) + " clients read, " + std::to_string(n) + " sent";
    if (response.clid.back() != static_cast<std::int64_t>(n))
        return "clientlist: wrong clid of the last client";
    if (response.client_nickname.back() != expected.lastNickname)
        return "clientlist: wrong nickname of the last client: " + response.client_nickname.back();
    if (response.client_servergroups.back() != expected.lastServerGroups)
        return "clientlist: wrong server groups of the last client";
    if (response.client_unique_identifier.back() != expected.lastUid)
        return "clientlist: wrong identity of the last client";
    if (response.client_away_message[expected.awayIndex] != expected.awayMessage || !response.client_away[expected.awayIndex])
        return "clientlist: wrong away message";
    // The neighbour must read false, which catches a flag set for everyone; with 10 clients and
    // index 9 there is no neighbour to test.
    if (!response.client_badges[expected.overwolfIndex]
        || (expected.overwolfIndex + 1 < n && response.client_badges[expected.overwolfIndex + 1]))
        return "clientlist: wrong badges";
    if (response.client_country.back().size() != 2 || response.connection_client_ip.back().empty())
        return "clientlist: country or address missing";
    return {};
}

} // namespace OstrumTS3::Bench
