// Finding another program's top-level window by its exact title and asking it to go away,
// through the user functions: FindWindowA by title alone, then WM_DESTROY posted to it.

#include "platform/Shell.h"

#include <windows.h>

namespace Shell {

bool closeWindowByTitle(const QString &title)
{
    const QByteArray wanted = title.toLocal8Bit();
    HWND window = FindWindowA(nullptr, wanted.constData());
    if (!window)
        return false;
    PostMessageA(window, WM_DESTROY, 0, 0);
    return true;
}

} // namespace Shell
