// The keys a person presses and what each does. Faces translate their key
// codes to `Key`; the core turns a key into an `Action` through one table,
// which is also the help overlay's text and what the script command `key`
// accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaplview {

enum class Key {
    kSpace,
    kLeft,
    kRight,
    kUp,
    kDown,
    kBracketLeft,
    kBracketRight,
    kK,
    kZ,
    kS,
    kA,
    kG,
    kC,
    kO,
    kH,
    kF1,
    kTab,
    kEscape,
    kQ,
    kDigit1,  // kDigit1 .. kDigit9 are consecutive: select cell 1 .. 9
    kDigit2,
    kDigit3,
    kDigit4,
    kDigit5,
    kDigit6,
    kDigit7,
    kDigit8,
    kDigit9,
};

// What a key (or a script command, or a click) asks of the selected cell or
// of the viewer.
enum class Action {
    kTogglePlay,       // play / pause
    kStep,             // one video frame further, then held
    kPreviousKey,      // to the key frame before the one shown, held
    kNextKey,          // to the next key frame, held
    kSlower,           // half the speed
    kFaster,           // twice the speed
    kToggleKeyFrames,  // key frames only, on / off
    kUnzoom,           // the whole picture again
    kSnapshot,         // the next picture as a PNG file
    kToggleAudio,      // sound on / off
    kCycleGrid,        // 1, 4, 9, 16 players, then 1 again
    kCycleCrop,        // crop 0, 4, 8, 16, 32, then 0 again
    kOpen,             // the open-file dialog (where the face has one)
    kToggleHelp,       // the help overlay
    kNextCell,         // select the next cell
    kSelectCell,       // select the cell of the digit pressed
    kQuit,
};

struct KeyBinding {
    Key key;
    Action action;
    std::string_view name;         // as the script's `key` command takes it, e.g. "space", "["
    std::string_view description;  // for the help overlay
};

// Every binding, in the help overlay's order.
const std::vector<KeyBinding>& KeyBindings();

std::optional<Action> ActionForKey(Key key);

// The key of a name as KeyBindings() spells it ("space", "left", "[", "k",
// "1", ...); nothing for an unknown name.
std::optional<Key> KeyByName(std::string_view name);

// The help overlay's lines: one per binding plus the mouse and the file
// names ("click: zoom towards the point", ...).
std::vector<std::string> HelpLines();

}  // namespace kaplview
