// KAPL_TEST_SIMD_LEVEL=scalar|sse2|avx2|avx512 runs the whole suite with the
// SIMD routines held at that level, so that every picture the library draws
// or snapshots in the tests, and every record magic it looks for after
// damage, is found by that level's code. A level this machine cannot run
// skips the suite rather than fall back to a lower one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cpu_features.h"

namespace kapl::testing {
namespace {

class SimdLevelEnvironment final : public ::testing::Environment {
  public:
    explicit SimdLevelEnvironment(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        for (uint32_t i = 0; i < SIMD_LEVEL_COUNT; ++i) {
            const auto level = static_cast<SimdLevel>(i);
            if (name_ != SimdLevelName(level)) continue;
            if ((SupportedSimdLevels() & SimdLevelBit(level)) == 0)
                GTEST_SKIP() << "this machine does not run the " << name_ << " level";
            SetSimdLevelMask(SimdLevelBit(level));
            return;
        }
        FAIL() << "KAPL_TEST_SIMD_LEVEL=" << name_ << " names no level";
    }

  private:
    std::string name_;
};

// Registered before main() runs the tests.
const bool g_registered = [] {
    const char* name = std::getenv("KAPL_TEST_SIMD_LEVEL");
    if (name != nullptr && *name != '\0')
        ::testing::AddGlobalTestEnvironment(new SimdLevelEnvironment(name));
    return true;
}();

}  // namespace
}  // namespace kapl::testing
