#pragma once
// Where the FTP password is kept at rest, and the text settings.ini holds for it. Two places:
// the system's keeper of secrets, reached through QtKeychain (the desktop's Secret Service, GNOME
// Keyring or KWallet, on Linux; the Credential Manager on Windows), for which the file holds only
// a marker, and the protected form in the file itself (SecretProtector). This code calls either
// keeper "the Secret Service".
// Which one is used, and the fall back from the first to the second, are decided here alone:
// forCurrentUser() takes the Secret Service only where one is running, and a secret it fails
// to keep, or does not keep within its limit, is kept protected in the file instead.
//
// Answers come through callbacks on the caller's thread: at once from the file, later from the
// Secret Service. None comes after the store has gone.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SecretStore
{
public:
    struct Loaded {
        // The secret; nothing when it could not be had.
        std::optional<std::string> secret;
        // Why not, in plain words.
        std::string problem;
    };
    struct Kept {
        // The settings value that stands for the secret from now on.
        std::string stored;
        // Set only when the secret could not be kept anywhere (`stored` is then empty).
        std::string problem;
    };

    // How long the Secret Service may take to hand over a secret (time for the user to answer
    // its unlock prompt) and to keep one (as the program ends).
    static constexpr int LoadLimitMs = 20000;
    static constexpr int KeepLimitMs = 10000;

    virtual ~SecretStore() = default;

    // Whether secrets kept from now on go to the Secret Service.
    virtual bool usesSecretService() const = 0;
    // The secret that a settings value holds (a clear or protected value) or names (a marker).
    virtual void load(const std::string &stored, std::function<void(Loaded)> then) = 0;
    // Keeps `secret` in place of the one `previous` stood for. An empty secret is none: nothing
    // is kept, and one that the Secret Service held is removed from it.
    virtual void keep(const std::string &secret, const std::string &previous,
                      std::function<void(Kept)> then) = 0;
    // What a keep that cannot wait stores: the protected form in the file. An unchanged secret
    // keeps its protected value.
    virtual Kept keepInFile(const std::string &secret, const std::string &previous) = 0;

    // Whether a settings value is the marker of a secret kept in the Secret Service.
    static bool isMarker(std::string_view stored);

    // The store of the current user: the Secret Service when `secretService` allows it and the
    // desktop's is running on the session bus, else the file. The key of the protected form
    // lives in `keyDirectory` (SecretProtector::forCurrentUser).
    static std::unique_ptr<SecretStore> forCurrentUser(const QString &keyDirectory, bool secretService);
    // The protected form in the file, whatever the desktop offers.
    static std::unique_ptr<SecretStore> inFile(const QString &keyDirectory);
    // Whether the Secret Service can be reached: on Linux whether one (org.freedesktop.secrets,
    // or KWallet's daemon) is running on the session bus; on Windows the Credential Manager always
    // is (SecretService_dbus.cpp, SecretService_win.cpp).
    static bool secretServiceRunning();
    // How messages name it: "the Secret Service"; on Windows "the Credential Manager".
    static std::string serviceName();
};
