// KAPLSDK.dll loaded as an application loads it: LoadLibrary, then every
// export of the export table found by name.
#pragma once

#include <windows.h>

#include "kaplsdk.h"

namespace kapl::wintest {

// One member per export of the export table, named without its KAPL_.
struct Sdk {
    HMODULE module = nullptr;
#define KAPL_EXPORT_ENTRY(name, ordinal, bytes) decltype(&KAPL_##name) name = nullptr;
#include "kaplsdk_exports.inc"
#undef KAPL_EXPORT_ENTRY
};

// The library, loaded once for the test program; aborts when it is missing.
const Sdk& LoadSdk();

}  // namespace kapl::wintest
