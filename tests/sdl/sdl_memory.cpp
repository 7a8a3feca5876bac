/*
 * Gives SDL blocks that sit behind a size header, so freeing or resizing steps back to the pointer
 * malloc returned. A block named to ReuseAddress moves from g_toKeep to g_kept when SDL frees it,
 * and leaves with the next Malloc or Calloc of exactly its size. The mutex guards both pointers;
 * the hook is a separate atomic.
 */
#include "tests/sdl/sdl_memory.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kapl::sdltest {

namespace {

// Each block starts with its size, in a header that keeps SDL's memory
// aligned as malloc's is.
constexpr size_t HEADER = 16;

std::atomic<AllocationHook> g_hook{nullptr};

std::mutex g_reuseMutex;
void* g_toKeep = nullptr;  // kept when freed
void* g_kept = nullptr;    // handed out to the next allocation of its size

unsigned char* Raw(void* block) {
    return static_cast<unsigned char*>(block) - HEADER;
}

size_t SizeOf(void* block) {
    size_t size = 0;
    std::memcpy(&size, Raw(block), sizeof size);
    return size;
}

void* Allocate(size_t size) {
    // Runs before the mutex is taken, so a hook may itself call ReuseAddress.
    if (const AllocationHook hook = g_hook.load()) hook();
    {
        std::lock_guard lock(g_reuseMutex);
        if (g_kept != nullptr && SizeOf(g_kept) == size) {
            void* block = g_kept;
            g_kept = nullptr;
            return block;
        }
    }
    auto* raw = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + HEADER;
}

void* SDLCALL Malloc(size_t size) {
    return Allocate(size);
}

void* SDLCALL Calloc(size_t count, size_t size) {
    // The product must not wrap; a zero size is let through first, as it cannot divide.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = Allocate(count * size);
    // Needed for a reused block too, which still holds its old contents.
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

void* SDLCALL Realloc(void* block, size_t size) {
    if (block == nullptr) return Allocate(size);
    if (const AllocationHook hook = g_hook.load()) hook();
    auto* raw = static_cast<unsigned char*>(std::realloc(Raw(block), size + HEADER));
    if (raw == nullptr) return nullptr;
    // The header moved along with the old size in it.
    std::memcpy(raw, &size, sizeof size);
    return raw + HEADER;
}

void SDLCALL Free(void* block) {
    if (block == nullptr) return;
    {
        std::lock_guard lock(g_reuseMutex);
        if (block == g_toKeep) {
            g_toKeep = nullptr;
            // Only one block is kept at a time, so an earlier unclaimed one is really freed here.
            if (g_kept != nullptr) std::free(Raw(g_kept));
            g_kept = block;
            return;
        }
    }
    std::free(Raw(block));
}

// Before main: SDL must not have allocated anything yet.
const bool g_installed = SDL_SetMemoryFunctions(Malloc, Calloc, Realloc, Free) == 0;

}  // namespace

void ReuseAddress(void* block) {
    std::lock_guard lock(g_reuseMutex);
    g_toKeep = block;
}

void SetAllocationHook(AllocationHook hook) {
    (void)g_installed;
    g_hook.store(hook);
}

}  // namespace kapl::sdltest
