#pragma once
// What to tell the user after a receive pass: which friends became callable and which stopped
// being callable since the pass before. The first pass that sees a row only learns its state, so
// nothing is said at start or for a friend just added; a fetch that fails leaves a row's status,
// and so whether he can be called, as it was (his row's mark says it cannot be read).

#include "presence/FriendsList.h"

#include <QHash>
#include <QString>

#include <vector>

class FriendNotices
{
public:
    struct Notice {
        QString summary; // "Alice is online", "Alice went offline"
        QString body;    // the friend's site, or the friends named
        QString category; // the freedesktop category: "presence.online", "presence.offline", "presence"
    };

    // More changes than this in one pass are told in one notice.
    static constexpr int MaxNotices = 3;
    // A nickname is cut to this many characters in a notice.
    static constexpr int MaxNameLength = 64;

    // Compares the rows with the pass before and remembers them for the next; nothing is told
    // while notices are turned off.
    std::vector<Notice> afterPass(const FriendsList &list);
    void setEnabled(bool on) { Enabled = on; }
    bool enabled() const { return Enabled; }

    // How a friend is named in a notice: his nickname, shortened and without control characters,
    // or "A friend" when it is empty.
    static QString nameOf(const Friend &row);

private:
    QHash<Friend::Id, bool> Callable;
    bool Enabled = true;
};
