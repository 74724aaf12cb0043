// Stands in for Rozezizud on Windows, with the user functions alone. Appends to the file named by
// ROZEZIZUD_STANDIN_RECORD: "args", its parameters as the system hands them (the command line
// after the program's own name, on one line; nothing when there are none), "end", then
// "show N" (the show command it was started with) and "time T" (GetTickCount64). With
// ROZEZIZUD_STANDIN_STAY set (seconds) it then shows a top-level window titled "RozeZizud v1.64"
// ("shown T", or "nowindow" when none can be made) until that window receives WM_DESTROY
// ("destroy WPARAM LPARAM T") or the seconds have passed ("closed").

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void record(const std::string &lines)
{
    const char *path = std::getenv("ROZEZIZUD_STANDIN_RECORD");
    if (!path || !*path)
        return;
    if (FILE *file = std::fopen(path, "ab")) {
        std::fwrite(lines.data(), 1, lines.size(), file);
        std::fclose(file);
    }
}

std::string now()
{
    return std::to_string(GetTickCount64());
}

// The command line after the program's name (quoted or not) and the blanks behind it.
std::string parameters()
{
    const char *line = GetCommandLineA();
    if (*line == '"') {
        ++line;
        while (*line && *line != '"')
            ++line;
        if (*line == '"')
            ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    return line;
}

LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        record("destroy " + std::to_string(wParam) + " " + std::to_string(lParam) + " " + now() + "\n");
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    const std::string given = parameters();
    record("args\n" + (given.empty() ? std::string() : given + "\n") + "end\nshow " + std::to_string(show)
           + "\ntime " + now() + "\n");
    const char *stay = std::getenv("ROZEZIZUD_STANDIN_STAY");
    if (!stay || !*stay)
        return 0;

    WNDCLASSA kind{};
    kind.lpfnWndProc = onMessage;
    kind.hInstance = instance;
    kind.lpszClassName = "DorvaneRozezizudStandIn";
    RegisterClassA(&kind);
    HWND window = CreateWindowA(kind.lpszClassName, "RozeZizud v1.64", WS_OVERLAPPEDWINDOW, 40, 40, 240, 100,
                                nullptr, nullptr, instance, nullptr);
    if (!window) {
        record("nowindow\n");
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    record("shown " + now() + "\n");
    SetTimer(nullptr, 0, static_cast<UINT>(std::atoi(stay)) * 1000u, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && !message.hwnd) {
            record("closed\n");
            return 0;
        }
        DispatchMessageA(&message);
    }
    record("closed\n");
    return 0;
}
