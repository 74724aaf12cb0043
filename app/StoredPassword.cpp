#include "app/StoredPassword.h"

#include "platform/SecretProtector.h"
#include "platform/SecretStore.h"

StoredPassword::StoredPassword(std::unique_ptr<SecretStore> secrets, std::optional<std::string> stored,
                               std::function<void(const std::string &)> storedChanged)
    : Secrets(std::move(secrets)), StoredChanged(std::move(storedChanged)), Stored(std::move(stored))
{
    if (!Stored)
        return;
    Loading = true;
    const uint64_t run = ++LoadRun;
    Secrets->load(*Stored, [this, run](SecretStore::Loaded loaded) {
        if (run == LoadRun && Loading)
            endLoad(std::move(loaded.secret), std::move(loaded.problem));
    });
}

StoredPassword::~StoredPassword() = default;

std::optional<std::string> StoredPassword::forField() const
{
    if (Known)
        return Known;
    // A protected value that cannot be unprotected here shows as an empty field; a Secret
    // Service entry that was not handed over leaves the field alone, as does the wait for one.
    if (!Loading && Stored && !SecretStore::isMarker(*Stored))
        return std::string();
    return std::nullopt;
}

void StoredPassword::whenLoaded(std::function<void()> then)
{
    if (Loading)
        LoadWaiters.push_back(std::move(then));
    else
        then();
}

void StoredPassword::endLoad(std::optional<std::string> password, std::string problem)
{
    Loading = false;
    Known = std::move(password);
    Unreadable = Known ? std::string() : std::move(problem);
    const std::vector<std::function<void()>> waiting = std::move(LoadWaiters);
    for (const auto &then : waiting)
        then();
}

void StoredPassword::whenKept(std::function<void(const QString &)> done)
{
    if (Keeping) {
        KeepWaiters.push_back(std::move(done));
        return;
    }
    done(QString::fromLocal8Bit(takeProblem()));
}

bool StoredPassword::usesSecretService() const
{
    return Secrets->usesSecretService();
}

void StoredPassword::take(const std::string &field)
{
    const std::string previous = Stored.value_or(std::string());
    // An empty field says nothing about a password that is not known: the one the file holds
    // stays, whether it is still asked for or cannot be had in this run.
    if (field.empty() && !Known && !previous.empty())
        return;
    // Typed while the Secret Service's answer is awaited: the typed one wins.
    if (Loading)
        endLoad(std::nullopt, {});
    Unreadable.clear();
    // Nothing changes: one that the Secret Service keeps already, or one that is on its way.
    const bool keptAlready = !Keeping && Known == field && SecretStore::isMarker(previous);
    if (keptAlready || (Keeping && KeepingSecret == field))
        return;
    Known = field;
    const uint64_t run = ++KeepRun;
    Keeping = true;
    KeepingSecret = field;
    KeepingPrevious = previous;
    Problem.clear();
    if (CannotWait) {
        const SecretStore::Kept kept = Secrets->keepInFile(field, previous);
        return settle(run, kept.stored, kept.problem);
    }
    Secrets->keep(field, previous, [this, run](SecretStore::Kept kept) { settle(run, kept.stored, kept.problem); });
}

void StoredPassword::stopWaiting()
{
    CannotWait = true;
    if (!Keeping)
        return;
    // The Secret Service has not answered in time: the password is kept in the file.
    const SecretStore::Kept kept = Secrets->keepInFile(KeepingSecret, KeepingPrevious);
    settle(KeepRun, kept.stored, kept.problem);
}

void StoredPassword::settle(uint64_t run, const std::string &stored, const std::string &problem)
{
    if (run != KeepRun || !Keeping)
        return;
    Keeping = false;
    KeepingSecret.clear();
    KeepingPrevious.clear();
    Stored = stored;
    Problem = problem;
    if (StoredChanged)
        StoredChanged(stored);
    const std::vector<std::function<void(const QString &)>> waiting = std::move(KeepWaiters);
    if (!waiting.empty()) {
        const QString told = QString::fromLocal8Bit(takeProblem());
        for (const auto &done : waiting)
            done(told);
    }
}
