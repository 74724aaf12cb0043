// The Secret Service as a secret store: QtKeychain's jobs, each bounded by a timer. A secret it
// cannot keep is handed to the fallback, the protected form in the file.

#include "platform/SecretStore.h"
#include "platform/Text8.h"

#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <utility>

namespace {

// The name the entries go under (the Secret Service shows it as their label); each entry's key
// is the random id its marker carries, so two installations never share one.
const QString EntryService = QStringLiteral("Dorvane FTP password");

class SecretServiceStore final : public SecretStore
{
public:
    SecretServiceStore(std::unique_ptr<SecretStore> fallback, std::string_view markerPrefix)
        : Fallback(std::move(fallback)), MarkerPrefix(markerPrefix)
    {
    }

    bool usesSecretService() const override { return true; }

    void load(const std::string &stored, std::function<void(Loaded)> then) override
    {
        if (!isMarker(stored))
            return Fallback->load(stored, std::move(then));
        auto *job = new QKeychain::ReadPasswordJob(EntryService);
        job->setKey(idOf(stored));
        run(job, LoadLimitMs, [then = std::move(then)](QKeychain::Job *finished, const std::string &problem) {
            Loaded loaded;
            if (problem.empty())
                loaded.secret = toText8(static_cast<QKeychain::ReadPasswordJob *>(finished)->textData());
            else
                loaded.problem = problem;
            then(std::move(loaded));
        });
    }

    void keep(const std::string &secret, const std::string &previous, std::function<void(Kept)> then) override
    {
        if (secret.empty()) {
            if (!isMarker(previous))
                return then(Kept{});
            auto *job = new QKeychain::DeletePasswordJob(EntryService);
            job->setKey(idOf(previous));
            run(job, KeepLimitMs, [then = std::move(then)](QKeychain::Job *, const std::string &) { then(Kept{}); });
            return;
        }
        const std::string marker = isMarker(previous) ? previous : newMarker();
        auto *job = new QKeychain::WritePasswordJob(EntryService);
        job->setKey(idOf(marker));
        job->setTextData(fromText8(secret));
        run(job, KeepLimitMs,
            [this, secret, previous, marker, then = std::move(then)](QKeychain::Job *, const std::string &problem) {
                then(problem.empty() ? Kept{marker, {}} : Fallback->keepInFile(secret, previous));
            });
    }

    Kept keepInFile(const std::string &secret, const std::string &previous) override
    {
        return Fallback->keepInFile(secret, previous);
    }

private:
    QString idOf(const std::string &marker) const
    {
        return fromText8(marker.substr(MarkerPrefix.size()));
    }

    std::string newMarker() const
    {
        QByteArray id(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(id.data()), id.size() / 4);
        return std::string(MarkerPrefix) + id.toHex().toStdString();
    }

    // Starts `job`; `done` gets it with "" once it has succeeded, or nothing and why not once it
    // has failed or the limit has passed, whichever comes first.
    void run(QKeychain::Job *job, int limitMs,
             std::function<void(QKeychain::Job *, const std::string &problem)> done)
    {
        auto settled = std::make_shared<bool>(false);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, &Context, [settled, done](QKeychain::Job *finished) {
            if (std::exchange(*settled, true))
                return;
            if (finished->error() == QKeychain::NoError)
                done(finished, {});
            else if (finished->error() == QKeychain::EntryNotFound)
                done(nullptr, "not found in " + serviceName());
            else
                done(nullptr, serviceName() + " failed: " + toText8(finished->errorString()));
        });
        QTimer::singleShot(limitMs, &Context, [settled, done, limitMs]() {
            if (std::exchange(*settled, true))
                return;
            done(nullptr, "no answer from " + serviceName() + " within " + std::to_string(limitMs / 1000) + " s");
        });
        job->start();
    }

    std::unique_ptr<SecretStore> Fallback;
    std::string_view MarkerPrefix;
    // Owns the jobs' connections and timers: nothing is told once the store has gone.
    QObject Context;
};

} // namespace

std::unique_ptr<SecretStore> makeSecretServiceStore(std::unique_ptr<SecretStore> fallback,
                                                    std::string_view markerPrefix)
{
    return std::make_unique<SecretServiceStore>(std::move(fallback), markerPrefix);
}
