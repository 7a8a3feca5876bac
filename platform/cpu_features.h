// What the processor and the operating system let the SIMD routines use:
// the pixel kernels and the record scanner choose their variants by it.
#pragma once

namespace kapl {

struct CpuFeatures {
    bool sse2 = false;  // SSE2 instructions (always there on x86-64, not on every i686)
    bool avx2 = false;  // AVX2 instructions, with the OS saving the 256-bit registers
    // AVX-512 F, BW, VL and VBMI together (Ice Lake, Zen 4 and later), with
    // the OS saving the mask and 512-bit registers.
    bool avx512 = false;
};

// Detected on the first call, from CPUID and XGETBV; later calls, from any
// thread, return the same answer. On processors other than x86 all features
// are false.
CpuFeatures DetectedCpuFeatures();

}  // namespace kapl
