// KAPL_TEST_PIXEL_LEVEL=scalar|sse2|avx2|avx512 runs the whole suite with the
// pixel kernels held at that level, so that every picture the library draws
// or snapshots in the tests is made by that level's code. A level this
// machine cannot run skips the suite rather than fall back to a lower one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pixel/levels.h"

namespace kapl::testing {
namespace {

class PixelLevelEnvironment final : public ::testing::Environment {
  public:
    explicit PixelLevelEnvironment(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        for (uint32_t i = 0; i < PIXEL_LEVEL_COUNT; ++i) {
            const auto level = static_cast<PixelLevel>(i);
            if (name_ != PixelLevelName(level)) continue;
            if ((SupportedPixelLevels() & PixelLevelBit(level)) == 0)
                GTEST_SKIP() << "this machine does not run the " << name_ << " level";
            SetPixelLevelMask(PixelLevelBit(level));
            return;
        }
        FAIL() << "KAPL_TEST_PIXEL_LEVEL=" << name_ << " names no level";
    }

  private:
    std::string name_;
};

// Registered before main() runs the tests.
const bool g_registered = [] {
    const char* name = std::getenv("KAPL_TEST_PIXEL_LEVEL");
    if (name != nullptr && *name != '\0')
        ::testing::AddGlobalTestEnvironment(new PixelLevelEnvironment(name));
    return true;
}();

}  // namespace
}  // namespace kapl::testing
