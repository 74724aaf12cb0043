#include "presence/SiteRefresh.h"

#include <QSet>

#include <algorithm>
#include <cctype>

namespace {

// A fetch is given what is left of the pass, rounded up to a step of this many milliseconds, so
// that fetches started close together have the same limits (and a kept handle keeps its options).
constexpr qint64 LimitStepMs = 250;

bool failing(const Friend &row) { return row.lastOutcome == Friend::Outcome::Failed; }

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

HttpLimits SiteRefresh::limitsForInterval(int intervalMs)
{
    HttpLimits limits;
    limits.totalTimeoutMs = std::min<long>(limits.totalTimeoutMs, spanForInterval(intervalMs));
    limits.connectTimeoutMs = std::min(limits.connectTimeoutMs, limits.totalTimeoutMs);
    return limits;
}

int SiteRefresh::spanForInterval(int intervalMs)
{
    // Leave a second of the interval for the pass to finish and the rows to be written.
    return std::max(1000, intervalMs - 1000);
}

qint64 SiteRefresh::waitAfterMs(int failures, int intervalMs)
{
    const qint64 longest = qint64(LongestWaitSeconds) * 1000;
    const int doublings = std::clamp(failures - 1, 0, 30);
    return std::min(longest, std::max<qint64>(intervalMs, 1) << doublings);
}

std::string SiteRefresh::serverOf(const std::string &site)
{
    std::string scheme = "http";
    size_t from = 0;
    const size_t mark = site.find("://");
    if (mark != std::string::npos && mark > 0
        && std::all_of(site.begin(), site.begin() + mark, [](unsigned char c) { return std::isalpha(c); })) {
        scheme = lower(site.substr(0, mark));
        from = mark + 3;
    }
    std::string authority = site.substr(from, site.find_first_of("/?#", from) - from);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    authority = lower(authority);
    // A port after the host (after the brackets of an IPv6 address), or the scheme's own.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        authority += scheme == "https" ? ":443" : ":80";
    return scheme + "://" + authority;
}

SiteRefresh::SiteRefresh(FriendsList &list, Network &network, QObject *parent)
    : QObject(parent), List(list), Net(network)
{
}

SiteRefresh::SiteRefresh(FriendsList &list, Network &network, Fetch fetch, QObject *parent)
    : QObject(parent), List(list), Net(network), FetchSite(std::move(fetch))
{
}

bool SiteRefresh::start(int intervalMs, std::function<void()> done)
{
    if (Running)
        return false;
    Running = true;
    IntervalMs = intervalMs;
    Limits = limitsForInterval(intervalMs);
    SpanMs = spanForInterval(intervalMs);
    Done = std::move(done);
    Clock.start();
    StartedUtc = List.now();
    // A wait that ends within half an interval of now is over: the receiver's ticks come about
    // one interval apart, a little sooner or later. One that ends later than the longest wait
    // from now is over too: the clock was set back.
    const QDateTime dueBy = StartedUtc.addMSecs(intervalMs / 2);
    const QDateTime latest = StartedUtc.addSecs(LongestWaitSeconds);

    Regular.clear();
    Failing.clear();
    Untouched.clear();
    Regular.reserve(static_cast<size_t>(List.size()));
    NeverTried = 0;
    const auto take = [this](const Friend &row) {
        const bool never = row.lastOutcome == Friend::Outcome::NotFetched;
        Regular.push_back({row.id, never});
        NeverTried += never ? 1 : 0;
    };
    QSet<FriendsList::Id> carried;
    for (const FriendsList::Id id : Carried) {
        const Friend *row = List.find(id);
        if (row && !failing(*row)) {
            take(*row);
            carried.insert(id);
        }
    }
    Carried.clear();
    std::vector<std::pair<QDateTime, FriendsList::Id>> due;
    for (int i = 0; i < List.size(); ++i) {
        const Friend &row = List.at(i);
        if (!failing(row)) {
            if (carried.isEmpty() || !carried.contains(row.id))
                take(row);
        } else if (!row.nextTry.isValid() || row.nextTry <= dueBy || row.nextTry > latest) {
            due.emplace_back(row.nextTry, row.id);
        } else {
            Untouched.push_back(row.id);
        }
    }
    // Those who have waited longest first (a row with no wait set before any other), then in
    // list order.
    std::stable_sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
        return a.first.isValid() ? b.first.isValid() && a.first < b.first : b.first.isValid();
    });
    Failing.reserve(due.size());
    for (const auto &entry : due)
        Failing.push_back({entry.second});
    Next = 0;
    FirstFailing = 0;
    InFlight = 0;
    FailingInFlight = 0;
    launchMore();
    return true;
}

qint64 SiteRefresh::leftMs() const { return SpanMs - Clock.elapsed(); }

void SiteRefresh::launchMore()
{
    while (InFlight < AtOnce) {
        const qint64 left = leftMs();
        if (!launchFailing(left) && !launchRegular(left))
            break;
    }
    if (InFlight == 0)
        finish();
}

