/*
 * Joins the program and its arguments into one quoted command line, starts the child with files
 * and NUL as its standard handles, waits for it and reads the files back. Windows hands a process
 * a single string, so the quoting has to mirror how the child splits it.
 */
#include <windows.h>

#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"

namespace kaplrec::testing {

namespace {

// One argument as the C runtime of the child splits its command line.
std::string Quote(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: n of them become 2n + 1, the last one
        // escaping the quote itself. One backslash and a quote thus come out as three backslashes
        // and a quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
    // TRUE marks the handle as inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string outPath = TempPath("stdout.txt");
    const std::string errPath = TempPath("stderr.txt");
    std::string commandLine = Quote(program);
    for (const std::string& a : arguments) {
        commandLine += ' ';
        commandLine += Quote(a);
    }

    ToolRun run;
    HANDLE out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes the command line as a writable buffer, hence the copy with its own
    // terminator.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // A started child holds its own inherited handles, so these can go whether or not the start
    // succeeded.
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    if (!started) return run;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    run.status = static_cast<int>(code);
    // Text as the tool meant it: the C runtime writes each newline as CR LF.
    const auto text = [](const std::string& path) {
        std::string result;
        for (uint8_t byte : ReadFileBytes(path)) {
            if (byte != '\r') result.push_back(static_cast<char>(byte));
        }
        return result;
    };
    run.out = text(outPath);
    run.err = text(errPath);
    return run;
}

}  // namespace kaplrec::testing
