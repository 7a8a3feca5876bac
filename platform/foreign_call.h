// Calling the application's callbacks.
//
// The callbacks are declared with the C calling convention (the caller
// removes the arguments), but applications in other languages hand in
// functions that remove their arguments themselves (VB6's AddressOf, a
// default C# delegate, a Delphi stdcall procedure). On 32-bit x86 each call
// keeps the stack pointer across the callback, so that both kinds work;
// elsewhere there is one convention and the call is a plain one.
#pragma once

#include "kaplsdk.h"

namespace kapl::platform {

void CallFrameCallback(FrameCallback callback, int index, unsigned char* planeY,
                       unsigned char* planeU, unsigned char* planeV, int lumaPitch,
                       int chromaPitch);

void CallNotifyCallback(KAPL_NotifyCallback callback, int index, int code, void* user);

void CallLogCallback(KAPL_LogCallback callback, int level, int index, const char* message,
                     void* user);

}  // namespace kapl::platform
