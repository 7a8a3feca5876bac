// The version of the library that is loaded, as the header of the same
// version defines it.
#include "kaplsdk.h"

extern "C" int KAPL_CALL KAPL_GetVersion(void) {
    return KAPL_VERSION;
}
