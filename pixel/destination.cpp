#include "pixel/destination.h"

#include <atomic>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace kapl {

bool StreamingStoresFor(const Destination& destination, const PictureBytes& picture,
                        size_t cacheBytes) {
    if (destination.memory == MemoryKind::kWriteCombined) return true;
    if (destination.workingSetBytes == 0) return picture.destination >= picture.guessStreamingFrom;
    const size_t own = picture.destination + picture.sources;
    const size_t workingSet = destination.workingSetBytes > own ? destination.workingSetBytes : own;
    return workingSet > cacheBytes / CACHE_SHARE;
}

namespace {

#ifdef _WIN32
// The largest cache of the highest level the processor reports.
size_t ReadCacheBytes() {
    DWORD length = 0;
    GetLogicalProcessorInformation(nullptr, &length);
    if (length == 0) return 0;
    // From the C runtime's heap: the DLL uses no operator new, which would
    // bring the C++ runtime's thread support in with it.
    auto* const entries = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(length));
    if (entries == nullptr) return 0;
    if (!GetLogicalProcessorInformation(entries, &length)) {
        std::free(entries);
        return 0;
    }
    const size_t count = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    BYTE level = 0;
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& entry = entries[i];
        if (entry.Relationship != RelationCache || entry.Cache.Type == CacheInstruction) continue;
        if (entry.Cache.Level > level || (entry.Cache.Level == level && entry.Cache.Size > bytes)) {
            level = entry.Cache.Level;
            bytes = entry.Cache.Size;
        }
    }
    std::free(entries);
    return bytes;
}
#else
// "32768K" and the like, from sysfs.
size_t ReadSysfsSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    unsigned long long value = 0;
    char unit = 0;
    const int read = std::fscanf(file, "%llu%c", &value, &unit);
    std::fclose(file);
    if (read < 1) return 0;
    if (unit == 'K') value <<= 10;
    if (unit == 'M') value <<= 20;
    return static_cast<size_t>(value);
}

// The cache of the highest level the first processor sees (sysfs tells the
// cache of one core's cluster, where sysconf may tell the whole package's),
// else what sysconf says.
size_t ReadCacheBytes() {
    size_t bytes = 0;
    size_t level = 0;
    for (int index = 0; index < 16; ++index) {
        const std::string cache =
            "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index);
        std::FILE* type = std::fopen((cache + "/type").c_str(), "r");
        if (type == nullptr) break;
        char name[32] = {};
        const bool data = std::fscanf(type, "%31s", name) == 1 && name[0] != 'I';
        std::fclose(type);
        if (!data) continue;
        const size_t size = ReadSysfsSize(cache + "/size");
        const size_t at = ReadSysfsSize(cache + "/level");
        if (size != 0 && at >= level) {
            level = at;
            bytes = size;
        }
    }
    if (bytes != 0) return bytes;
#ifdef _SC_LEVEL3_CACHE_SIZE
    for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long size = sysconf(name);
        if (size > 0) return static_cast<size_t>(size);
    }
#endif
    return 0;
}
#endif

// 0 until read: reading twice at once reads the same answer.
std::atomic<size_t> g_cacheBytes{0};

}  // namespace

size_t LastLevelCacheBytes() {
    size_t bytes = g_cacheBytes.load(std::memory_order_relaxed);
    if (bytes == 0) {
        bytes = ReadCacheBytes();
        if (bytes == 0) bytes = DEFAULT_CACHE_BYTES;
        g_cacheBytes.store(bytes, std::memory_order_relaxed);
    }
    return bytes;
}

}  // namespace kapl
