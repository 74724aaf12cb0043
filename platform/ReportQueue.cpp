#include "platform/ReportQueue.h"

#include <algorithm>

void ReportQueue::setRule(const QString &kind, size_t most, std::function<Show(size_t count)> dropped)
{
    Rule &rule = Rules[kind];
    rule.most = most;
    rule.dropped = std::move(dropped);
}

void ReportQueue::showBeforeWindow(const QString &kind)
{
    Rules[kind].beforeWindow = true;
}

ReportQueue::Added ReportQueue::add(const QString &kind, const QString &key, Show show)
{
    if (Open == Key{kind, key})
        return Added::Merged;
    const auto same = [&](const Entry &entry) { return entry.show && entry.kind == kind && entry.key == key; };
    if (std::any_of(Queue.begin(), Queue.end(), same))
        return Added::Merged;
    const Rule &rule = Rules[kind];
    if (waiting(kind) >= rule.most) {
        // One report of the drops, after the reports that waited; it counts those that come
        // until it is shown.
        const auto drops = [&](const Entry &entry) { return !entry.show && entry.kind == kind; };
        if (rule.dropped && std::none_of(Queue.begin(), Queue.end(), drops))
            Queue.push_back(Entry{kind, {}, {}});
        ++Dropped[kind];
        return Added::Dropped;
    }
    Queue.push_back(Entry{kind, key, std::move(show)});
    return Added::Waiting;
}

ReportQueue::Show ReportQueue::take(bool windowShown)
{
    if (Open)
        return {};
    const auto first = std::find_if(Queue.begin(), Queue.end(), [&](const Entry &entry) {
        return windowShown || Rules[entry.kind].beforeWindow;
    });
    if (first == Queue.end())
        return {};
    Entry next = std::move(*first);
    Queue.erase(first);
    if (next.show) {
        Open = Key{next.kind, next.key};
        return std::move(next.show);
    }
    const size_t count = std::exchange(Dropped[next.kind], 0);
    Open = Key{next.kind, {}, true};
    return Rules[next.kind].dropped(count);
}

void ReportQueue::closed()
{
    Open.reset();
}

size_t ReportQueue::waiting(const QString &kind) const
{
    return static_cast<size_t>(std::count_if(Queue.begin(), Queue.end(),
                                             [&](const Entry &entry) { return entry.show && entry.kind == kind; }));
}

size_t ReportQueue::dropped(const QString &kind) const
{
    const auto it = Dropped.find(kind);
    return it == Dropped.end() ? 0 : it->second;
}
