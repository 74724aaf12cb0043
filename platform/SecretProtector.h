#pragma once
// Keeps a secret (the FTP password) out of plain sight in a settings file: the secret is
// protected for the current user and carried as text behind a prefix that tells it apart from a
// clear value.
//
//  - Linux and other Unix systems: authenticated encryption (libsodium crypto_secretbox,
//    XSalsa20-Poly1305) under a 32-byte key made for the user on first use and kept in a file
//    only that user can read, in the user's data directory ("{sodium}" prefix).
//  - Windows: the user's data protection (CryptProtectData) ("{dpapi}" prefix).

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class SecretProtector
{
public:
    // Raised when a secret cannot be protected; the text never holds the secret.
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~SecretProtector() = default;

    // The protected form of `clear`, prefix included.
    virtual std::string protect(std::string_view clear) = 0;
    // The secret behind a protected form; nothing when it cannot be unprotected (another user's
    // value, a lost key, a damaged value, another system's form).
    virtual std::optional<std::string> unprotect(std::string_view stored) = 0;

    // Whether a stored value is in a protected form (of this or another system).
    static bool isProtected(std::string_view stored);

    // The protector of the current user. On Unix the key lives in `keyDirectory`, or in the
    // default directory when it is empty; Windows keeps no key of its own.
    static std::unique_ptr<SecretProtector> forCurrentUser(const QString &keyDirectory = {});
    // Where the key lives by default: the user's data directory, folder "dorvane".
    static QString defaultKeyDirectory();
    // The key file's name inside its directory.
    static QString keyFileName();
};
