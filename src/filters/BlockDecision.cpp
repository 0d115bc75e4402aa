#include "filters/BlockDecision.h"

#include "filters/Filter.h"

BlockVerdict decideBlock(const BlockRequest& request) {
    BlockVerdict verdict;
    const char* host = request.host ? request.host : "";
    const char* path = request.isConnect || !request.path ? "" : request.path;
    if (matchActiveFilters(host, path)) verdict.source = BlockVerdict::kOwnRule;
    return verdict;
}
