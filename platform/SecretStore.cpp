#include "platform/SecretStore.h"

#include "platform/SecretProtector.h"

namespace {

constexpr std::string_view MarkerPrefix = "{keyring}";

// The protected form in the file. Everything it does is done at once.
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore(const QString &keyDirectory)
        : Protector(SecretProtector::forCurrentUser(keyDirectory))
    {
    }

    bool usesSecretService() const override { return false; }

    void load(const std::string &stored, std::function<void(Loaded)> then) override
    {
        Loaded loaded;
        if (isMarker(stored)) {
            loaded.problem = "kept in " + serviceName() + ", which is not in use";
        } else if (!SecretProtector::isProtected(stored)) {
            // A clear value is taken as it stands; the next keep protects it.
            loaded.secret = stored;
        } else {
            try {
                loaded.secret = Protector->unprotect(stored);
            } catch (const SecretProtector::Error &) {
            }
            if (!loaded.secret)
                loaded.problem = "cannot be unprotected here";
        }
        then(std::move(loaded));
    }

    void keep(const std::string &secret, const std::string &previous, std::function<void(Kept)> then) override
    {
        then(keepInFile(secret, previous));
    }

    Kept keepInFile(const std::string &secret, const std::string &previous) override
    {
        Kept kept;
        // Not a failure: both fields stay empty, so the settings value becomes empty too.
        if (secret.empty())
            return kept;
        try {
            // An unchanged secret keeps its value, so its line stays as it is.
            if (SecretProtector::isProtected(previous)) {
                // The secrets are compared, not the stored texts, since protecting the same secret
                // again may give another text. A previous value that cannot be opened is simply
                // replaced.
                const auto before = Protector->unprotect(previous);
                if (before && *before == secret) {
                    kept.stored = previous;
                    return kept;
                }
            }
            kept.stored = Protector->protect(secret);
        } catch (const SecretProtector::Error &e) {
            kept.problem = std::string("The FTP password could not be protected, so it was not stored: ") + e.what();
        }
        return kept;
    }

private:
    std::unique_ptr<SecretProtector> Protector;
};

} // namespace

std::unique_ptr<SecretStore> makeSecretServiceStore(std::unique_ptr<SecretStore> fallback,
                                                    std::string_view markerPrefix);

bool SecretStore::isMarker(std::string_view stored)
{
    return stored.starts_with(MarkerPrefix);
}

std::unique_ptr<SecretStore> SecretStore::inFile(const QString &keyDirectory)
{
    return std::make_unique<FileSecretStore>(keyDirectory);
}

std::unique_ptr<SecretStore> SecretStore::forCurrentUser(const QString &keyDirectory, bool secretService)
{
    auto file = inFile(keyDirectory);
    if (!secretService || !secretServiceRunning())
        return file;
    // The prefix is passed as a view of a string literal, so the store may hold it for as long as
    // it lives.
    return makeSecretServiceStore(std::move(file), MarkerPrefix);
}
