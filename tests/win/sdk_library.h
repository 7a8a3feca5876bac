// KAPLSDK.dll loaded as an application loads it: LoadLibrary, then every
// export found by name.
#pragma once

#include <windows.h>

#include "kaplsdk.h"

namespace kapl::wintest {

// clang-format off
#define KAPL_WIN_EXPORTS(X) \
    X(InitSDK) \
    X(ReleaseSDK) \
    X(RegisterNotify) \
    X(CreatePlayer) \
    X(ReleasePlayer) \
    X(OpenFile) \
    X(Play) \
    X(Pause) \
    X(Stop) \
    X(StepForward) \
    X(GetBitmapSize) \
    X(GetBitmap) \
    X(SetFPS) \
    X(GetTotalFrames) \
    X(GetCurFrameNum) \
    X(GetKeyFramePos) \
    X(GotoKeyFrame) \
    X(OpenStream) \
    X(WriteToStreamOneFrame) \
    X(CloseStream) \
    X(PlayKeyFrame) \
    X(GetHeaderData) \
    X(SetCallBack) \
    X(ZoomIn) \
    X(RefreshWindow) \
    X(SetVideoPreview) \
    X(SetVideoCrop) \
    X(SetAudioPreview)
// clang-format on

struct Sdk {
    HMODULE module = nullptr;
#define KAPL_WIN_MEMBER(name) decltype(&KAPL_##name) name = nullptr;
    KAPL_WIN_EXPORTS(KAPL_WIN_MEMBER)
#undef KAPL_WIN_MEMBER
};

// The library, loaded once for the test program; aborts when it is missing.
const Sdk& LoadSdk();

}  // namespace kapl::wintest
