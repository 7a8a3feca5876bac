// The services the library takes from its surroundings, in one place.
//
// KAPL_InitSDK picks the set to use: the build's own backends, or a set that
// a test installed through the testing seam. Every part of the core reaches
// the platform through Services() and holds no backend of its own.
#pragma once

#include <span>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/fault_guard.h"
#include "platform/file.h"
#include "platform/notifier.h"
#include "platform/sound.h"
#include "platform/thread.h"

namespace kapl::platform {

struct Platform {
    FileService* files = nullptr;
    ThreadService* threads = nullptr;
    Clock* clock = nullptr;
    Notifier* notifier = nullptr;
    FaultGuard* faultGuard = nullptr;
    // The display and sound backends, in the order they are tried.
    std::span<const DisplayBackend> displays;
    std::span<const SoundBackend> sounds;
};

// The backends this build was made with (Win32 or POSIX).
const Platform& DefaultPlatform();

// Installed by the testing seam; null in the shipped library.
extern const Platform* g_platformOverride;

// Chooses the services for a start of the library: the override when one is
// installed, otherwise the build's own. Called by KAPL_InitSDK.
void SelectServices();

// The services in use. Before the first KAPL_InitSDK, the build's own.
const Platform& Services();

}  // namespace kapl::platform
