// Windows: QLocalServer's sockets are named pipes, in one name space for the whole machine and in
// no folder. This user's pipe names carry his account's security identifier
// ("dorvane-S-1-5-21-...-<name>"), so two users' names never meet, and QLocalServer's
// UserAccessOption gives each pipe an access list for its user alone. A pipe of the name that is
// not this user's (made first by someone else) is told apart by its server's process: its account
// must be this one. A name that is a file (a lock, ending in ".lock") lives in the user's own
// temporary folder, which other users cannot enter.

#include "platform/SocketPlace.h"

#include "platform/WindowsError.h"

#include <QDir>

#include <memory>
#include <vector>

#include <windows.h>
#include <sddl.h>

namespace SocketPlace {

namespace {

// The account of a process's token; empty when it cannot be read.
std::vector<unsigned char> accountOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool read = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

const std::vector<unsigned char> &ownAccount()
{
    static const std::vector<unsigned char> account = accountOf(GetCurrentProcess());
    return account;
}

QString ownAccountText()
{
    const std::vector<unsigned char> &account = ownAccount();
    if (account.empty())
        return {};
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<unsigned char *>(account.data()), &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// Whether the process `pid` runs under this user's account.
bool ownProcess(ULONG pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const std::vector<unsigned char> account = accountOf(process);
    CloseHandle(process);
    return !account.empty() && account == ownAccount();
}

} // namespace

Place of(const QString &name)
{
    const QString account = ownAccountText();
    if (account.isEmpty())
        return {{}, QStringLiteral("this user's account cannot be read")};
    const QString own = QStringLiteral("dorvane-%1-%2").arg(account, name);
    if (name.endsWith(QLatin1String(".lock")))
        return {QDir(QDir::tempPath()).filePath(own), {}};
    return {own, {}};
}

std::optional<QString> stranger(const QString &fullName)
{
    const std::wstring pipe = (QStringLiteral("\\\\.\\pipe\\") + fullName).toStdWString();
    HANDLE handle = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Nothing there; or every instance busy with a client (its server cannot be asked now:
        // the next look tells).
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY)
            return std::nullopt;
        if (error == ERROR_ACCESS_DENIED)
            return QStringLiteral("\"%1\" belongs to another user").arg(fullName);
        return QStringLiteral("\"%1\" cannot be read: %2").arg(fullName, WindowsError::message(error));
    }
    ULONG server = 0;
    const bool own = GetNamedPipeServerProcessId(handle, &server) && ownProcess(server);
    CloseHandle(handle);
    if (!own)
        return QStringLiteral("\"%1\" belongs to another user").arg(fullName);
    return std::nullopt;
}

} // namespace SocketPlace
