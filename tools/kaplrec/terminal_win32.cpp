#include <windows.h>

#include "tools/kaplrec/terminal.h"

namespace kaplrec {

bool StandardErrorIsTerminal() {
    // A console; a file or a pipe is not one.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kaplrec
