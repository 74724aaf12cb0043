#pragma once
// The reports and requests that wait for a window (an error report, the dialog an invitation link
// opens): one is open at a time, the others wait in the order they came. A report equal to one
// open or waiting is that one; each kind has a short queue, and the reports that come while it is
// full are dropped, told afterwards by one report of how many. The rules only: WindowReports
// shows them.

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class ReportQueue
{
public:
    // Called once the report it was given to has been closed.
    using Closed = std::function<void()>;
    // Shows a report without waiting for it (opens its box or dialog) and calls `closed` once
    // the user has closed that.
    using Show = std::function<void(Closed closed)>;
    enum class Added { Waiting, Merged, Dropped };

    // A kind's rules: at most `most` of its reports wait at a time; `dropped(count)`, when
    // given, makes the report that tells how many more were dropped. A kind without rules waits
    // DefaultMost at a time and drops the rest without a word.
    void setRule(const QString &kind, size_t most, std::function<Show(size_t count)> dropped = {});
    static constexpr size_t DefaultMost = 4;
    // Reports of `kind` may be shown before the window has first been shown (what the user did
    // himself, which a box told whether the window showed or not); the others wait for it.
    void showBeforeWindow(const QString &kind);

    // A report of `kind`; `key` tells equal ones apart (a link, a message). Merged: one of the
    // same kind and key is open or waits already. Dropped: its kind's queue is full.
    Added add(const QString &kind, const QString &key, Show show);

    // The next report, taken from the queue: it is open until closed() is called. Nothing while
    // one is open or none waits. Before the window has first been shown (`windowShown` false),
    // the first of a kind that may show before it.
    Show take(bool windowShown = true);
    void closed();

    bool open() const { return Open.has_value(); }
    // The reports waiting, the reports of drops with them; and those of one kind, without.
    size_t waiting() const { return Queue.size(); }
    size_t waiting(const QString &kind) const;
    // The reports of `kind` dropped that no report has told yet.
    size_t dropped(const QString &kind) const;

private:
    struct Entry {
        QString kind;
        QString key;
        Show show;     // empty for a report of drops
    };
    struct Rule {
        size_t most = DefaultMost;
        std::function<Show(size_t)> dropped;
        bool beforeWindow = false;
    };
    struct Key {
        QString kind;
        QString key;
        bool drops = false;
        bool operator==(const Key &) const = default;
    };

    std::deque<Entry> Queue;
    std::map<QString, Rule> Rules;
    std::map<QString, size_t> Dropped;
    std::optional<Key> Open;
};
