// Finding another program's top-level window by its exact title and asking it to close, through
// Xlib on X11.

#include "platform/Shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Shell {

namespace {

// Windows may vanish while they are looked at; such errors only mean "not this one".
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

class Finder
{
public:
    Finder(Display *display, const std::string &title)
        : Dpy(display), Title(title),
          WmState(XInternAtom(display, "WM_STATE", False)),
          NetWmName(XInternAtom(display, "_NET_WM_NAME", False))
    {
    }

    // The first (topmost) viewable top-level window with the title, or None.
    Window find()
    {
        for (int s = 0; s < ScreenCount(Dpy); ++s) {
            const std::vector<Window> tops = children(RootWindow(Dpy, s));
            for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
                // Under a window manager the program's own window sits inside a frame and is
                // the one marked with WM_STATE; without one it is the child of the root itself.
                Window candidate = *it;
                if (!hasProperty(candidate, WmState)) {
                    const Window client = clientBelow(candidate, 0);
                    if (client != None)
                        candidate = client;
                }
                if (isViewable(candidate) && (hasTitle(candidate, NetWmName) || hasTitle(candidate, XA_WM_NAME)))
                    return candidate;
            }
        }
        return None;
    }

private:
    std::vector<Window> children(Window window)
    {
        Window root = None;
        Window parent = None;
        Window *list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(Dpy, window, &root, &parent, &list, &count) && list) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    }

    Window clientBelow(Window window, int depth)
    {
        if (depth > 3)
            return None;
        const std::vector<Window> below = children(window);
        for (Window child : below) {
            if (hasProperty(child, WmState))
                return child;
        }
        for (Window child : below) {
            const Window found = clientBelow(child, depth + 1);
            if (found != None)
                return found;
        }
        return None;
    }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(Dpy, window, &attributes) && attributes.map_state == IsViewable;
    }

    bool hasProperty(Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(Dpy, window, property, 0, 0, False, AnyPropertyType,
                                              &type, &format, &items, &after, &data);
        if (data)
            XFree(data);
        return status == Success && type != None;
    }

    bool hasTitle(Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const long words = static_cast<long>(Title.size() / 4 + 2);
        const int status = XGetWindowProperty(Dpy, window, property, 0, words, False,
                                              AnyPropertyType, &type, &format, &items, &after,
                                              &data);
        bool same = false;
        if (status == Success && data && format == 8 && after == 0)
            same = items == Title.size() && std::memcmp(data, Title.data(), items) == 0;
        if (data)
            XFree(data);
        return same;
    }

    Display *Dpy;
    std::string Title;
    Atom WmState;
    Atom NetWmName;
};

} // namespace

bool closeWindowByTitle(const QString &title)
{
    // No X display (none at all, or a Wayland session without one): nothing can be searched.
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    const auto previous = XSetErrorHandler(ignoreErrors);
    const QByteArray wanted = title.toUtf8();
    const Window window = Finder(display, std::string(wanted.constData(), wanted.size())).find();
    if (window != None) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return window != None;
}

} // namespace Shell
