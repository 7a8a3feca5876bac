// make then export on clips that ffmpeg makes at test time: the codec is
// lossless, so the video comes back byte for byte and the sound sample for
// sample.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"

namespace kaplrec::testing {
namespace {

// The folder the footage test of the build fills, unless the environment
// names another.
std::string FootageFolder() {
    const char* folder = std::getenv("KAPLREC_FOOTAGE");
    return folder != nullptr ? folder : KAPLREC_BUILT_FOOTAGE;
}

std::string Footage(const std::string& name) {
    return FootageFolder() + "/" + name;
}

TEST(Footage, MakeThenExportGivesTheClipBack) {
    if (ReadFileBytes(Footage("tone.wav")).empty()) {
        GTEST_SKIP() << "no footage in " << FootageFolder() << " (tests/kaplrec/make-footage.sh)";
    }
    for (const char* clip : {"testsrc2-25.y4m", "mandelbrot-30.y4m"}) {
        SCOPED_TRACE(clip);
        const std::string in = Footage(clip);
        const std::string tone = Footage("tone.wav");
        const std::string kap = TempPath("footage.kap");
        const ToolRun make = RunTool({"make", in, "--audio", tone, "--key-every", "12", kap});
        ASSERT_EQ(make.status, 0) << make.err;
        const std::string y4m = TempPath("footage.y4m");
        const std::string wav = TempPath("footage.wav");
        const ToolRun exported = RunTool({"export", kap, y4m, "--audio", wav});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::vector<uint8_t> original = ReadFileBytes(in);
        ASSERT_FALSE(original.empty());
        EXPECT_TRUE(ReadFileBytes(y4m) == original);
        EXPECT_TRUE(WavSamples(wav) == WavSamples(tone));
        EXPECT_EQ(RunTool({"verify", kap}).status, 0);
    }
}

}  // namespace
}  // namespace kaplrec::testing
