// The Windows protector: the user's data protection (DPAPI).

#include "platform/SecretProtector.h"

#include <QByteArray>

#include <windows.h>
#include <dpapi.h>

namespace {

constexpr std::string_view Prefix = "{dpapi}";

// Holds no key or other state: Windows manages the key for the user's account, so each call stands
// alone.
class DpapiProtector final : public SecretProtector
{
public:
    std::string protect(std::string_view clear) override
    {
        // The cast is needed because DATA_BLOB has no const form; the call only reads its input.
        DATA_BLOB in{static_cast<DWORD>(clear.size()),
                     reinterpret_cast<BYTE *>(const_cast<char *>(clear.data()))};
        DATA_BLOB out{};
        // UI_FORBIDDEN makes the call fail where it would otherwise show a prompt. On success it
        // allocates the output, which must be released with LocalFree().
        if (!CryptProtectData(&in, L"Dorvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out))
            throw Error("the system's data protection refused the password (error "
                        + std::to_string(GetLastError()) + ")");
        // Encoded into a buffer of its own, so the system's can be released right after.
        const QByteArray text =
            QByteArray(reinterpret_cast<const char *>(out.pbData), static_cast<qsizetype>(out.cbData))
                .toBase64();
        LocalFree(out.pbData);
        return std::string(Prefix) + std::string(text.constData(), static_cast<size_t>(text.size()));
    }

    std::optional<std::string> unprotect(std::string_view stored) override
    {
        if (!stored.starts_with(Prefix))
            return std::nullopt;
        const std::string_view encoded = stored.substr(Prefix.size());
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        // A copy that can be written to, as DATA_BLOB takes a non-const pointer; it must outlive
        // the call below.
        QByteArray blob = *decoded;
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        DATA_BLOB out{};
        // Another user's value or a damaged one fails here, with no output to release.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out))
            return std::nullopt;
        std::string clear(reinterpret_cast<const char *>(out.pbData), out.cbData);
        // The system's buffer holds the clear secret, so it is wiped before it goes back to the
        // heap.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return clear;
    }
};

} // namespace

// Windows keeps no key of its own: the user's logon protects it.
std::unique_ptr<SecretProtector> SecretProtector::forCurrentUser(const QString &)
{
    return std::make_unique<DpapiProtector>();
}
