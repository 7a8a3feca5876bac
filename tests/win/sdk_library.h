// KAPLSDK.dll loaded as an application loads it: LoadLibrary, then every
// export found by name.
#pragma once

#include <windows.h>

#include "kaplsdk.h"

namespace kapl::wintest {

struct Sdk {
    HMODULE module = nullptr;
    decltype(&KAPL_InitSDK) InitSDK = nullptr;
    decltype(&KAPL_ReleaseSDK) ReleaseSDK = nullptr;
    decltype(&KAPL_RegisterNotify) RegisterNotify = nullptr;
    decltype(&KAPL_CreatePlayer) CreatePlayer = nullptr;
    decltype(&KAPL_ReleasePlayer) ReleasePlayer = nullptr;
    decltype(&KAPL_OpenFile) OpenFile = nullptr;
    decltype(&KAPL_GetHeaderData) GetHeaderData = nullptr;
    decltype(&KAPL_SetCallBack) SetCallBack = nullptr;
};

// The library, loaded once for the test program; aborts when it is missing.
const Sdk& LoadSdk();

}  // namespace kapl::wintest
