// What the tool needs to know about where its output goes.
#pragma once

namespace kaplrec {

// True when standard error is a terminal (a person is watching).
bool StandardErrorIsTerminal();

}  // namespace kaplrec
