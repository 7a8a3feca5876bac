// Threads of the library: one playback thread per playing file player, and
// the sound ring watch (audio/ring_watch.h).
//
// start() is called from an application thread holding the player's control
// lock (KAPL_Play), and from a stream's decoding thread holding the ring
// watch's mutex. A started thread is never joined; its end shows in the
// player slot, or in the watch's state. currentThread() and yield() are called from any thread.
// Thread ids let the library tell whether it is running on a given thread (a frame callback that
// calls back into the library on its own decoding thread).
#pragma once

#include <cstdint>

namespace kapl::platform {

// Identity of a thread; never 0 for a running thread.
using ThreadId = uint32_t;

class ThreadService {
  public:
    virtual ~ThreadService() = default;

    // What a new thread runs: procedure(argument). The record belongs to the
    // caller and must stay valid until the thread has read it, so a caller
    // keeps it in static storage; starting a thread allocates nothing.
    struct Start {
        void (*procedure)(void* argument);
        void* argument;
    };

    // Starts `start->procedure(start->argument)` on a new thread with the
    // default stack size and detaches it (_beginthreadex, then CloseHandle).
    // The thread keeps the library's code mapped until it has left it (on
    // Windows it holds a reference to the module and ends with
    // FreeLibraryAndExitThread), so the library may be unloaded as soon as
    // the procedure's last access to the library's state is done. Returns
    // false when the thread cannot be created; the procedure then never runs.
    virtual bool start(const Start* start) = 0;

    // Id of the calling thread (GetCurrentThreadId on Windows), from any
    // thread. Cheap: backends keep it per thread, so that it costs no system
    // call on the paths that run for every packet.
    virtual ThreadId currentThread() = 0;

    // Lets another ready thread run (SwitchToThread, sched_yield). Called by
    // short waits for another thread's few stores.
    virtual void yield() = 0;
};

// Runs `hook(thread)` on the calling thread as it ends, `thread` being the id
// given here (a thread key's destructor natively; DLL_THREAD_DETACH in the
// Windows DLL, where it runs for every thread that ends, with its
// GetCurrentThreadId). The same hook for every call; calling it again on a
// thread changes nothing. The hook reaches no service (they may be gone by
// then), takes no lock of the loader's and starts no thread.
void CallWhenThreadEnds(void (*hook)(ThreadId thread), ThreadId thread);

}  // namespace kapl::platform
