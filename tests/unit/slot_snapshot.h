// Every field of a slot as plain numbers, to show that a call changed
// nothing. Made from the slot's one field list, so that no field is left out.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "slots/player_slot.h"

namespace kapl::testing {

namespace snapshot_detail {

template <typename T>
void Append(std::vector<int64_t>& words, const SharedWord<T>& field) {
    const T value = field.get();
    if constexpr (std::is_pointer_v<T>) {
        words.push_back(static_cast<int64_t>(reinterpret_cast<intptr_t>(value)));
    } else {
        words.push_back(static_cast<int64_t>(value));
    }
}

inline void Append(std::vector<int64_t>& words, const SharedRect& field) {
    const platform::Rect r = field.get();
    words.insert(words.end(), {r.left, r.top, r.right, r.bottom});
}

}  // namespace snapshot_detail

inline std::vector<int64_t> SlotSnapshot(const PlayerSlot& s) {
    std::vector<int64_t> words;
#define KAPL_SNAPSHOT_FIELD(Field, name, initial) snapshot_detail::Append(words, s.name);
    KAPL_SLOT_FIELDS(KAPL_SNAPSHOT_FIELD)
#undef KAPL_SNAPSHOT_FIELD
    return words;
}

// Entry i belongs to g_players[i], so the position of a mismatch names the player.
inline std::vector<std::vector<int64_t>> TableSnapshot() {
    std::vector<std::vector<int64_t>> all;
    for (const PlayerSlot& slot : g_players) all.push_back(SlotSnapshot(slot));
    return all;
}

}  // namespace kapl::testing
