// What platform/thread.h promises whatever the backend: start() runs the
// procedure with its argument on a new thread of its own; currentThread() is
// never 0, the same on each call on a thread and different on each thread
// alive at once, whoever started it; CallWhenThreadEnds runs its hook once on
// the ending thread, after its procedure, with the id it was given.
#include "tests/contract/thread_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace kapl::testing {

using platform::ThreadId;
using platform::ThreadService;

namespace {

// For threads to start and end, on a loaded machine.
constexpr auto PATIENCE = std::chrono::seconds(30);

class ThreadContract : public ::testing::TestWithParam<const ThreadBackend*> {
  protected:
    const ThreadBackend& backend() const { return *GetParam(); }
};

// What the started threads saw. In static storage: a started thread is never
// joined and may still be leaving it as the test ends.
struct Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    ThreadService* threads = nullptr;
    std::vector<std::pair<int, ThreadId>> seen;  // the argument each got, and its id
    int unstableIds = 0;
    bool released = false;
    int left = 0;
};

Gathering g_gathering;

void Gather(void* argument) {
    Gathering& g = g_gathering;
    ThreadService* const threads = g.threads;
    const ThreadId first = threads->currentThread();
    threads->yield();
    const ThreadId second = threads->currentThread();
    std::unique_lock lock(g.mutex);
    g.seen.emplace_back(*static_cast<const int*>(argument), first);
    if (first != second) ++g.unstableIds;
    g.changed.notify_all();
    // Alive until every id has been looked at, so that none can be reused.
    g.changed.wait(lock, [&] { return g.released; });
    ++g.left;
    g.changed.notify_all();
}

