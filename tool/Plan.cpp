/*
 * Compares the listed clients with the mapping and prepares the moves for sending. MakePlan gets
 * each target from MappedChannel and counts or records the client; GroupByChannel and
 * BatchMoveCommand turn recorded moves into one command per channel.
 */
#include "Plan.h"

#include <algorithm>

namespace Korvane {

std::optional<std::int64_t> MappedChannel(const TMapping& mapping, const std::string& nickname)
{
    const auto line = mapping.Find(nickname);
    if (!line)
        return std::nullopt;
    // Converted only for a matched line, so a bad id that concerns no listed client does no harm.
    return ParseChannelId(mapping.ChannelIdText(*line));
}

TPlan MakePlan(const OstrumTS3::TClientListResponse& clients, const TMapping& mapping)
{
    TPlan plan;
    for (std::size_t j = 0; j < clients.clid.size(); ++j) {
        const std::string& nickname = clients.client_nickname.at(j);
        std::optional<std::int64_t> cid;
        try {
            cid = MappedChannel(mapping, nickname);
        } catch (const OstrumTS3::TConvertError& error) {
            // Kept instead of thrown, so that the moves found so far are not lost with the plan.
            plan.failure = error;
            break;
        }
        if (!cid)
            ++plan.unmapped;
        else if (clients.cid.at(j) == *cid)
            ++plan.inPlace;
        else
            plan.moves.push_back({clients.clid.at(j), nickname, clients.cid.at(j), *cid});
    }
    return plan;
}

std::vector<TChannelBatch> GroupByChannel(const std::vector<TMove>& moves)
{
    std::vector<TChannelBatch> batches;
    for (const auto& move : moves) {
        auto batch = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.cid == move.to; });
        // Targets 4, 7, 4 give two batches, 4 and then 7. Inserting may invalidate the old
        // iterator, so the returned one replaces it.
        if (batch == batches.end())
            batch = batches.insert(batches.end(), TChannelBatch {move.to, {}});
        batch->moves.push_back(move);
    }
    return batches;
}

OstrumTS3::TCommand BatchMoveCommand(const TChannelBatch& batch)
{
    OstrumTS3::TCommand command("clientmove");
    for (const auto& move : batch.moves)
        command.Item().Param("clid", move.clid);
    command.Param("cid", batch.cid);
    return command;
}

} // namespace Korvane
