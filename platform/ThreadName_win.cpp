#include "platform/ThreadName.h"

#include <QString>

#include <windows.h>

namespace ThreadName {

void nameThisThread(const char *name)
{
    // Windows 10 (1607) and later; looked up, so the program still starts on a system without it.
    using Describe = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (describe)
        describe(GetCurrentThread(), reinterpret_cast<PCWSTR>(QString::fromLatin1(name).utf16()));
}

} // namespace ThreadName
