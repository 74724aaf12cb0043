// Asks the top-level window with the given title on the X display to close, as a window
// manager's close button would; exits 0 when such a window was found.

#include "platform/Shell.h"

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    return Shell::closeWindowByTitle(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
