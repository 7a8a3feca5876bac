#include <cstdlib>
#include <string>

#include "tests/kaplrec/run_tool.h"

namespace kaplrec::testing {

ToolRun RunTool(const std::vector<std::string>& arguments) {
    // The build names the tool it made; the environment may name another.
    const char* tool = std::getenv("KAPLREC_TOOL");
    return RunProgram(tool != nullptr ? tool : KAPLREC_BUILT_TOOL, arguments);
}

}  // namespace kaplrec::testing
