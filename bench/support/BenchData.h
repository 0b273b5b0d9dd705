// Realistic reply texts for the benchmarks, built deterministically in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OstrumTS3::Bench {

// The whoami reply: data line and error line, each ending LF CR.
std::string WhoAmIReply();

// The option flags every list benchmark sends: all ten on.
inline constexpr const char* kClientListCommand = "clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges";

// A clientlist data line with every option group (without line end), and what the
// parse must give for a few clients, so that a benchmark cannot silently measure a failure.
struct TClientList
{
    std::string line;
    std::size_t count = 0;
    std::string lastNickname; // unescaped
    std::vector<std::int64_t> lastServerGroups;
    std::string lastUid;           // unescaped
    std::size_t awayIndex = 0;     // a client with an away message
    std::string awayMessage;       // its message, unescaped
    std::size_t overwolfIndex = 0; // a client whose Overwolf badge is on
};
TClientList MakeClientList(std::size_t clients);

// The reply of the list command: data line, LF CR, error line.
std::string ReplyOf(const std::string& dataLine);

// A realistic clientinfo data line of a voice client (about seventy keys).
std::string ClientInfoLine();

// The replies the fake server knows: whoami, and the list command when list is not empty.
std::map<std::string, std::string, std::less<>> ServerReplies(const std::string& listReply = {});

} // namespace OstrumTS3::Bench
