#include "platform/display.h"

namespace kapl::platform {

DeviceResult DisplayDevice::show(DeviceObject primary, DeviceObject clipper, Window window,
                                 const Rect& destination, DeviceObject surface,
                                 const Rect& source) {
    MutexHolder hold(showLock_);
    if (window != clipperWindow_) {
        if (clipper != nullptr) setClipperWindow(clipper, window);
        clipperWindow_ = window;
    }
    return blit(primary, destination, surface, source);
}

void DisplayDevice::pointClipper(DeviceObject clipper, Window window) {
    MutexHolder hold(showLock_);
    if (window == clipperWindow_) return;
    if (clipper != nullptr) setClipperWindow(clipper, window);
    clipperWindow_ = window;
}

void DisplayDevice::forgetClipperWindow() {
    MutexHolder hold(showLock_);
    clipperWindow_ = nullptr;
}

}  // namespace kapl::platform
