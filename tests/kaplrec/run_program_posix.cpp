/*
 * Forks a child that runs the program with its output sent to two files, waits for it to end, and
 * only then reads the files back, as they are complete only at that point. A child that cannot be
 * started or waited for leaves the result at its defaults, status -1 and empty texts.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"

namespace kaplrec::testing {

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string outPath = TempPath("stdout.txt");
    const std::string errPath = TempPath("stderr.txt");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ToolRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // 127 is the status a shell gives for a command it cannot run.
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return run;
    // A child killed by signal 9 gives 128 + 9 = 137, as in a shell.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto text = [](const std::string& path) {
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(outPath);
    run.err = text(errPath);
    return run;
}

}  // namespace kaplrec::testing
