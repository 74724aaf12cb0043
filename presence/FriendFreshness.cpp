#include "presence/FriendFreshness.h"

#include "presence/CallLauncher.h"

namespace FriendFreshness {

const QDateTime &recordSince(const Friend &row)
{
    // Without a publication time, the last read is as fresh as the record is known to be.
    return row.published.isValid() ? row.published : row.lastAnswered;
}

Friend::Mark markAt(const Friend &row, const QDateTime &now, int staleAfterSeconds)
{
    if (row.lastOutcome == Friend::Outcome::Failed)
        return Friend::Mark::CannotRead;
    if (!row.lastAnswered.isValid())
        return Friend::Mark::NeverRead;
    if (!CallLauncher::isCallable(row.status))
        return Friend::Mark::Offline;
    return staleAt(row, now, staleAfterSeconds) ? Friend::Mark::Stale : Friend::Mark::Callable;
}

bool staleAt(const Friend &row, const QDateTime &now, int staleAfterSeconds)
{
    if (!row.lastAnswered.isValid() || !CallLauncher::isCallable(row.status))
        return false;
    return recordSince(row).secsTo(now) > staleAfterSeconds;
}

} // namespace FriendFreshness
