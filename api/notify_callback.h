// Notices delivered to the application's notify callback
// (KAPL_SetNotifyCallback), beside the window message of KAPL_RegisterNotify.
#pragma once

#include <cstdint>

namespace kapl {

// Calls the notify callback, if one is set, with the player index, the
// notice code and the user pointer set with it; on the calling thread (the
// thread that raises the notice).
void CallNotifyCallback(int index, int32_t code);

}  // namespace kapl
