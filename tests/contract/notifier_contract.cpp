// What platform/notifier.h promises whatever the backend, as the core relies
// on it: a notice posted on a decoding thread reaches the window it names
// once, with its two words, and no other window; notices posted from
// several threads at once all arrive, each once. A notifier without a window
// system drops them all.
//
// Real window systems are held to generous bounds only.
#include "tests/contract/notifier_contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace kapl::testing {

namespace {

class NotifierContract : public ::testing::TestWithParam<const NotifierBackendUnderTest*> {
  protected:
    void SetUp() override {
        notifier_ = backend().make();
        for (int i = 0; i < 2; ++i) targets_[i] = backend().makeTarget(*notifier_, i);
    }
    void TearDown() override {
        for (const NoticeTarget& target : targets_) backend().destroyTarget(target);
    }

    const NotifierBackendUnderTest& backend() const { return *GetParam(); }

    void post(const NoticeTarget& target, uintptr_t wParam, intptr_t lParam) {
        notifier_->post(target.window, target.message, wParam, lParam);
    }

    // Takes the notices of `target` until `count` have come (real time, up
    // to a generous bound), then once more after a moment, so that a notice
    // delivered twice shows.
    std::vector<ReceivedNotice> collect(const NoticeTarget& target, size_t count) {
        std::vector<ReceivedNotice> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            for (const ReceivedNotice& n : backend().take(*notifier_, target)) got.push_back(n);
            if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const ReceivedNotice& n : backend().take(*notifier_, target)) got.push_back(n);
        return got;
    }

    std::unique_ptr<platform::Notifier> notifier_;
    NoticeTarget targets_[2]{};
};

TEST_P(NotifierContract, ANoticeFromAnotherThreadReachesItsWindowOnceAndNoOther) {
    std::thread([&] { post(targets_[0], 7, 2); }).join();
    const std::vector<ReceivedNotice> got = collect(targets_[0], backend().delivers ? 1 : 0);
    if (!backend().delivers) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 7u);
    EXPECT_EQ(got[0].lParam, 2);
    EXPECT_TRUE(collect(targets_[1], 0).empty());
}

TEST_P(NotifierContract, NoticesFromSeveralThreadsAllArriveEachOnce) {
    constexpr int THREADS = 4;
    constexpr int EACH = 25;
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([this, t] {
            for (int i = 0; i < EACH; ++i)
                post(targets_[t % 2], static_cast<uintptr_t>(t * EACH + i), t);
        });
    }
    for (std::thread& poster : posters) poster.join();
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const size_t expected = backend().delivers ? THREADS / 2 * EACH : 0;
        std::map<uintptr_t, int> seen;
        for (const ReceivedNotice& n : collect(targets_[index], expected)) {
            ++seen[n.wParam];
            EXPECT_EQ(n.lParam % 2, index) << "a notice reached the other window";
        }
        EXPECT_EQ(seen.size(), expected);
        for (const auto& [wParam, times] : seen) EXPECT_EQ(times, 1) << "notice " << wParam;
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(, NotifierContract, ::testing::ValuesIn(NotifierBackendsUnderTest()),
                         BackendName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NotifierContract);

}  // namespace kapl::testing
