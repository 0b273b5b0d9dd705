// Which clients to move where: shared by the normal run, --dry-run, --batch and --watch.
#pragma once

#include "Mapping.h"

#include "OstrumTS3/Command.h"
#include "OstrumTS3/Errors.h"
#include "OstrumTS3/OstrumTS3A.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Korvane {

struct TMove
{
    std::int64_t clid = 0;
    std::string nickname;
    std::int64_t from = 0; // the channel the client is in
    std::int64_t to = 0;   // its mapped channel
};

struct TPlan
{
    std::vector<TMove> moves; // in reply order
    std::size_t inPlace = 0;  // mapped clients already in their channel
    std::size_t unmapped = 0; // clients whose nickname no line names
    // A matched line whose channel id is no number. The run moves the clients before it (the
    // moves above) and then fails with it, as it did when it converted each id on its way.
    std::optional<OstrumTS3::TConvertError> failure;
};

// The channel a client of this nickname belongs in, when the mapping names it; raises
// OstrumTS3::TConvertError when the matching line's channel id is no number.
std::optional<std::int64_t> MappedChannel(const TMapping& mapping, const std::string& nickname);

// Goes through the listed clients in reply order and stops at the first matched line whose
// channel id is no number.
TPlan MakePlan(const OstrumTS3::TClientListResponse& clients, const TMapping& mapping);

// The moves of one target channel, for --batch.
struct TChannelBatch
{
    std::int64_t cid = 0;
    std::vector<TMove> moves;
};

// The moves grouped by target channel, the channels in order of first appearance.
std::vector<TChannelBatch> GroupByChannel(const std::vector<TMove>& moves);

// "clientmove clid=1|clid=5 cid=4": the clients first, the channel last.
OstrumTS3::TCommand BatchMoveCommand(const TChannelBatch& batch);

} // namespace Korvane
