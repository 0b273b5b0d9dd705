// The response records of the whole command catalogue. List replies are held as parallel
// columns: one std::vector per field, element i of every column belonging to item i.
// Records are filled in place; columns of options the caller did not ask for keep what they held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OstrumTS3 {

// The columns of every permission-list reply; exactly one of permid and permsid is filled.
struct TGenericPermListResponse
{
    std::vector<std::int64_t> permid;
    std::vector<std::string> permsid;
    std::vector<std::int64_t> permvalue;
    std::vector<bool> permnegated;
    std::vector<bool> permskip;
};

#include "commands/Records.inc"

} // namespace OstrumTS3
