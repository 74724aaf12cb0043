#include "presence/WanDiscovery.h"

#include "presence/FetchResult.h"

struct WanDiscovery::Job {
    std::vector<WanAddress::Source> sources;
    size_t next = 0;
    std::vector<Then> waiting;
};

WanDiscovery::WanDiscovery(Network &net, Sources sources, QObject *parent)
    : QObject(parent), Net(net), SourcesNow(std::move(sources))
{
}

WanDiscovery::~WanDiscovery()
{
    Net.cancel(this);
}

void WanDiscovery::discover(Then then)
{
    if (Current) {
        Current->waiting.push_back(std::move(then));
        return;
    }
    auto job = std::make_shared<Job>();
    job->sources = SourcesNow();
    job->waiting.push_back(std::move(then));
    Current = job;
    ask(job);
}

void WanDiscovery::fetch(const std::string &url, Then then)
{
    if (url.empty()) {
        then(WanAddress::FetchFailed);
        return;
    }
    Net.get(this, url, HttpLimits{},
            [then = std::move(then)](HttpResult result) { then(Presence::fetchResult(std::move(result))); });
}

void WanDiscovery::ask(const std::shared_ptr<Job> &job)
{
    if (job->next >= job->sources.size())
        return finish(job, WanAddress::Offline, false);
    const WanAddress::Source &source = job->sources[job->next];
    fetch(source.url, [this, job](const std::string &page) {
        const WanAddress::Source &asked = job->sources[job->next];
        if (auto address = asked.read(page))
            return finish(job, *address, true);
        ++job->next;
        ask(job);
    });
}

void WanDiscovery::finish(const std::shared_ptr<Job> &job, const std::string &address, bool found)
{
    if (Current == job)
        Current.reset();
    Status = QString::fromLatin1(found ? WanAddress::ParsedText : WanAddress::FailedText);
    emit statusChanged();
    // Whoever is told may start the next discovery at once; this one is over.
    const std::vector<Then> waiting = std::move(job->waiting);
    for (const Then &then : waiting)
        then(address);
}
