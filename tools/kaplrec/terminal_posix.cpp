/*
 * Asks isatty about standard error; a failed call means no.
 */
#include <unistd.h>

#include "tools/kaplrec/terminal.h"

namespace kaplrec {

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace kaplrec
