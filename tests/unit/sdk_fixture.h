// A started library on fake services, for tests of the exports.
#pragma once

#include <gtest/gtest.h>

#include "api/testing_seam.h"
#include "kaplsdk.h"
#include "tests/fakes/fake_platform.h"

namespace kapl::testing {

// Gives each test a freshly initialised library on fake services. SetUp installs them before
// KAPL_InitSDK runs, and TearDown releases the library before it uninstalls them, while the
// members that hold them still exist.
class SdkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_ = fake_.services();
        InstallServicesForTesting(&services_, fake_.decoderLibrary(useRealDecoder()));
        initResult_ = KAPL_InitSDK();
    }
    void TearDown() override {
        KAPL_ReleaseSDK();
        InstallServicesForTesting(nullptr);
    }
    virtual bool useRealDecoder() const { return false; }

    FakePlatform fake_;
    platform::Platform services_;
    // Stays -1 until SetUp stores what KAPL_InitSDK returned.
    int initResult_ = -1;
};

}  // namespace kapl::testing
