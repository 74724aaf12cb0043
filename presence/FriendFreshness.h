#pragma once
// How fresh what a friend's row shows is: the state it tells (its mark) and whether the record it
// keeps is stale, judged at a time against the list's limit. No model and no words: the friends
// list judges its rows by these, the tooltips say what they found.

#include "presence/Friend.h"

namespace FriendFreshness {

// What `row` tells of the friend at `now`: cannot read after a failed fetch, whatever it read
// before; otherwise what its record says (never read, offline, stale or callable).
Friend::Mark markAt(const Friend &row, const QDateTime &now, int staleAfterSeconds);

// Whether the record `row` keeps is stale at `now`: callable, and published (or, without a
// publication time, read) longer ago than the limit. A row that cannot be read may keep one.
bool staleAt(const Friend &row, const QDateTime &now, int staleAfterSeconds);

// Since when the record is known to be as fresh as it is: its publication, or without a
// publication time its last read.
const QDateTime &recordSince(const Friend &row);

} // namespace FriendFreshness
