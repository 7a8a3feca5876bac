/*
 * Turns a script's text into a list of checked commands, or stops at the first bad line.
 * ParseScript cuts the text into lines and Words cuts a line into words; the COMMANDS table gives
 * the kind and the usage text, and a switch checks the arguments and fills the command. Everything
 * is parsed before anything is returned, so a script with an error yields no commands at all.
 * Words are views into the caller's text, so what a command keeps is copied into its own strings.
 */
#include "tools/kaplview/script.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "tools/kaplview/keys.h"
#include "tools/kaplview/layout.h"

namespace kaplview {

namespace {

// An empty `arguments` is more than text: ParseScript takes it to mean that the command accepts no
// argument.
struct CommandSyntax {
    CommandKind kind;
    std::string_view name;
    std::string_view arguments;  // for the error text: "FRAME", "X Y", ...
};

// The ranges written here only serve the messages; the limits that count are in ParseScript's
// switch, and the two must be changed together. A new command with arguments needs a row here and
// a case there, and a place in `wanted` if it takes two.
constexpr CommandSyntax COMMANDS[] = {
    {CommandKind::kPlay, "play", ""},
    {CommandKind::kPause, "pause", ""},
    {CommandKind::kStep, "step", ""},
    {CommandKind::kSeek, "seek", "FRAME"},
    {CommandKind::kSpeed, "speed", "N (-4 .. 4)"},
    {CommandKind::kKeyFrames, "keyframes", "on|off"},
    {CommandKind::kZoom, "zoom", "X Y"},
    {CommandKind::kClick, "click", "X Y"},
    {CommandKind::kUnzoom, "unzoom", ""},
    {CommandKind::kCrop, "crop", "N (0 .. 64)"},
    {CommandKind::kGrid, "grid", "N (1, 4, 9 or 16)"},
    {CommandKind::kCell, "cell", "N (from 1)"},
    {CommandKind::kAudio, "audio", "on|off"},
    {CommandKind::kSnapshot, "snapshot", "FILE.png"},
    {CommandKind::kScreenshot, "screenshot", "FILE.png"},
    {CommandKind::kKey, "key", "NAME"},
    {CommandKind::kWait, "wait", "MS"},
    {CommandKind::kQuit, "quit", ""},
};

// Ten minutes, the longest a single wait may ask for.
constexpr int MAX_WAIT_MS = 600000;

// Counting '\r' as a blank lets scripts with Windows line ends parse like others.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        // Trailing blanks leave `start` at the end of the line, and this test keeps them from
        // adding an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be a number that fits an int. "12x" fails because characters are left over,
// "+5" because from_chars takes no plus sign, and a value too large because it reports an error.
bool ParseInt(std::string_view word, int& value) {
    const char* end = word.data() + word.size();
    const auto [rest, error] = std::from_chars(word.data(), end, value);
    return error == std::errc() && rest == end;
}

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

}  // namespace

std::string_view CommandName(CommandKind kind) {
    for (const CommandSyntax& syntax : COMMANDS) {
        if (syntax.kind == kind) return syntax.name;
    }
    return "?";
}

std::variant<std::vector<Command>, ScriptError> ParseScript(std::string_view text) {
    std::vector<Command> commands;
    int lineNumber = 0;
    size_t start = 0;
    // Text without a final newline sets `start` to size + 1, which ends the loop. "play\n" gets a
    // second pass with an empty line, which the break below ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Moved on before the `continue` below, which would otherwise read the same line for ever.
        start = end + 1;
        ++lineNumber;
        if (end == text.size() && line.empty()) break;

        std::vector<std::string_view> words = Words(line);
        // Leading blanks are already gone, so an indented '#' starts a comment too. After a
        // command it does not: "play # now" fails for having arguments.
        if (words.empty() || words[0].front() == '#') continue;
        const auto failed = [&](const std::string& what) {
            return ScriptError{lineNumber, "line " + std::to_string(lineNumber) + ": " + what};
        };

        const CommandSyntax* syntax = nullptr;
        for (const CommandSyntax& candidate : COMMANDS) {
            if (candidate.name == words[0]) syntax = &candidate;
        }
        if (syntax == nullptr) return failed("unknown command " + Quoted(words[0]));

        Command command;
        command.line = lineNumber;
        command.kind = syntax->kind;
        // The words are views into the line: the source runs from the first
        // word's start to the last word's end.
        const std::string_view last = words.back();
        command.source = std::string(words.front().data(), last.data() + last.size());

        // The count cannot be read off the usage text, since "N (-4 .. 4)" is one argument with
        // blanks in it.
        const size_t wanted =
            syntax->arguments.empty()                                                   ? 0
            : syntax->kind == CommandKind::kZoom || syntax->kind == CommandKind::kClick ? 2
                                                                                        : 1;
        const std::string usage = std::string(syntax->name) +
                                  (syntax->arguments.empty() ? "" : " ") +
                                  std::string(syntax->arguments);
        // A file name is the rest of the line: it may hold blanks.
        const bool takesFile =
            syntax->kind == CommandKind::kSnapshot || syntax->kind == CommandKind::kScreenshot;
        // "snapshot my file.png" comes as three words and is joined to two, the second being "my
        // file.png" with its inner blanks as written. `last` was copied before the resize, so it
        // still marks the end of the name.
        if (takesFile && words.size() > 2) {
            const std::string_view firstArgument = words[1];
            const size_t from = static_cast<size_t>(firstArgument.data() - line.data());
            words.resize(2);
            words[1] = line.substr(from, last.data() + last.size() - firstArgument.data());
        }
        // At least one word is present here, so the subtraction cannot wrap. Once this test has
        // passed, the switch may index its arguments without checking.
        if (words.size() - 1 != wanted) {
            return failed(std::string(syntax->name) + " takes " +
                          (wanted == 0 ? std::string("no arguments") : "arguments: " + usage));
        }
        // Both limits are included, and `value` is compared only after it has parsed.
        const auto number = [&](size_t index, int low, int high, int& value) {
            return ParseInt(words[index], value) && value >= low && value <= high;
        };
        const auto badArgument = [&](size_t index) {
            return failed("bad argument " + Quoted(words[index]) + " (" + usage + ")");
        };

        // Kinds without arguments have nothing left to check and go to the default.
        switch (syntax->kind) {
            case CommandKind::kSeek:
                if (!number(1, 0, INT32_MAX, command.x)) return badArgument(1);
                break;
            case CommandKind::kSpeed:
                if (!number(1, -4, 4, command.x)) return badArgument(1);
                break;
            case CommandKind::kZoom:
            case CommandKind::kClick:
                // Only a rough limit of 1048576; whether the point lies in the window is not known
                // while parsing.
                if (!number(1, 0, 1 << 20, command.x)) return badArgument(1);
                if (!number(2, 0, 1 << 20, command.y)) return badArgument(2);
                break;
            case CommandKind::kCrop:
                if (!number(1, 0, 64, command.x)) return badArgument(1);
                break;
            case CommandKind::kGrid:
                // The range alone would let 5 through; IsGridSize refuses it.
                if (!number(1, 1, MAX_CELLS, command.x) || !IsGridSize(command.x))
                    return badArgument(1);
                break;
            case CommandKind::kCell:
                // The limit is the largest grid, not the current one, because the parser does not
                // follow earlier grid commands.
                if (!number(1, 1, MAX_CELLS, command.x)) return badArgument(1);
                break;
            case CommandKind::kWait:
                if (!number(1, 0, MAX_WAIT_MS, command.x)) return badArgument(1);
                break;
            case CommandKind::kKeyFrames:
            case CommandKind::kAudio:
                if (words[1] != "on" && words[1] != "off") return badArgument(1);
                command.on = words[1] == "on";
                break;
            case CommandKind::kSnapshot:
            case CommandKind::kScreenshot: {
                const std::string_view file = words[1];
                // Five characters mean at least one before the extension, so ".png" alone is
                // refused. Testing the size first also keeps size - 4 from wrapping.
                if (file.size() < 5 || (file.substr(file.size() - 4) != ".png" &&
                                        file.substr(file.size() - 4) != ".PNG"))
                    return badArgument(1);
                command.text = std::string(file);
                break;
            }
            case CommandKind::kKey:
                // Checked here so that a misspelt key is reported with its line before any command
                // runs; the runner looks the name up again.
                if (!KeyByName(words[1])) return failed("unknown key " + Quoted(words[1]));
                command.text = std::string(words[1]);
                break;
            default:
                break;
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace kaplview
