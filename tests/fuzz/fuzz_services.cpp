/*
 * Prepares the library for fuzz runs and requests snapshots from its players. StartLibrary comes
 * first: it installs the services before KAPL_InitSDK. SnapshotBuffers then owns the memory each
 * request names.
 */
#include "tests/fuzz/fuzz_services.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "api/testing_seam.h"
#include "kaplsdk.h"
#include "platform/null/backends_null.h"
#include "platform/platform.h"

namespace kapl::fuzz {
namespace {

class RunOnlyGuard final : public platform::FaultGuard {
  public:
    bool run(Body body, void* context) override {
        body(context);
        return true;
    }
};

}  // namespace

void SnapshotBuffers::request(int player, uint32_t shortBy) {
    int width = 0;
    int height = 0;
    KAPL_GetBitmapSize(player, &width, &height);
    if (width <= 0 || height <= 0) return;
    const size_t needed = static_cast<size_t>(width) * height * 4;
    // A 1 x 1 picture needs 4 bytes: shortBy 1 leaves 3, and 200 gives 1 instead of wrapping.
    const size_t size = shortBy < needed ? needed - shortBy : 1;
    // Not cleared: most buffers are never written, and clearing megabytes
    // each run would cost more than the run.
    buffers_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
    // Growing the vector moves the owning pointers, not the arrays, so addresses from earlier
    // requests stay valid.
    KAPL_GetBitmapSized(player, buffers_.back().get(), static_cast<int>(size));
}

void StartLibrary() {
    static std::once_flag started;
    std::call_once(started, [] {
        static RunOnlyGuard guard;
        static const platform::DisplayBackend displays[] = {
            {"memory", &platform::OpenMemoryDisplay}};
        // Static, like the guard and table it points to, so the installed pointers outlive this
        // lambda.
        static platform::Platform services = platform::DefaultPlatform();
        services.faultGuard = &guard;
        services.displays = displays;
        InstallServicesForTesting(&services);
        KAPL_InitSDK();
    });
}

}  // namespace kapl::fuzz
