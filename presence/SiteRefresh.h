#pragma once
// The receive pass over the friends list, and the Add Site dialog's fetch, on the Network: every
// row's site fetched, a few at a time, each row written as its answer arrives, so a friend who
// does not answer holds up no other. Destroying this object drops every fetch under way.

#include "platform/Network.h"
#include "presence/FriendsList.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class SiteRefresh : public QObject
{
    Q_OBJECT

public:
    // One friend's presence file fetched by a stand-in: runs on one of the Network's threads and
    // gives up soon after `cancel` is set.
    using Fetch = std::function<HttpResult(const std::string &site, const HttpLimits &limits,
                                           const Network::Cancel &cancel)>;

    // How many friends are fetched at once.
    static constexpr size_t MaxAtOnce = 16;

    // The limits of one receive fetch: the client's own, shortened so that a pass of friends that
    // do not answer ends before the next tick of a receiver running every `intervalMs`.
    static HttpLimits limitsForInterval(int intervalMs);

    // Fetches with the program's HTTP client on the Network (Network::get).
    SiteRefresh(FriendsList &list, Network &network, QObject *parent = nullptr);
    // Fetches with `fetch` instead.
    SiteRefresh(FriendsList &list, Network &network, Fetch fetch, QObject *parent = nullptr);

    // Starts a pass over the rows as they stand now, each fetched with `limits`; `done` runs when
    // the last answer is in (at once for an empty list). A row removed meanwhile is neither
    // fetched nor written. Returns false, starting nothing, while a pass is under way.
    bool start(const HttpLimits &limits, std::function<void()> done = {});
    bool running() const { return Running; }

    // Fetches the row just added by the Add Site dialog and writes both its columns from the
    // answer when it comes (FriendsList::applyAdded).
    void fetchAdded(FriendsList::Id id, const HttpLimits &limits = {});

    // How many fetches a pass keeps going at once (MaxAtOnce unless a test lowers it).
    void setMaxAtOnce(size_t count) { AtOnce = count == 0 ? 1 : count; }

signals:
    // A pass has ended.
    void finished();

private:
    void launchMore();
    // Fetches `site`; `then` gets the answer on this object's thread unless this object has gone.
    void fetch(const std::string &site, const HttpLimits &limits, std::function<void(HttpResult)> then);
    void answered(FriendsList::Id id, HttpResult result);
    void finish();

    FriendsList &List;
    Network &Net;
    Fetch FetchSite; // empty: Network::get
    size_t AtOnce = MaxAtOnce;

    // The pass under way: the rows it covers, the next to start, and those still waiting.
    bool Running = false;
    std::vector<FriendsList::Id> Pending;
    size_t Next = 0;
    size_t InFlight = 0;
    HttpLimits Limits;
    std::function<void()> Done;
};
