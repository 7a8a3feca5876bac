/*
 * Loads the DLL and fills a table of function pointers by export name. A missing DLL or export
 * ends the process at once, so tests never call through a null pointer.
 */
#include "tests/win/sdk_library.h"

#include <cstdio>
#include <cstdlib>

namespace kapl::wintest {

namespace {

template <typename Function>
void Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) {
        std::fprintf(stderr, "KAPLSDK.dll has no export %s\n", name);
        std::abort();
    }
}

}  // namespace

const Sdk& LoadSdk() {
    // Initialised by the first call and shared by later ones; the module is not freed, so the
    // pointers stay valid.
    static const Sdk sdk = [] {
        Sdk s;
        s.module = LoadLibraryA("KAPLSDK.dll");
        if (s.module == nullptr) {
            std::fprintf(stderr, "cannot load KAPLSDK.dll (error %lu)\n", GetLastError());
            std::abort();
        }
#define KAPL_EXPORT_ENTRY(name, ordinal, bytes) Find(s.module, "KAPL_" #name, s.name);
#include "kaplsdk_exports.inc"
#undef KAPL_EXPORT_ENTRY
        return s;
    }();
    return sdk;
}

}  // namespace kapl::wintest
