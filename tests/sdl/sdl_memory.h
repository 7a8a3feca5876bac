// SDL's memory through functions of the tests' own, installed before SDL
// allocates anything: a freed block can be handed out again at the same
// address, and every allocation can be looked at as it is made.
#pragma once

namespace kapl::sdltest {

// The next SDL_free of `block` keeps it, and the next SDL allocation of the
// same size returns it: the next SDL_Window made after `block` (a window)
// is destroyed gets its address, as an allocator may give it anyway.
void ReuseAddress(void* block);

// Called at the start of every SDL allocation, on the allocating thread
// (SDL may hold locks of its own there); null for none.
using AllocationHook = void (*)();
void SetAllocationHook(AllocationHook hook);

}  // namespace kapl::sdltest
