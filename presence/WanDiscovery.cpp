#include "presence/WanDiscovery.h"

#include "platform/Text8.h"
#include "presence/FetchResult.h"

#include <QStringList>

struct WanDiscovery::Job {
    std::vector<WanAddress::Source> sources;
    size_t next = 0;
    std::vector<Then> waiting;
    std::vector<Answer> answers;
};

WanDiscovery::WanDiscovery(Network &net, Sources sources, QObject *parent)
    : QObject(parent), Net(net), SourcesNow(std::move(sources))
{
}

WanDiscovery::~WanDiscovery()
{
    // Pending callbacks hold a bare `this`, so the requests owned by this object must be withdrawn
    // before its members go.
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
    // Set before ask(), which can run straight through to finish() when no source has a usable
    // address; set afterwards, Current would keep a finished job and later callers would wait on
    // it forever.
    Current = job;
    ask(job);
}

void WanDiscovery::ask(const std::shared_ptr<Job> &job)
{
    if (job->next >= job->sources.size())
        return finish(job, WanAddress::Offline, false);
    const WanAddress::Source &source = job->sources[job->next];
    if (source.url.empty()) {
        // Nothing is sent; it counts as a failed fetch.
        job->answers.push_back({source.name, source.unusable, false, {}});
        if (auto address = source.read(WanAddress::FetchFailed).address)
            return finish(job, *address, true);
        ++job->next;
        return ask(job);
    }
    Net.get(this, source.url, HttpLimits{}, [this, job](HttpResult result) { answered(job, std::move(result)); });
}

void WanDiscovery::answered(const std::shared_ptr<Job> &job, HttpResult result)
{
    const WanAddress::Source &asked = job->sources[job->next];
    const bool fetched = result.ok;
    std::string why = result.reason.empty() ? result.error : result.reason;
    const WanAddress::Reading reading = asked.read(Presence::pageOf(result));
    if (reading.address) {
        job->answers.push_back({asked.name, *reading.address, true, reading.why});
        return finish(job, *reading.address, true);
    }
    if (fetched)
        why = reading.why;
    job->answers.push_back({asked.name, why.empty() ? std::string("no answer") : why, false, {}});
    ++job->next;
    ask(job);
}

QString WanDiscovery::detailText() const
{
    QStringList lines;
    for (size_t i = 0; i < Answers.size(); ++i) {
        const Answer &answer = Answers[i];
        // After a success only a warning about the address found is said.
        const std::string &said = Found ? answer.warning : answer.outcome;
        if (said.empty())
            continue;
        const QString service = answer.service.empty() ? QStringLiteral("service %1").arg(i + 1)
                                                       : fromText8(answer.service);
        lines << service + QStringLiteral(": ") + fromText8(said);
    }
    return lines.join(QLatin1Char('\n'));
}

void WanDiscovery::finish(const std::shared_ptr<Job> &job, const std::string &address, bool found)
{
    if (Current == job)
        Current.reset();
    Status = QString::fromLatin1(found ? WanAddress::ParsedText : WanAddress::FailedText);
    Answers = std::move(job->answers);
    Found = found;
    emit statusChanged();
    // Whoever is told may start the next discovery at once; this one is over.
    const std::vector<Then> waiting = std::move(job->waiting);
    for (const Then &then : waiting)
        then(address);
}
