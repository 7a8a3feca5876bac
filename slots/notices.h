// Notices to the application: a finished snapshot, the end of a recording.
#pragma once

#include <cstdint>

namespace kapl {

// Posts notice `code` for player `index` to the registered window, if there
// is one, on the calling thread.
void PostNotice(int index, int32_t code);

}  // namespace kapl