bool SiteRefresh::launchFailing(qint64 left)
{
    // A failing friend's try gets at least half the limit; such tries hold a share of the
    // fetches at once, never all of them.
    // A friend never tried yet goes before one who has failed.
    const size_t share = std::max<size_t>(1, AtOnce / FailingShareDivisor);
    if (NeverTried > 0 || FailingInFlight >= share || left < Limits.totalTimeoutMs / 2)
        return false;
    while (FirstFailing < Failing.size() && Failing[FirstFailing].taken)
        ++FirstFailing;
    for (size_t i = FirstFailing; i < Failing.size(); ++i) {
        Due &entry = Failing[i];
        if (entry.taken)
            continue;
        const Friend *row = List.find(entry.id);
        if (!row) {
            entry.taken = true; // removed since the pass began
            continue;
        }
        std::string server = serverOf(row->site);
        const auto busy = Servers.find(server);
        if (busy != Servers.end() && busy->second.inFlight >= PerServer)
            continue;
        entry.taken = true;
        launch(entry.id, row->site, std::move(server), true, left);
        return true;
    }
    return false;
}

bool SiteRefresh::launchRegular(qint64 left)
{
    // No fetch starts in the last quarter of a fetch's limit before the pass's end.
    if (left < Limits.totalTimeoutMs / 4)
        return false;
    while (Next < Regular.size()) {
        const auto [id, never] = Regular[Next++];
        NeverTried -= never ? 1 : 0;
        const Friend *row = List.find(id);
        if (!row)
            continue; // removed since the pass began
        std::string server = serverOf(row->site);
        Server &to = Servers[server];
        if (to.inFlight >= PerServer) {
            to.waiting.push_back(id);
            continue;
        }
        launch(id, row->site, std::move(server), false, left);
        return true;
    }
    return false;
}

void SiteRefresh::launch(FriendsList::Id id, const std::string &site, std::string server, bool failingRow, qint64 left)
{
    ++InFlight;
    if (failingRow)
        ++FailingInFlight;
    ++Servers[server].inFlight;
    // Every fetch of the pass ends by the pass's end (or within a step after it).
    HttpLimits limits = Limits;
    const qint64 steps = (left + LimitStepMs - 1) / LimitStepMs;
    limits.totalTimeoutMs = static_cast<long>(std::min<qint64>(limits.totalTimeoutMs, steps * LimitStepMs));
    limits.connectTimeoutMs = std::min(limits.connectTimeoutMs, limits.totalTimeoutMs);
    fetch(site, limits, [this, id, failingRow, server = std::move(server)](HttpResult result) {
        answered(id, failingRow, server, result);
    });
}

void SiteRefresh::answered(FriendsList::Id id, bool failingRow, const std::string &server, const HttpResult &result)
{
    --InFlight;
    if (failingRow)
        --FailingInFlight;
    if (List.applyRefresh(id, result)) {
        const Friend *row = List.find(id);
        if (failing(*row)) {
            const qint64 wait = waitAfterMs(row->failuresInARow, IntervalMs);
            List.setNextTry(id, StartedUtc.addMSecs(wait), wait);
        }
    }
    // The rows that found this server busy come first now that it has room.
    const auto it = Servers.find(server);
    Server &from = it->second;
    --from.inFlight;
    const qint64 left = leftMs();
    while (!from.waiting.empty() && from.inFlight < PerServer && InFlight < AtOnce
           && left >= Limits.totalTimeoutMs / 4) {
        const FriendsList::Id next = from.waiting.front();
        from.waiting.pop_front();
        if (const Friend *row = List.find(next))
            launch(next, row->site, server, false, left);
    }
    if (from.inFlight == 0 && from.waiting.empty())
        Servers.erase(it);
    launchMore();
}

void SiteRefresh::finish()
{
    Running = false;
    // The rows there was no time for, in list order, for the next pass.
    for (size_t i = Next; i < Regular.size(); ++i)
        Carried.push_back(Regular[i].id);
    for (const auto &[name, server] : Servers)
        Carried.insert(Carried.end(), server.waiting.begin(), server.waiting.end());
    const auto gone = [&](FriendsList::Id id) { return List.rowOf(id) < 0; };
    Carried.erase(std::remove_if(Carried.begin(), Carried.end(), gone), Carried.end());
    std::sort(Carried.begin(), Carried.end(),
              [&](FriendsList::Id a, FriendsList::Id b) { return List.rowOf(a) < List.rowOf(b); });
    for (size_t i = FirstFailing; i < Failing.size(); ++i) {
        if (!Failing[i].taken)
            Untouched.push_back(Failing[i].id);
    }
    Untouched.insert(Untouched.end(), Carried.begin(), Carried.end());
    for (const FriendsList::Id id : Untouched)
        List.judgeAgain(id);
    Regular.clear();
    Regular.shrink_to_fit();
    Failing.clear();
    Failing.shrink_to_fit();
    Untouched.clear();
    Untouched.shrink_to_fit();
    Servers.clear();
    // Whatever `done` starts (another pass, the call) sees this pass ended.
    const auto done = std::move(Done);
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