TEST_P(ThreadContract, StartRunsEachProcedureOnANewThreadWithAnIdOfItsOwn) {
    constexpr int THREADS = 6;
    // Kept as the library keeps its records: valid until the threads have read them.
    static ThreadService::Start starts[THREADS];
    static int arguments[THREADS];
    const auto threads = backend().make();
    Gathering& g = g_gathering;
    {
        std::lock_guard lock(g.mutex);
        g.threads = threads.get();
        g.seen.clear();
        g.unstableIds = 0;
        g.released = false;
        g.left = 0;
    }
    int started = 0;
    for (int i = 0; i < THREADS; ++i) {
        arguments[i] = i;
        starts[i] = {Gather, &arguments[i]};
        if (threads->start(&starts[i])) ++started;
    }
    EXPECT_EQ(started, THREADS);

    std::set<ThreadId> ids;
    bool allCame = false;
    {
        std::unique_lock lock(g.mutex);
        allCame =
            g.changed.wait_for(lock, PATIENCE, [&] { return g.seen.size() == size_t(started); });
        std::vector<int> got;
        for (const auto& [argument, id] : g.seen) {
            got.push_back(argument);
            EXPECT_NE(id, 0u);
            ids.insert(id);
        }
        std::sort(got.begin(), got.end());
        std::vector<int> expected(static_cast<size_t>(started));
        for (int i = 0; i < started; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(got, expected) << "each procedure runs once, with its own argument";
        EXPECT_EQ(g.unstableIds, 0);
    }
    EXPECT_TRUE(allCame);
    EXPECT_EQ(ids.size(), static_cast<size_t>(started)) << "two threads alive at once had one id";

    // Threads that the service did not start: this one and another.
    const ThreadId caller = threads->currentThread();
    EXPECT_NE(caller, 0u);
    EXPECT_EQ(threads->currentThread(), caller);
    ThreadId other = 0;
    std::thread([&] { other = threads->currentThread(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_EQ(ids.count(caller), 0u);
    EXPECT_EQ(ids.count(other), 0u);
    EXPECT_NE(other, caller);

    std::unique_lock lock(g.mutex);
    g.released = true;
    g.changed.notify_all();
    EXPECT_TRUE(g.changed.wait_for(lock, PATIENCE, [&] { return g.left == started; }));
}

INSTANTIATE_TEST_SUITE_P(, ThreadContract, ::testing::ValuesIn(ThreadBackendsUnderTest()),
                         BackendName);

// ---- CallWhenThreadEnds. Its hook is one for the whole process (the
// library's), so each test runs in a process of its own.

struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    ThreadService* threads = nullptr;
    const ThreadBackend* backend = nullptr;
    // Per ending thread: the id the hook got, and the thread it ran on.
    std::vector<std::pair<ThreadId, std::thread::id>> hooks;
    // Per asking thread: the id it gave, and the thread.
    std::vector<std::pair<ThreadId, std::thread::id>> asked;
    // Threads whose procedure had returned (or was about to) when the hook ran.
    std::set<std::thread::id> returned;
    int hooksBeforeTheReturn = 0;
};

Ending g_ending;

void OnThreadEnd(ThreadId thread) {
    std::lock_guard lock(g_ending.mutex);
    g_ending.hooks.emplace_back(thread, std::this_thread::get_id());
    if (g_ending.returned.count(std::this_thread::get_id()) == 0) ++g_ending.hooksBeforeTheReturn;
    g_ending.changed.notify_all();
}

void AskForTheHook(void*) {
    Ending& e = g_ending;
    const ThreadId id = e.threads->currentThread();
    e.backend->callWhenThreadEnds(OnThreadEnd, id);
    e.backend->callWhenThreadEnds(OnThreadEnd, id);  // again: changes nothing
    std::lock_guard lock(e.mutex);
    e.asked.emplace_back(id, std::this_thread::get_id());
    e.returned.insert(std::this_thread::get_id());
}

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// Threads joined (all of their end is over by then) and one that the service
// starts, which nobody joins. Ends the process: 0 when all went well.
void EndThreadsAndCheckTheirHooks(const ThreadBackend& backend) {
    constexpr size_t JOINED = 3;
    const auto threads = backend.make();
    g_ending.threads = threads.get();
    g_ending.backend = &backend;
    for (size_t i = 0; i < JOINED; ++i) std::thread(AskForTheHook, nullptr).join();
    {
        std::lock_guard lock(g_ending.mutex);
        Require(g_ending.hooks.size() == JOINED, "not one hook per joined thread");
    }
    static const ThreadService::Start detached{AskForTheHook, nullptr};
    Require(threads->start(&detached), "the thread did not start");
    std::unique_lock lock(g_ending.mutex);
    Require(
        g_ending.changed.wait_for(lock, PATIENCE, [] { return g_ending.hooks.size() > JOINED; }),
        "no hook for the started thread");
    Require(g_ending.hooksBeforeTheReturn == 0, "a hook ran before its thread was done");
    auto hooks = g_ending.hooks;
    auto asked = g_ending.asked;
    std::sort(hooks.begin(), hooks.end());
    std::sort(asked.begin(), asked.end());
    Require(hooks == asked, "the hooks were not one per thread, with its id, on it");
    std::_Exit(0);
}

class ThreadEndContractDeathTest : public ThreadContract {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ThreadEndContractDeathTest, HookRunsOnceOnTheEndingThreadWithTheIdItWasGiven) {
    EXPECT_EXIT(EndThreadsAndCheckTheirHooks(backend()), ::testing::ExitedWithCode(0), "");
}

std::vector<const ThreadBackend*> BackendsWithThreadEnds() {
    std::vector<const ThreadBackend*> backends;
    for (const ThreadBackend* backend : ThreadBackendsUnderTest())
        if (backend->callWhenThreadEnds != nullptr) backends.push_back(backend);
    return backends;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ThreadEndContractDeathTest);
INSTANTIATE_TEST_SUITE_P(, ThreadEndContractDeathTest,
                         ::testing::ValuesIn(BackendsWithThreadEnds()), BackendName);

}  // namespace
}  // namespace kapl::testing
