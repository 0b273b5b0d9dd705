// Notification lines read into typed events. Input: "word params" (the first blank splits).
// A line is read whole or not at all: on success it gives at least one event, a client
// notification at most one per "|" item, and a refused line (TConvertError) adds nothing.
#include "OstrumTS3/Errors.h"
#include "OstrumTS3/Events.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace OstrumTS3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t blank = input.find(' ');
    const std::string_view word = input.substr(0, blank);
    const std::string_view params = blank == std::string_view::npos ? std::string_view() : input.substr(blank + 1);

    std::vector<TEvent> events(1); // something already there must stay as it is
    try {
        ReadEvents(word, params, events);
    } catch (const TConvertError&) {
        if (events.size() != 1)
            std::abort();
        return 0;
    }
    if (events.size() < 2)
        std::abort(); // every line gives at least one event
    if (word == "notifyclientmoved" || word == "notifyclientleftview" || word == "notifycliententerview") {
        std::size_t items = 1;
        for (const char c : params)
            items += c == '|' ? 1 : 0;
        if (events.size() - 1 > items)
            std::abort();
    }
    return 0;
}
