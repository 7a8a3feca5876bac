// What platform/file.h promises whatever the backend: an existing file opens
// in either path encoding and reads from its position, which a read moves on
// and a seek sets (beyond 4 GiB too); an open that fails says why; an open
// file stays open to others for reading and writing.
#include "tests/contract/file_contract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace kapl::testing {

using platform::FileHandle;
using platform::NO_FILE;
using platform::OpenError;
using platform::OpenFailure;
using platform::PathEncoding;

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

const char* NameOf(PathEncoding encoding) {
    return encoding == PathEncoding::kUtf8 ? "UTF-8 path" : "narrow path";
}

constexpr PathEncoding ENCODINGS[] = {PathEncoding::kNarrow, PathEncoding::kUtf8};

// Byte `offset` of the test files: no two neighbours alike, so that a read
// from the wrong place shows.
uint8_t PatternAt(uint64_t offset) {
    return static_cast<uint8_t>(offset * 7 + 3);
}

std::vector<uint8_t> Pattern(uint64_t from, uint32_t bytes) {
    std::vector<uint8_t> result(bytes);
    for (uint32_t i = 0; i < bytes; ++i) result[i] = PatternAt(from + i);
    return result;
}

// Each test in a new directory of its own, removed at its end.
class FileContract : public ::testing::TestWithParam<const FileBackend*> {
  protected:
    void SetUp() override {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() /
                ("kapl-file-contract-" + std::to_string(random()) + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) directory_ = Utf8(candidate);
        }
        ASSERT_FALSE(directory_.empty());
        files_ = backend().make();
    }

    void TearDown() override {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(PathOf(directory_), ignored);
    }

    const FileBackend& backend() const { return *GetParam(); }
    platform::FileService& files() { return *files_; }

    // The path of `name` in the test's directory.
    std::string path(const std::string& name) const {
        return Utf8(PathOf(directory_) / PathOf(name));
    }

    std::string makeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string made = path(name);
        backend().writeAt(made, 0, bytes);
        return made;
    }

    // Reads `bytes` at the position into a buffer of `bytes` + 16 whose
    // untouched bytes are 0xEE, and returns what the read says it read; the
    // bytes past it must be untouched.
    std::vector<uint8_t> read(FileHandle file, uint32_t bytes) {
        std::vector<uint8_t> buffer(bytes + 16, 0xEE);
        const uint32_t count = files().read(file, buffer.data(), bytes);
        EXPECT_LE(count, bytes);
        if (count > bytes) return {};
        for (size_t i = count; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xEE) << "written past the " << count << " bytes read, at " << i;
        buffer.resize(count);
        return buffer;
    }

    std::string directory_;
    std::unique_ptr<platform::FileService> files_;
};

TEST_P(FileContract, ReadsFromThePositionThatReadsMoveOnAndSeeksSet) {
    constexpr uint32_t SIZE = 1000;
    constexpr uint64_t NO_SEEK = ~uint64_t{0};
    struct Step {
        uint64_t seek;        // NO_SEEK: read on from where the last read ended
        uint32_t bytes;       // asked for
        uint32_t expected;    // that the read reads
        uint64_t expectedAt;  // where they are in the file
    };
    const Step steps[] = {
        {NO_SEEK, 100, 100, 0},  {NO_SEEK, 100, 100, 100},
        {500, 10, 10, 500},      {NO_SEEK, 1, 1, 510},
        {990, 100, 10, 990},      // up to the end
        {NO_SEEK, 100, 0, SIZE},  // at the end
        {0, 4096, SIZE, 0},       // as much as the file holds
        {2000, 10, 0, SIZE},      // beyond the end
        {999, 1, 1, 999},        {0, 0, 0, 0},
    };
    const std::string name = makeFile("recording.kap", Pattern(0, SIZE));
    for (PathEncoding encoding : ENCODINGS) {
        SCOPED_TRACE(NameOf(encoding));
        OpenError error;
        const FileHandle file = files().open(name.c_str(), encoding, &error);
        ASSERT_NE(file, NO_FILE) << "failure " << static_cast<int>(error.failure) << ", code "
                                 << error.systemCode;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.seek != NO_SEEK) files().seek(file, step.seek);
            EXPECT_EQ(read(file, step.bytes), Pattern(step.expectedAt, step.expected));
        }
        files().close(file);
    }
}

// The high part of the offset is not lost: a byte beyond 4 GiB is not the
// one 4 GiB below it. (The file is a hole but for its two marks.)
TEST_P(FileContract, SeeksBeyondFourGiB) {
    constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
    const std::string name = path("sparse.kap");
    backend().writeAt(name, 3, Pattern(3, 8));
    backend().writeAt(name, FOUR_GIB + 3, Pattern(FOUR_GIB + 40, 8));
    const FileHandle file = files().open(name.c_str(), PathEncoding::kNarrow, nullptr);
    ASSERT_NE(file, NO_FILE);
    files().seek(file, FOUR_GIB + 3);
    EXPECT_EQ(read(file, 16), Pattern(FOUR_GIB + 40, 8));
    files().seek(file, 3);
    EXPECT_EQ(read(file, 8), Pattern(3, 8));
    files().seek(file, FOUR_GIB - 2);
    EXPECT_EQ(read(file, 4), std::vector<uint8_t>(4, 0));
    files().close(file);
}

