// The Unix protector: libsodium's secretbox under a per-user key file.

#include "platform/SecretProtector.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Prefix = "{sodium}";
constexpr size_t KeySize = crypto_secretbox_KEYBYTES;

std::string systemReason(int error)
{
    return std::strerror(error);
}

// The key is read on first need and then held in Key until the object goes, when it is wiped.
// HaveKey alone says whether Key holds a real key; until then it is all zeros and must not be
// used.
class SodiumProtector final : public SecretProtector
{
public:
    explicit SodiumProtector(const QString &directory) : Directory(directory) {}
    ~SodiumProtector() override { sodium_memzero(Key.data(), Key.size()); }

    // The result is the prefix and the base64 of nonce, authentication tag and ciphertext in that
    // order. An 8-byte secret gives 24 + 16 + 8 = 48 bytes, so 64 base64 characters, 72 with the
    // prefix. unprotect() relies on this layout.
    std::string protect(std::string_view clear) override
    {
        ready();
        // Only this method makes a key. unprotect() gives up without one, since a new key could
        // not open an old value.
        if (!HaveKey && !loadKey())
            createKey();
        // A fresh random nonce for each call: two messages under the same key and nonce would
        // reveal how they relate. It also means that the same secret gives a different text each
        // time.
        std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce;
        randombytes_buf(nonce.data(), nonce.size());
        QByteArray box(static_cast<qsizetype>(nonce.size() + crypto_secretbox_MACBYTES + clear.size()),
                       Qt::Uninitialized);
        auto *out = reinterpret_cast<unsigned char *>(box.data());
        std::memcpy(out, nonce.data(), nonce.size());
        crypto_secretbox_easy(out + nonce.size(), reinterpret_cast<const unsigned char *>(clear.data()),
                              clear.size(), nonce.data(), Key.data());
        const QByteArray text = box.toBase64();
        return std::string(Prefix) + std::string(text.constData(), static_cast<size_t>(text.size()));
    }

    std::optional<std::string> unprotect(std::string_view stored) override
    {
        if (!stored.starts_with(Prefix))
            return std::nullopt;
        ready();
        const std::string_view encoded = stored.substr(Prefix.size());
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        const QByteArray &box = *decoded;
        const size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        // Must come before the subtraction that sizes the result, which would wrap around for a
        // shorter box. Exactly 40 bytes pass and stand for an empty secret.
        if (static_cast<size_t>(box.size()) < overhead)
            return std::nullopt;
        if (!HaveKey && !loadKey())
            return std::nullopt;
        const auto *in = reinterpret_cast<const unsigned char *>(box.constData());
        std::string clear(static_cast<size_t>(box.size()) - overhead, '\0');
        // The tag is checked before anything is decrypted, so a wrong key or one changed byte
        // gives a failure here, never a garbled secret.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(clear.data()),
                                       in + crypto_secretbox_NONCEBYTES,
                                       static_cast<size_t>(box.size()) - crypto_secretbox_NONCEBYTES,
                                       in, Key.data())
            != 0)
            return std::nullopt;
        return clear;
    }

private:
    static void ready()
    {
        // Returns 1 when the library is already started, so only a negative value is a failure and
        // repeated calls do no harm.
        if (sodium_init() < 0)
            throw Error("the encryption library could not be started");
    }

    std::string keyPath() const
    {
        return QFile::encodeName(QDir(Directory).filePath(keyFileName())).toStdString();
    }

    // Reads the key file: a regular file of the right size, owned by this user. A file that
    // others could read is closed to them again.
    bool loadKey()
    {
        const std::string path = keyPath();
        // O_NOFOLLOW refuses a symbolic link in the key file's place. The checks that follow use
        // the open descriptor, so they hold for the very file that is read, even if the path
        // changes meanwhile.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && info.st_size == static_cast<off_t>(KeySize);
        // The mask covers the group and other bits: 0644 & 077 is 044, so that file is set to
        // 0600.
        if (ok && (info.st_mode & 077) != 0)
            ::fchmod(fd, S_IRUSR | S_IWUSR);
        size_t got = 0;
        while (ok && got < KeySize) {
            const ssize_t n = ::read(fd, Key.data() + got, KeySize - got);
            // An interrupted read is tried again and a short one continued; an end of file before
            // KeySize bytes counts as failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ok = false;
            else
                got += static_cast<size_t>(n);
        }
        ::close(fd);
        HaveKey = ok;
        // A failed read may have left part of a key behind.
        if (!ok)
            sodium_memzero(Key.data(), Key.size());
        return ok;
    }

    // Makes a new key in a private temporary file and links it into place, so a key file is
    // never seen half written and a key made at the same moment by another run wins only once.
    void createKey()
    {
        const QString folder = Directory;
        // Noted before mkpath(), because only a folder made here is closed to others; one that was
        // there keeps its permissions.
        const bool existed = QDir(folder).exists();
        if (!QDir().mkpath(folder))
            throw Error("the key folder " + QFile::encodeName(folder).toStdString()
                        + " could not be created");
        const std::string folderName = QFile::encodeName(folder).toStdString();
        if (!existed)
            ::chmod(folderName.c_str(), S_IRWXU);

        const std::string path = keyPath();
        // The temporary file lies beside the final one because a hard link cannot cross file
        // systems. mkstemp() writes the chosen name into the pattern, which link() and unlink()
        // then use.
        std::string pattern = path + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw Error("the key file " + path + " could not be created: " + systemReason(errno));
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        std::array<unsigned char, KeySize> fresh;
        crypto_secretbox_keygen(fresh.data());
        size_t put = 0;
        // Holds the first error, since the clean-up calls below may change errno before it is
        // reported.
        int failure = 0;
        while (put < fresh.size()) {
            const ssize_t n = ::write(fd, fresh.data() + put, fresh.size() - put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            put += static_cast<size_t>(n);
        }
        sodium_memzero(fresh.data(), fresh.size());
        // The data must reach the disk before the final name exists, or a crash could leave that
        // name on an incomplete key.
        if (!failure && ::fsync(fd) != 0)
            failure = errno;
        ::close(fd);
        // link() never replaces an existing file. EEXIST is therefore no failure: the key already
        // there stays, and the one made here is dropped.
        if (!failure && ::link(pattern.c_str(), path.c_str()) != 0 && errno != EEXIST)
            failure = errno;
        ::unlink(pattern.c_str());
        if (failure)
            throw Error("the key file " + path + " could not be written: " + systemReason(failure));
        // Takes the key from the file rather than from `fresh`, as another run's key may have won.
        // An existing file that loadKey() refuses is left untouched and ends in this error.
        if (!loadKey())
            throw Error("the key file " + path + " could not be read back");
    }

    QString Directory;
    std::array<unsigned char, KeySize> Key{};
    bool HaveKey = false;
};

} // namespace

std::unique_ptr<SecretProtector> SecretProtector::forCurrentUser(const QString &keyDirectory)
{
    return std::make_unique<SodiumProtector>(keyDirectory.isEmpty() ? defaultKeyDirectory() : keyDirectory);
}
