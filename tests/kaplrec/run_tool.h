// Runs the kaplrec program as a user would and collects what it says.
#pragma once

#include <string>
#include <vector>

namespace kaplrec::testing {

struct ToolRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the tool named by the KAPLREC_TOOL environment variable with
// `arguments`, standard output and error going to files (not a terminal).
ToolRun RunTool(const std::vector<std::string>& arguments);

// Runs `program` with `arguments` the same way.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kaplrec::testing
