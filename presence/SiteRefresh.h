#pragma once
// One receive pass over the friends list: what a fetch does to a row, and the fetches themselves,
// run a few at a time so one friend that does not answer holds up no other.

#include "platform/HttpClient.h"
#include "presence/FetchResult.h"
#include "presence/PresenceRecord.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SiteRefresh {

using Presence::FetchFailed;

// Fetches one friend's presence file: the body of a 2xx reply, else "ERROR".
std::string fetchPage(const std::string &url, const HttpLimits &limits);

// The new Nickname and Status of a row for one fetch result, or nothing when the row keeps what
// it shows (the result is exactly "ERROR"). Texts without the markers give empty columns.
std::optional<PresenceView> rowUpdate(const std::string &fetchResult);

// The limits of one receive fetch: the client's own, shortened so that a pass of friends that
// do not answer ends before the next tick of a receiver running every `intervalMs`.
HttpLimits limitsForInterval(int intervalMs);

// How many friends are fetched at once.
inline constexpr size_t MaxAtOnce = 16;

// A row as the pass found it when it started: its identity and its Site.
struct Job {
    uint64_t rowId;
    std::string site;
};

// Fetches every job's site, at most `maxAtOnce` at a time, keeping the event loop turning.
// `apply(rowId, update)` runs on the calling thread for each fetch that changes its row, as soon
// as it arrives; whether the row still exists is for `apply` to find out. Returns false when the
// program began to end before every fetch had come back.
using Fetch = std::function<std::string(const std::string &site)>;
using Apply = std::function<void(uint64_t rowId, const PresenceView &update)>;
bool run(const std::vector<Job> &jobs, size_t maxAtOnce, const Fetch &fetch, const Apply &apply);

} // namespace SiteRefresh
