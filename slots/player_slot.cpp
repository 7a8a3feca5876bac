/*
 * Defines the slot table and the process-wide words, and resets a slot from the same field list
 * that declares it, so a field added to the list is also reset.
 */
#include "slots/player_slot.h"

#include "platform/platform.h"

namespace kapl {

PlayerSlot g_players[MAX_PLAYERS];

SharedWord<platform::DisplayDevice*> g_display;
SharedWord<platform::SoundDevice*> g_sound;
SharedWord<Window> g_notifyWindow;
SharedWord<uint32_t> g_notifyMessage;
SharedWord<int32_t> g_zoomSteps;
SharedWord<FrameCallback> g_frameCallback;
SharedWord<int32_t> g_libraryState;

namespace {

template <typename T>
void ResetField(SharedWord<T>& field, const T& initial) {
    field.set(initial);
}
template <typename T>
void ResetField(SeqLocked<T>& field, const T& initial) {
    field.set(initial);
}

}  // namespace

void ResetSlot(PlayerSlot& s) {
// Fields are stored one by one, so a reader on another thread can meet a half-reset slot.
#define KAPL_RESET_FIELD(Field, name, initial) ResetField(s.name, ValueOf<Field>::held{initial});
    KAPL_SLOT_FIELDS(KAPL_RESET_FIELD)
#undef KAPL_RESET_FIELD
}

// `thread` must not be 0: an idle slot holds 0 in both words and would match.
bool DecodesSlot(const PlayerSlot& slot, ThreadId thread) {
    return slot.playbackThread.get() == thread || slot.packetThread.get() == thread;
}

bool OnDecodingThread() {
    const ThreadId self = platform::Services().threads->currentThread();
    for (const PlayerSlot& slot : g_players) {
        if (DecodesSlot(slot, self)) return true;
    }
    return false;
}

}  // namespace kapl
