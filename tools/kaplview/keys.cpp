/*
 * Holds the one table that ties keys to actions, names and help texts, and answers lookups in it.
 * ActionForKey, KeyByName and HelpLines each walk the same table from the top, so a new row shows
 * up in all three at once. The table is built on the first call and not changed afterwards.
 */
#include "tools/kaplview/keys.h"

namespace kaplview {

// Row order is the order of the help. A row with an empty description works but is left out there,
// as with digits 2 to 9. The nine digits share kSelectCell, so the action alone does not tell
// which player is meant: the key is needed too.
const std::vector<KeyBinding>& KeyBindings() {
    static const std::vector<KeyBinding> bindings = {
        {Key::kSpace, Action::kTogglePlay, "space", "play / pause"},
        {Key::kRight, Action::kStep, "right", "one frame further (then held)"},
        {Key::kLeft, Action::kPreviousKey, "left", "back to the key frame before"},
        {Key::kBracketLeft, Action::kPreviousKey, "[", "previous key frame"},
        {Key::kBracketRight, Action::kNextKey, "]", "next key frame"},
        {Key::kUp, Action::kFaster, "up", "faster (twice the speed)"},
        {Key::kDown, Action::kSlower, "down", "slower (half the speed)"},
        {Key::kK, Action::kToggleKeyFrames, "k", "key frames only, on / off"},
        {Key::kZ, Action::kUnzoom, "z", "zoom out: the whole picture"},
        {Key::kC, Action::kCycleCrop, "c", "crop 0, 4, 8, 16, 32"},
        {Key::kS, Action::kSnapshot, "s", "snapshot of the next picture as PNG"},
        {Key::kA, Action::kToggleAudio, "a", "sound on / off"},
        {Key::kG, Action::kCycleGrid, "g", "grid of 1, 4, 9, 16 players"},
        {Key::kTab, Action::kNextCell, "tab", "select the next player"},
        {Key::kDigit1, Action::kSelectCell, "1", "1 .. 9: select that player"},
        {Key::kDigit2, Action::kSelectCell, "2", ""},
        {Key::kDigit3, Action::kSelectCell, "3", ""},
        {Key::kDigit4, Action::kSelectCell, "4", ""},
        {Key::kDigit5, Action::kSelectCell, "5", ""},
        {Key::kDigit6, Action::kSelectCell, "6", ""},
        {Key::kDigit7, Action::kSelectCell, "7", ""},
        {Key::kDigit8, Action::kSelectCell, "8", ""},
        {Key::kDigit9, Action::kSelectCell, "9", ""},
        {Key::kO, Action::kOpen, "o", "open recordings"},
        {Key::kH, Action::kToggleHelp, "h", "this help, on / off"},
        {Key::kF1, Action::kToggleHelp, "f1", ""},
        {Key::kQ, Action::kQuit, "q", "quit"},
        {Key::kEscape, Action::kQuit, "escape", ""},
    };
    return bindings;
}

std::optional<Action> ActionForKey(Key key) {
    for (const KeyBinding& binding : KeyBindings()) {
        if (binding.key == key) return binding.action;
    }
    return std::nullopt;
}

// The match is exact and minds case: "k" is found, "K" is not.
std::optional<Key> KeyByName(std::string_view name) {
    for (const KeyBinding& binding : KeyBindings()) {
        if (binding.name == name) return binding.key;
    }
    return std::nullopt;
}

std::vector<std::string> HelpLines() {
    std::vector<std::string> lines = {"kaplview keys (for the selected player):", ""};
    for (const KeyBinding& binding : KeyBindings()) {
        if (binding.description.empty()) continue;
        std::string line(binding.name);
        // Pads the name to the 8 columns that the "click" and "slider" lines below also use. A
        // name longer than 8 would be cut off.
        line.resize(8, ' ');
        lines.push_back(line + std::string(binding.description));
    }
    lines.push_back("");
    lines.push_back("click   zoom towards the point (another button: zoom out)");
    lines.push_back("slider  click to go to the key frame there");
    return lines;
}

}  // namespace kaplview
