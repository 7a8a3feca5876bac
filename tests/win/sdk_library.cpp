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
    static const Sdk sdk = [] {
        Sdk s;
        s.module = LoadLibraryA("KAPLSDK.dll");
        if (s.module == nullptr) {
            std::fprintf(stderr, "cannot load KAPLSDK.dll (error %lu)\n", GetLastError());
            std::abort();
        }
        Find(s.module, "KAPL_InitSDK", s.InitSDK);
        Find(s.module, "KAPL_ReleaseSDK", s.ReleaseSDK);
        Find(s.module, "KAPL_RegisterNotify", s.RegisterNotify);
        Find(s.module, "KAPL_CreatePlayer", s.CreatePlayer);
        Find(s.module, "KAPL_ReleasePlayer", s.ReleasePlayer);
        Find(s.module, "KAPL_OpenFile", s.OpenFile);
        Find(s.module, "KAPL_GetHeaderData", s.GetHeaderData);
        Find(s.module, "KAPL_SetCallBack", s.SetCallBack);
        return s;
    }();
    return sdk;
}

}  // namespace kapl::wintest
