// What the processor and the operating system let the pixel routines use.
#pragma once

namespace kapl {

struct CpuFeatures {
    bool sse2 = false;  // SSE2 instructions (always there on x86-64, not on every i686)
    bool avx2 = false;  // AVX2 instructions, with the OS saving the 256-bit registers
};

// Detected on the first call, from CPUID and XGETBV; later calls, from any
// thread, return the same answer. On processors other than x86 all features
// are false.
CpuFeatures DetectedCpuFeatures();

}  // namespace kapl
