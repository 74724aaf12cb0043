#pragma once
// The receive pass over the friends list, and the Add Site dialog's fetch, on the Network: every
// row's site fetched, many at a time, each row written as its answer arrives, so a friend who
// does not answer holds up nobody else. A pass ends before the next is due (none of its fetches
// outlives the receive interval less a second), and the rows it had no time to reach come first
// in the next. A friend whose read failed is tried again after a wait that doubles with each
// failure in a row, from one interval up to five minutes, and such friends never hold more than
// a quarter of the fetches under way; once he answers he is read in every pass again. No server
// is asked for more than a few friends at once. Destroying this object drops every fetch under
// way.

#include "platform/Network.h"
#include "presence/FriendsList.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class SiteRefresh : public QObject
{
    Q_OBJECT

public:
    // One friend's presence file fetched by a stand-in: runs on one of the Network's threads and
    // gives up soon after `cancel` is set.
    using Fetch = std::function<HttpResult(const std::string &site, const HttpLimits &limits,
                                           const Network::Cancel &cancel)>;

    // How many friends are fetched at once, at most: each fetch is a socket on the Network's
    // multi handle, not a thread. Enough that a first pass over a thousand servers that never
    // answer, each holding its fetch for the whole limit, is through within two intervals.
    static constexpr size_t MaxAtOnce = 512;
    // How many of them may be fetched from one server (scheme, host and port) at once.
    static constexpr size_t MaxPerServer = 16;
    // Friends whose last read failed hold at most this share of the fetches at once (1/4).
    static constexpr size_t FailingShareDivisor = 4;
    // The longest wait before a friend who keeps failing is tried again.
    static constexpr int LongestWaitSeconds = 5 * 60;

    // The limits of one receive fetch: the client's own, shortened so that a pass of friends that
    // do not answer ends before the next tick of a receiver running every `intervalMs`.
    static HttpLimits limitsForInterval(int intervalMs);
    // How long a pass of a receiver running every `intervalMs` may last: its fetches end by then.
    static int spanForInterval(int intervalMs);
    // How long a friend whose last `failures` reads in a row failed (1 or more) waits before the
    // next try: one interval, then two, four, ... up to LongestWaitSeconds.
    static qint64 waitAfterMs(int failures, int intervalMs);
    // The server a site is fetched from, as a count of fetches at once knows it: scheme, host and
    // port in lower case ("http://example.org:80"; an address without a scheme is http).
    static std::string serverOf(const std::string &site);

    // Fetches with the program's HTTP client on the Network (Network::get).
    SiteRefresh(FriendsList &list, Network &network, QObject *parent = nullptr);
    // Fetches with `fetch` instead.
    SiteRefresh(FriendsList &list, Network &network, Fetch fetch, QObject *parent = nullptr);

    // Starts a pass of a receiver running every `intervalMs` over the rows as they stand now:
    // the rows the last pass could not reach, then the others in list order, and beside them
    // the friends whose wait after failing is over, those who waited longest first. `done` runs
    // when the last answer is in (at once when there is nothing to fetch). A row removed
    // meanwhile is neither fetched nor written. Returns false, starting nothing, while a pass is
    // under way.
    bool start(int intervalMs, std::function<void()> done = {});
    bool running() const { return Running; }

    // Fetches the row just added by the Add Site dialog and writes both its columns from the
    // answer when it comes (FriendsList::applyAdded).
    void fetchAdded(FriendsList::Id id, const HttpLimits &limits = {});

    // How many fetches a pass keeps going at once, in all and from one server (MaxAtOnce and
    // MaxPerServer unless a test or a benchmark sets them).
    void setMaxAtOnce(size_t count) { AtOnce = count == 0 ? 1 : count; }
    void setMaxPerServer(size_t count) { PerServer = count == 0 ? 1 : count; }

signals:
    // A pass has ended.
    void finished();

private:
    struct Server {
        size_t inFlight = 0;
        std::deque<FriendsList::Id> waiting; // rows of the pass that found it busy, in list order
    };
    struct Due {
        FriendsList::Id id;
        bool taken = false;
    };
    struct Row {
        FriendsList::Id id;
        bool neverTried; // not fetched yet as the pass began
    };

    qint64 leftMs() const;
    void launchMore();
    bool launchFailing(qint64 left);
    bool launchRegular(qint64 left);
    void launch(FriendsList::Id id, const std::string &site, std::string server, bool failing, qint64 left);
    // Fetches `site`; `then` gets the answer on this object's thread unless this object has gone.
    void fetch(const std::string &site, const HttpLimits &limits, std::function<void(HttpResult)> then);
    void answered(FriendsList::Id id, bool failing, const std::string &server, const HttpResult &result);
    void finish();

    FriendsList &List;
    Network &Net;
    Fetch FetchSite; // empty: Network::get
    size_t AtOnce = MaxAtOnce;
    size_t PerServer = MaxPerServer;

    // The pass under way: its limits and clock, the rows it reads in every pass (and the next
    // to start), the failing rows whose wait is over, the fetches under way, in all, of failing
    // rows and per server.
    bool Running = false;
    int IntervalMs = 0;
    HttpLimits Limits;
    int SpanMs = 0;
    QElapsedTimer Clock;
    QDateTime StartedUtc;
    std::vector<Row> Regular;
    size_t Next = 0;
    size_t NeverTried = 0; // of the rows from Next on
    std::vector<Due> Failing;
    size_t FirstFailing = 0;
    size_t InFlight = 0;
    size_t FailingInFlight = 0;
    std::unordered_map<std::string, Server> Servers;
    // Rows the pass leaves alone (judged again as it ends: time alone may make them stale).
    std::vector<FriendsList::Id> Untouched;
    std::function<void()> Done;
    // Rows the last pass had no time to reach, in list order: the next pass starts with them.
    std::vector<FriendsList::Id> Carried;
};
