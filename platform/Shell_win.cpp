// The shell on Windows: web addresses and programs are opened with the shell's "open"
// (ShellExecuteA), with the texts in the system's 8-bit code page.

#include "platform/Shell.h"

#include "platform/WindowsError.h"

#include <QUrl>

#include <windows.h>
#include <shellapi.h>

namespace Shell {

void openUrlInBrowser(const QString &url)
{
    // Only a web address goes to the shell, which would run a program named by a path.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return;
    const QByteArray text = parsed.toEncoded();
    ShellExecuteA(nullptr, "open", text.constData(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::optional<QString> startProgram(const QString &program, const QString &argument, quintptr owner)
{
    const QByteArray file = program.toLocal8Bit();
    const QByteArray parameters = argument.toLocal8Bit();
    SetLastError(ERROR_SUCCESS);
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(reinterpret_cast<HWND>(owner), "open",
                                                                file.constData(), parameters.constData(),
                                                                nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return std::nullopt;
    // The shell's own codes below 32 are the system's error codes of the same numbers where
    // there are such (2 file not found, 3 path not found, 5 access denied, 11 bad format).
    const DWORD error = GetLastError();
    return WindowsError::message(error != ERROR_SUCCESS ? error : static_cast<DWORD>(result));
}

} // namespace Shell