// Two players may open one recording: each handle has its own position.
TEST_P(FileContract, EachHandleHasAPositionOfItsOwn) {
    const std::string name = makeFile("recording.kap", Pattern(0, 64));
    const FileHandle first = files().open(name.c_str(), PathEncoding::kNarrow, nullptr);
    const FileHandle second = files().open(name.c_str(), PathEncoding::kNarrow, nullptr);
    ASSERT_NE(first, NO_FILE);
    ASSERT_NE(second, NO_FILE);
    EXPECT_NE(first, second);
    EXPECT_EQ(read(first, 10), Pattern(0, 10));
    files().seek(second, 40);
    EXPECT_EQ(read(first, 10), Pattern(10, 10));
    EXPECT_EQ(read(second, 10), Pattern(40, 10));
    files().close(first);
    EXPECT_EQ(read(second, 10), Pattern(50, 10));
    files().close(second);
}

TEST_P(FileContract, OpensANameBeyondAsciiGivenInUtf8) {
    const std::string name =
        makeFile("\xC3\xA9t\xC3\xA9 \xE5\xBD\x95\xE5\x83\x8F.kap", Pattern(0, 32));
    OpenError error;
    const FileHandle file = files().open(name.c_str(), PathEncoding::kUtf8, &error);
    ASSERT_NE(file, NO_FILE) << "failure " << static_cast<int>(error.failure) << ", code "
                             << error.systemCode;
    EXPECT_EQ(read(file, 64), Pattern(0, 32));
    files().close(file);
}

// Shared for reading and writing: a recorder may go on writing the file that
// a player reads.
TEST_P(FileContract, AnOpenFileStaysOpenToOthersForReadingAndWriting) {
    const std::string name = makeFile("recording.kap", Pattern(0, 64));
    for (PathEncoding encoding : ENCODINGS) {
        SCOPED_TRACE(NameOf(encoding));
        const FileHandle file = files().open(name.c_str(), encoding, nullptr);
        ASSERT_NE(file, NO_FILE);
        EXPECT_TRUE(backend().othersCanOpen(name, /*forWriting=*/false));
        EXPECT_TRUE(backend().othersCanOpen(name, /*forWriting=*/true));
        files().close(file);
    }
}

// Every way an open fails says why, with the system's code; and fails the
// same without a place to say it.
TEST_P(FileContract, FailedOpenSaysWhy) {
    std::vector<OpenFailureCase> cases = {
        {"Missing", [](const std::string& directory) { return directory + "/none.kap"; },
         PathEncoding::kNarrow, OpenFailure::kNotFound, nullptr},
        {"MissingDirectory", [](const std::string& directory) { return directory + "/none/x.kap"; },
         PathEncoding::kNarrow, OpenFailure::kNotFound, nullptr},
        {"FileInThePlaceOfADirectory",
         [](const std::string& directory) { return directory + "/recording.kap/x.kap"; },
         PathEncoding::kNarrow, OpenFailure::kNotFound, nullptr},
        {"Directory", [](const std::string& directory) { return directory; }, PathEncoding::kNarrow,
         OpenFailure::kIsDirectory, nullptr},
    };
    const size_t common = cases.size();
    for (size_t i = 0; i < common; ++i) {
        OpenFailureCase inUtf8 = cases[i];
        inUtf8.encoding = PathEncoding::kUtf8;
        cases.push_back(inUtf8);
    }
    cases.insert(cases.end(), backend().ownFailures.begin(), backend().ownFailures.end());
    makeFile("recording.kap", Pattern(0, 64));
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + NameOf(c.encoding));
        const std::string name = c.prepare(directory_);
        OpenError error;
        error.failure = OpenFailure::kOther;
        error.systemCode = 0xDEADu;
        const FileHandle file = files().open(name.c_str(), c.encoding, &error);
        EXPECT_EQ(file, NO_FILE);
        EXPECT_EQ(error.failure, c.failure) << "system code " << error.systemCode;
        EXPECT_NE(error.systemCode, 0u);
        EXPECT_NE(error.systemCode, 0xDEADu);
        EXPECT_EQ(files().open(name.c_str(), c.encoding, nullptr), NO_FILE);
        if (c.cleanUp) c.cleanUp();
        if (file != NO_FILE) files().close(file);
    }
}

INSTANTIATE_TEST_SUITE_P(, FileContract, ::testing::ValuesIn(FileBackendsUnderTest()), BackendName);

}  // namespace
}  // namespace kapl::testing
