#pragma once
// The FTP password's life between settings.ini and the password field: the value the file holds
// for it (a clear password, its protected form, or the marker of a Secret Service entry), the
// password behind that value once it has been had (at once from the file, later from the Secret
// Service), and the keeping of a new one (in the Secret Service, or protected in the file when
// that fails or does not answer in time). Where each kind of value goes is SecretStore's choice;
// this class decides what the field shows and what a save changes.
//
// A stored value that cannot be had in this run (a protected form whose key is missing or
// unreadable, another system's form, a Secret Service entry that cannot be read) is never lost
// because of it: it stays in the file as it was until the user types a new password.
//
// Answers come through callbacks on the caller's thread; none comes after this object has gone.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SecretStore;

class StoredPassword
{
public:
    // `stored`: the file's value for the password, nothing when the file holds no such key.
    // Asking for the password behind it starts here. `storedChanged` is told the file's new
    // value each time a keep has settled on one.
    StoredPassword(std::unique_ptr<SecretStore> secrets, std::optional<std::string> stored,
                   std::function<void(const std::string &stored)> storedChanged);
    ~StoredPassword();
    StoredPassword(const StoredPassword &) = delete;
    StoredPassword &operator=(const StoredPassword &) = delete;

    // What the file holds for the password now (the value a keep under way replaces when it
    // settles); nothing when it holds no key.
    const std::optional<std::string> &stored() const { return Stored; }

    // The password behind the file's value: known at once when the file holds it, once the
    // Secret Service has answered when it is kept there, or the one the last save took. Nothing
    // while it is asked for, and when it could not be had.
    std::optional<std::string> known() const { return Known; }
    // What an apply puts in the field: the known password; empty for a protected value that
    // cannot be unprotected here; nothing (the field keeps what it holds) while the password is
    // asked for, when the Secret Service could not hand it over, and when the file holds no key.
    std::optional<std::string> forField() const;
    // Why the file's value could not be had in this run; empty when it could, or is not asked
    // for any more.
    const std::string &unreadable() const { return Unreadable; }

    // Whether asking for the password has ended (answered, failed, or past its limit).
    bool loaded() const { return !Loading; }
    // Runs `then` once asking has ended; at once when it has.
    void whenLoaded(std::function<void()> then);

    // A save takes the field's text. An empty field while the password behind the file's value
    // is not known (asked for still, or not to be had) changes nothing: the value stays. Text
    // typed while the Secret Service's answer is awaited replaces that answer. A password that
    // is kept already, or on its way, sends nothing; anything else is kept in place of the
    // file's value, at once or later (keeping()).
    void take(const std::string &field);
    // Whether the password the last save took still waits for the Secret Service.
    bool keeping() const { return Keeping; }
    // Runs `done` once the password the last save took is kept: in the Secret Service, or
    // protected in the file when that failed or did not answer within its limit. `done` gets
    // what went wrong when it could be kept nowhere, else an empty text. At once when nothing
    // waits.
    void whenKept(std::function<void(const QString &problem)> done);
    // As the program ends: a keep still waiting for the Secret Service is kept protected in the
    // file at once, and so is every later one.
    void stopWaiting();
    // What went wrong in a keep that nobody has been told of yet; empty when nothing did.
    // Telling it clears it.
    std::string takeProblem() { return std::exchange(Problem, std::string()); }

    // Whether new passwords go to the desktop's Secret Service.
    bool usesSecretService() const;

private:
    void endLoad(std::optional<std::string> password, std::string problem);
    void settle(uint64_t run, const std::string &stored, const std::string &problem);

    std::unique_ptr<SecretStore> Secrets;
    std::function<void(const std::string &)> StoredChanged;
    std::optional<std::string> Stored;
    std::optional<std::string> Known;
    std::string Unreadable;
    bool Loading = false;
    uint64_t LoadRun = 0;
    std::vector<std::function<void()>> LoadWaiters;
    // The keep under way (one at a time: a later save's keep replaces it), who waits for it, and
    // a failure that nobody has been told of yet.
    bool Keeping = false;
    uint64_t KeepRun = 0;
    std::string KeepingSecret;
    std::string KeepingPrevious;
    std::vector<std::function<void(const QString &)>> KeepWaiters;
    std::string Problem;
    bool CannotWait = false;
};
