#pragma once
// What a friend's row says beyond its three columns, in words: its tooltip, what a screen reader
// hears of it, the words for its state and for why its last read failed. Plain text from the row
// alone; the friends list hands these to its views.

#include "presence/Friend.h"

#include <QStringList>

struct HttpResult;

namespace FriendTips {

// A row's tooltip (every column's): for a row that cannot be read, cannotReadLine() first; then
// its full Site (the Site column may show it cut in the middle), its freshness lines and its
// toolTipLines(), one a line.
QString toolTip(const Friend &row, const QDateTime &nowUtc);
// How its last fetch went and when ("404 Not Found at 14:02:11", "read at 14:02:11"), and after
// a failure when it was last read and when it is tried again ("failed 3 times in a row: next try
// after 14:02:31 (waits 20 s)", or "... to be tried again since 14:02:31 ..." once the wait is
// over). Times are local; a day other than `nowUtc`'s shows its date too.
QStringList toolTipLines(const Friend &row, const QDateTime &nowUtc);
// "cannot read: " and why the last fetch failed in plain words, for a row whose last fetch
// failed (empty for any other): the first line of its tooltip, and with the fetch's own reason
// after it ("... (404 Not Found)") accessibleDescription().
QString cannotReadLine(const Friend &row);
// Why a fetch of a friend's presence file failed, in plain words for its user, with what to look
// at where that helps ("the host name is not known: check the address for a typo").
QString failureWords(const HttpResult &result);
// "14:02:11", or "2024-05-01 14:02:11" on another day than `nowUtc`'s (local time).
QString clockText(const QDateTime &utc, const QDateTime &nowUtc);

// What a screen reader hears of the Nickname cell: the nickname and the mark's state in words
// ("ann, online"), and for a row that cannot be read whose last record is stale that too.
QString accessibleText(const Friend &row);
// Every cell's accessible description: why the row cannot be read, with the fetch's own reason;
// empty for any other row.
QString accessibleDescription(const Friend &row);

// The state in words, as the Nickname column's mark stands for it ("online", "offline", ...).
QString markWords(Friend::Mark mark);
// How fresh the row is at `now`, one line per fact: what its state (as judged at its last fetch)
// means, for a stale row why, for an offline one without a record that there is none, for a row
// that cannot be read what its last record read said ("last record read: online") or that it is
// stale, and when the record was last published ("published 2 min ago"); nothing for a row not
// fetched yet, or never read.
QStringList freshnessLines(const Friend &row, const QDateTime &now);
// "40 s", "2 min", "3 h", "2 days": how long `seconds` is, in the largest whole unit.
QString spanText(qint64 seconds);

} // namespace FriendTips
