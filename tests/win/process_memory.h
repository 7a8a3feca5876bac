// The memory a Windows test process has committed for itself, for tests that
// show that repeated work does not make it grow.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kapl::wintest {

// Committed private memory of the process, bytes, counted region by region
// (Wine reports no private usage in the process counters).
inline int64_t PrivateBytes() {
    int64_t bytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    uintptr_t address = 0;
    while (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) ==
           sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            bytes += static_cast<int64_t>(region.RegionSize);
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;  // the end of the address space
        address = next;
    }
    return bytes;
}

}  // namespace kapl::wintest
