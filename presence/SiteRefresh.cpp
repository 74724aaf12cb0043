#include "presence/SiteRefresh.h"

#include "platform/Pump.h"

#include <algorithm>

namespace SiteRefresh {

std::string fetchPage(const std::string &url, const HttpLimits &limits)
{
    return Presence::fetchResult(HttpClient::get(url, limits));
}

std::optional<PresenceView> rowUpdate(const std::string &fetchResult)
{
    if (fetchResult == FetchFailed)
        return std::nullopt;
    return SplitPresenceRecord(fetchResult);
}

HttpLimits limitsForInterval(int intervalMs)
{
    HttpLimits limits;
    // Leave a second of the interval for the pass to finish and the rows to be written.
    const long budget = std::max<long>(1000, static_cast<long>(intervalMs) - 1000);
    limits.totalTimeoutMs = std::min(limits.totalTimeoutMs, budget);
    limits.connectTimeoutMs = std::min(limits.connectTimeoutMs, limits.totalTimeoutMs);
    return limits;
}

bool run(const std::vector<Job> &jobs, size_t maxAtOnce, const Fetch &fetch, const Apply &apply)
{
    if (jobs.empty())
        return true;
    // The workers get their own copies: nothing they touch belongs to the caller.
    auto sites = std::make_shared<std::vector<std::string>>();
    sites->reserve(jobs.size());
    for (const auto &job : jobs)
        sites->push_back(job.site);
    std::vector<uint64_t> ids;
    ids.reserve(jobs.size());
    for (const auto &job : jobs)
        ids.push_back(job.rowId);

    return Pump::runEach<std::string>(
        jobs.size(), maxAtOnce,
        [sites, fetch](size_t index) { return fetch((*sites)[index]); },
        [&ids, &apply](size_t index, std::string &&result) {
            if (auto update = rowUpdate(result))
                apply(ids[index], *update);
        });
}

} // namespace SiteRefresh
