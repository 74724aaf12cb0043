/*
 * Runs one pass over the friends list as a sliding window of fetches. start() copies the row ids,
 * launchMore() fills the free slots, and answered() writes each row and calls launchMore() again,
 * until nothing is waiting or under way and finish() ends the pass. Ids, not row numbers, are
 * kept, because rows can go while answers are awaited.
 */
#include "presence/SiteRefresh.h"

#include <algorithm>

HttpLimits SiteRefresh::limitsForInterval(int intervalMs)
{
    HttpLimits limits;
    // Leave a second of the interval for the pass to finish and the rows to be written.
    const long budget = std::max<long>(1000, static_cast<long>(intervalMs) - 1000);
    // An interval of 5000 gives at most 4000 ms in total; one of 1500 still gets the floor of
    // 1000. The client's own limits are only ever lowered.
    limits.totalTimeoutMs = std::min(limits.totalTimeoutMs, budget);
    limits.connectTimeoutMs = std::min(limits.connectTimeoutMs, limits.totalTimeoutMs);
    return limits;
}

SiteRefresh::SiteRefresh(FriendsList &list, Network &network, QObject *parent)
    : QObject(parent), List(list), Net(network)
{
}

SiteRefresh::SiteRefresh(FriendsList &list, Network &network, Fetch fetch, QObject *parent)
    : QObject(parent), List(list), Net(network), FetchSite(std::move(fetch))
{
}

bool SiteRefresh::start(const HttpLimits &limits, std::function<void()> done)
{
    if (Running)
        return false;
    Running = true;
    Limits = limits;
    Done = std::move(done);
    Pending.clear();
    Pending.reserve(static_cast<size_t>(List.size()));
    for (int row = 0; row < List.size(); ++row)
        Pending.push_back(List.at(row).id);
    Next = 0;
    InFlight = 0;
    launchMore();
    return true;
}

void SiteRefresh::launchMore()
{
    while (InFlight < AtOnce && Next < Pending.size()) {
        const FriendsList::Id id = Pending[Next++];
        const Friend *row = List.find(id);
        if (!row)
            continue; // removed since the pass began
        ++InFlight;
        fetch(row->site, Limits, [this, id](HttpResult result) { answered(id, std::move(result)); });
    }
    // Also reached straight from start() when the list is empty, so `done` can run before start()
    // returns.
    if (InFlight == 0 && Next >= Pending.size())
        finish();
}

void SiteRefresh::answered(FriendsList::Id id, HttpResult result)
{
    --InFlight;
    List.applyRefresh(id, result);
    launchMore();
}

void SiteRefresh::finish()
{
    Running = false;
    Pending.clear();
    Pending.shrink_to_fit();
    // Whatever `done` starts (another pass, the call) sees this pass ended.
    const auto done = std::move(Done);
    // Emptied before the call, because `done` may call start(), which sets Done anew.
    Done = nullptr;
    if (done)
        done();
    emit finished();
}

void SiteRefresh::fetchAdded(FriendsList::Id id, const HttpLimits &limits)
{
    const Friend *row = List.find(id);
    if (!row)
        return;
    fetch(row->site, limits, [this, id](HttpResult result) { List.applyAdded(id, result); });
}

void SiteRefresh::fetch(const std::string &site, const HttpLimits &limits, std::function<void(HttpResult)> then)
{
    if (!FetchSite) {
        Net.get(this, site, limits, std::move(then));
        return;
    }
    // The function is copied into the job, which runs on another thread and so does not touch this
    // object.
    Net.run<HttpResult>(
        this, [fetch = FetchSite, site, limits](const Network::Cancel &cancel) { return fetch(site, limits, cancel); },
        std::move(then));
}
