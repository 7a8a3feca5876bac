#include "tests/fakes/fake_platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace kapl::testing {

namespace {

platform::ThreadId CurrentThreadId() {
    return static_cast<platform::ThreadId>(::syscall(SYS_gettid));
}

std::string RectText(const platform::Rect& r) {
    std::ostringstream text;
    text << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
    return text.str();
}

}  // namespace

// ---- VirtualClock

void VirtualClock::sleep(uint32_t milliseconds) {
    const uint32_t at = now_.fetch_add(milliseconds);
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back({CurrentThreadId(), milliseconds, at});
        if (action_ && actionSleep_ == milliseconds) action.swap(action_);
    }
    if (action) action();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void VirtualClock::runInNextSleepOf(uint32_t milliseconds, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actionSleep_ = milliseconds;
    action_ = std::move(action);
}

std::vector<VirtualClock::Sleep> VirtualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::vector<uint32_t> VirtualClock::sleepsOf(platform::ThreadId thread) const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> result;
    for (const Sleep& s : sleeps_)
        if (s.thread == thread) result.push_back(s.milliseconds);
    return result;
}

void VirtualClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

// ---- FakeThreads

bool FakeThreads::start(const Start* start) {
    if (refuseStart.load()) return false;
    ++started;
    std::thread([start, hold = beforeRun] {
        if (hold) hold();
        start->procedure(start->argument);
    }).detach();
    return true;
}

void FakeThreads::yield() {
    std::this_thread::yield();
}

platform::ThreadId FakeThreads::currentThread() {
    return CurrentThreadId();
}

// ---- CountingFiles

platform::FileHandle CountingFiles::open(const char* path, platform::PathEncoding encoding,
                                         platform::OpenError* error) {
    lastEncoding.store(encoding);
    if (const platform::OpenFailure refused = refuseOpens.load();
        refused != platform::OpenFailure::kNone) {
        if (error != nullptr) *error = {refused, 0};
        return platform::NO_FILE;
    }
    const platform::FileHandle real = files_.open(path, encoding, error);
    if (real == platform::NO_FILE) return platform::NO_FILE;
    ++opens;
    std::lock_guard lock(mutex_);
    const platform::FileHandle handle = nextHandle_++;
    openFiles_[handle] = real;
    return handle;
}

platform::FileHandle CountingFiles::realFile(platform::FileHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = openFiles_.find(handle);
    if (found != openFiles_.end()) return found->second;
    ++badUses;
    return platform::NO_FILE;
}

uint32_t CountingFiles::read(platform::FileHandle file, void* destination, uint32_t bytes) {
    ++reads;
    const platform::FileHandle real = realFile(file);
    if (failReads.load() || real == platform::NO_FILE) return 0;
    return files_.read(real, destination, bytes);
}

void CountingFiles::seek(platform::FileHandle file, uint64_t offset) {
    const platform::FileHandle real = realFile(file);
    lastSeek.store(offset);
    if (real != platform::NO_FILE) files_.seek(real, offset);
}

void CountingFiles::close(platform::FileHandle file) {
    ++closes;
    platform::FileHandle real = platform::NO_FILE;
    {
        std::lock_guard lock(mutex_);
        const auto found = openFiles_.find(file);
        if (found == openFiles_.end()) {
            ++badCloses;
            return;
        }
        real = found->second;
        openFiles_.erase(found);
    }
    files_.close(real);
    if (onClose) onClose();
}

// ---- RecordingNotifier

void RecordingNotifier::post(platform::Window window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) {
    {
        std::lock_guard lock(mutex_);
        notices_.push_back({window, message, wParam, lParam});
    }
    changed_.notify_all();
}

std::vector<Notice> RecordingNotifier::notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

bool RecordingNotifier::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
}

// ---- FakeDisplay

struct FakeDisplay::Object {
    std::string name;
    platform::SurfaceFormat format{};
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t chromaPitch = 0;  // planar surfaces
    std::vector<uint8_t> memory;
};

FakeDisplay::FakeDisplay() = default;
FakeDisplay::~FakeDisplay() = default;

platform::DeviceObject FakeDisplay::make(const std::string& kind, platform::SurfaceFormat format,
                                         int32_t width, int32_t height) {
    auto object = std::make_unique<Object>();
    object->name = kind + "#" + std::to_string(++counters_[kind]);
    object->format = format;
    object->width = width;
    object->height = height;
    if (kind == "surface" && format == platform::SurfaceFormat::kIyuv) {
        object->pitch = width + 64;  // rows padded, as on real devices
        object->chromaPitch = (width + 1) / 2 + 32;
        object->memory.assign(static_cast<size_t>(object->pitch) * height +
                                  2 * static_cast<size_t>(object->chromaPitch) * ((height + 1) / 2),
                              0xCD);
    } else if (kind == "surface") {
        const int32_t bytesPerPixel = format == platform::SurfaceFormat::kRgb32 ? 4 : 2;
        object->pitch = width * bytesPerPixel + 64;  // rows padded, as on real devices
        object->memory.assign(static_cast<size_t>(object->pitch) * height, 0xCD);
    }
    platform::DeviceObject handle = object.get();
    objects_[handle] = std::move(object);
    return handle;
}

void FakeDisplay::log(const std::string& call) {
    calls_.push_back(call);
}

std::string FakeDisplay::nameOf(platform::DeviceObject object) const {
    auto it = objects_.find(object);
    return it == objects_.end() ? "unknown" : it->second->name;
}

platform::DeviceResult FakeDisplay::createDirectDraw(platform::DeviceObject* ddraw) {
    std::lock_guard lock(mutex_);
    log("createDirectDraw");
    if (failCreateDirectDraw) {
        *ddraw = nullptr;
        return platform::DEVICE_FAILED;
    }
    *ddraw = make("ddraw");
    return platform::DEVICE_OK;
}

platform::DeviceResult FakeDisplay::setCooperativeLevelNormal(platform::DeviceObject ddraw) {
    std::lock_guard lock(mutex_);
    log("setCooperativeLevel " + nameOf(ddraw));
    return failCooperativeLevel ? platform::DEVICE_FAILED : platform::DEVICE_OK;
}

platform::DeviceResult FakeDisplay::createPrimarySurface(platform::DeviceObject ddraw,
                                                         platform::DeviceObject* primary) {
    std::lock_guard lock(mutex_);
    log("createPrimarySurface " + nameOf(ddraw));
    if (failPrimary) {
        *primary = nullptr;
        return platform::DEVICE_FAILED;
    }
    *primary = make("primary");
    return platform::DEVICE_OK;
}

platform::DeviceResult FakeDisplay::createClipper(platform::DeviceObject ddraw,
                                                  platform::DeviceObject* clipper) {
    std::lock_guard lock(mutex_);
    log("createClipper " + nameOf(ddraw));
    if (failClipper) {
        *clipper = nullptr;
        return platform::DEVICE_FAILED;
    }
    *clipper = make("clipper");
    return platform::DEVICE_OK;
}

void FakeDisplay::attachClipper(platform::DeviceObject primary, platform::DeviceObject clipper) {
    std::lock_guard lock(mutex_);
    log("attachClipper " + nameOf(primary) + " " + nameOf(clipper));
}

void FakeDisplay::setClipperWindow(platform::DeviceObject clipper, platform::Window window) {
    std::lock_guard lock(mutex_);
    std::ostringstream text;
    text << "setClipperWindow " << nameOf(clipper) << " " << window;
    log(text.str());
    clipperWindow_ = window;
}

void FakeDisplay::prepareSurfaceDesc(platform::SurfaceDescStorage* desc) {
    std::memset(desc, 0, sizeof *desc);
}

platform::DeviceResult FakeDisplay::createOffscreenSurface(platform::DeviceObject ddraw,
                                                           platform::SurfaceFormat format,
                                                           int32_t width, int32_t height,
                                                           platform::DeviceObject* surface) {
    std::lock_guard lock(mutex_);
    const bool yuy2 = format == platform::SurfaceFormat::kYuy2;
    const bool iyuv = format == platform::SurfaceFormat::kIyuv;
    log(std::string("createOffscreenSurface ") +
        (yuy2   ? "YUY2 "
         : iyuv ? "IYUV "
                : "RGB32 ") +
        std::to_string(width) + "x" + std::to_string(height) + " " + nameOf(ddraw));
    *surface = nullptr;
    if ((yuy2 && refuseYuy2) || (iyuv && (refuseIyuv || !planar)) ||
        (!yuy2 && !iyuv && refuseRgb32) || width <= 0 || height <= 0)
        return platform::DEVICE_FAILED;
    *surface = make("surface", format, width, height);
    return platform::DEVICE_OK;
}

platform::DeviceResult FakeDisplay::lock(platform::DeviceObject surface,
                                         platform::SurfaceDescStorage*,
                                         platform::LockedSurface* locked) {
    std::lock_guard lock(mutex_);
    log("lock " + nameOf(surface));
    auto it = objects_.find(surface);
    if (it == objects_.end()) return platform::DEVICE_FAILED;
    if (lostLocks > 0) {
        --lostLocks;
        return platform::SURFACE_LOST;
    }
    if (busyLocks) return platform::STILL_DRAWING;
    locked->bits = it->second->memory.data();
    locked->pitch = it->second->pitch;
    if (it->second->format == platform::SurfaceFormat::kIyuv) {
        const Object& o = *it->second;
        locked->u = it->second->memory.data() + static_cast<size_t>(o.pitch) * o.height;
        locked->v = locked->u + static_cast<size_t>(o.chromaPitch) * ((o.height + 1) / 2);
        locked->chromaPitch = o.chromaPitch;
    }
    return platform::DEVICE_OK;
}

void FakeDisplay::unlock(platform::DeviceObject surface) {
    std::lock_guard lock(mutex_);
    log("unlock " + nameOf(surface));
}

platform::DeviceResult FakeDisplay::blit(platform::DeviceObject primary,
                                         const platform::Rect& destination,
                                         platform::DeviceObject surface,
                                         const platform::Rect& source) {
    if (faultInBlit) RaiseAccessViolation();
    std::lock_guard lock(mutex_);
    blits_.push_back({nameOf(surface), clipperWindow_});
    log("blit " + nameOf(primary) + " " + RectText(destination) + " " + nameOf(surface) + " " +
        RectText(source));
    return blitResult.load();
}

void FakeDisplay::restore(platform::DeviceObject surface) {
    std::lock_guard lock(mutex_);
    log("restore " + nameOf(surface));
}

void FakeDisplay::release(platform::DeviceObject object) {
    std::lock_guard lock(mutex_);
    log("release " + nameOf(object));
    objects_.erase(object);
}

std::vector<std::string> FakeDisplay::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDisplay::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<FakeDisplay::Blit> FakeDisplay::blits() const {
    std::lock_guard lock(mutex_);
    return blits_;
}

FakeDisplay::SurfaceView FakeDisplay::surface(platform::DeviceObject object) const {
    std::lock_guard lock(mutex_);
    SurfaceView view;
    auto it = objects_.find(object);
    if (it == objects_.end()) return view;
    view.format = it->second->format;
    view.width = it->second->width;
    view.height = it->second->height;
    view.pitch = it->second->pitch;
    view.chromaPitch = it->second->chromaPitch;
    view.memory = it->second->memory;
    return view;
}

int FakeDisplay::liveObjects() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(objects_.size());
}

// ---- FakeSound

FakeSound::~FakeSound() = default;

void FakeSound::log(const std::string& call) {
    calls_.push_back(call);
}

std::string FakeSound::name(platform::DeviceObject object) const {
    auto it = objects_.find(object);
    return it == objects_.end() ? "unknown" : it->second.first;
}

platform::DeviceObject FakeSound::createDirectSound() {
    std::lock_guard lock(mutex_);
    log("createDirectSound");
    if (failCreate) return nullptr;
    auto memory = std::make_unique<uint8_t[]>(1);
    platform::DeviceObject handle = memory.get();
    objects_[handle] = {"dsound", std::move(memory)};
    return handle;
}

void FakeSound::setCooperativeLevelPriority(platform::DeviceObject dsound,
                                            platform::Window window) {
    std::lock_guard lock(mutex_);
    std::ostringstream text;
    text << "setCooperativeLevel " << name(dsound) << " " << window;
    log(text.str());
}

platform::DeviceResult FakeSound::createRingBuffer(platform::DeviceObject dsound,
                                                   platform::DeviceObject* buffer) {
    std::lock_guard lock(mutex_);
    log("createRingBuffer " + name(dsound));
    *buffer = nullptr;
    if (failRing) return platform::DEVICE_FAILED;
    auto memory = std::make_unique<uint8_t[]>(32000);
    std::memset(memory.get(), 0, 32000);
    platform::DeviceObject handle = memory.get();
    objects_[handle] = {"ring#" + std::to_string(++rings_), std::move(memory)};
    *buffer = handle;
    return platform::DEVICE_OK;
}

platform::DeviceResult FakeSound::lock(platform::DeviceObject buffer, uint32_t offset,
                                       uint32_t bytes, uint8_t** data, uint32_t* length) {
    std::lock_guard lock(mutex_);
    log("lock " + name(buffer) + " " + std::to_string(offset) + " " + std::to_string(bytes));
    auto it = objects_.find(buffer);
    if (it == objects_.end() || offset + bytes > 32000) return platform::DEVICE_FAILED;
    if (lostLocks > 0) {
        --lostLocks;
        return platform::BUFFER_LOST;
    }
    if (failLocks) return platform::DEVICE_FAILED;
    *data = it->second.second.get() + offset;
    *length = bytes;
    return platform::DEVICE_OK;
}

void FakeSound::unlock(platform::DeviceObject buffer, uint8_t*, uint32_t length) {
    {
        std::lock_guard lock(mutex_);
        log("unlock " + name(buffer) + " " + std::to_string(length));
    }
    if (onUnlock) onUnlock();
}

void FakeSound::restore(platform::DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    log("restore " + name(buffer));
}

void FakeSound::setPlayPosition(platform::DeviceObject buffer, uint32_t offset) {
    std::lock_guard lock(mutex_);
    log("setPlayPosition " + name(buffer) + " " + std::to_string(offset));
}

void FakeSound::playLooping(platform::DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    log("play " + name(buffer));
}

void FakeSound::stop(platform::DeviceObject buffer) {
    std::lock_guard lock(mutex_);
    log("stop " + name(buffer));
}

void FakeSound::release(platform::DeviceObject object) {
    std::lock_guard lock(mutex_);
    log("release " + name(object));
    objects_.erase(object);
}

std::vector<std::string> FakeSound::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeSound::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<uint8_t> FakeSound::ringBytes(platform::DeviceObject buffer) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(buffer);
    if (it == objects_.end()) return {};
    return std::vector<uint8_t>(it->second.second.get(), it->second.second.get() + 32000);
}

int FakeSound::liveObjects() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(objects_.size());
}

// ---- FakeDecoder

namespace {
FakeDecoder* g_activeDecoder = nullptr;
}

struct FakeDecoder::Context {
    DecoderContext shared{};
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> y, u, v;
};

FakeDecoder::FakeDecoder(platform::Clock* clock, platform::ThreadService* threads)
    : clock_(clock), threads_(threads) {
    g_activeDecoder = this;
}

FakeDecoder::~FakeDecoder() {
    if (g_activeDecoder == this) g_activeDecoder = nullptr;
}

const DecoderLibrary& FakeDecoder::library() const {
    static const DecoderLibrary library{&InitSdk, &ReleaseSdk, &Open, &DecodeOneFrame, &Close};
    return library;
}

std::vector<FakeDecoder::Decode> FakeDecoder::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

std::pair<int32_t, int32_t> FakeDecoder::lastOpenSize() const {
    std::lock_guard lock(mutex_);
    return {lastWidth_, lastHeight_};
}

int FakeDecoder::InitSdk() {
    ++g_activeDecoder->inits_;
    return 0;
}

int FakeDecoder::ReleaseSdk() {
    ++g_activeDecoder->releases_;
    return g_activeDecoder->releaseResult.load();
}

DecoderContext* FakeDecoder::Open(DecoderOpenParams* params) {
    FakeDecoder& self = *g_activeDecoder;
    {
        std::lock_guard lock(self.mutex_);
        self.lastWidth_ = params->width;
        self.lastHeight_ = params->height;
    }
    if (self.onOpen) self.onOpen();
    if (self.refuseOpen) return nullptr;
    auto* context = new Context;
    context->width = params->width;
    context->height = params->height;
    const int32_t chromaWidth = (params->width + 1) / 2;
    const int32_t chromaHeight = (params->height + 1) / 2;
    context->input.assign(self.inputCapacity.load(), 0);
    context->y.assign(static_cast<size_t>(params->width) * params->height, 0);
    context->u.assign(static_cast<size_t>(chromaWidth) * chromaHeight, 0);
    context->v.assign(context->u.size(), 0);
    DecoderContext& shared = context->shared;
    shared.lumaPitch = params->width;
    shared.chromaPitch = chromaWidth;
    shared.inputCapacity = self.inputCapacity.load();
    shared.inputBuffer = context->input.data();
    shared.planeY = context->y.data();
    shared.planeU = context->u.data();
    shared.planeV = context->v.data();
    ++self.opens_;
    return &context->shared;
}

int FakeDecoder::DecodeOneFrame(DecoderContext* shared) {
    FakeDecoder& self = *g_activeDecoder;
    auto* context = reinterpret_cast<Context*>(shared);
    const uint8_t first = shared->inputLength > 0 ? shared->inputBuffer[0] : 0;
    const Decode decode{shared->frameType, shared->inputLength, first,
                        self.clock_ ? self.clock_->tickCount() : 0,
                        self.threads_ ? self.threads_->currentThread() : 0};
    {
        std::lock_guard lock(self.mutex_);
        self.decodes_.push_back(decode);
    }
    if (self.onDecode) self.onDecode(decode);
    if (first == FAULT_BYTE) {
        RaiseAccessViolation();
    }
    if (first == FAIL_BYTE) return 1;
    if (first == BAD_PLANES_BYTE) {
        auto* unmapped = reinterpret_cast<unsigned char*>(uintptr_t{64});
        shared->planeY = shared->planeU = shared->planeV = unmapped;
        return 0;
    }
    shared->planeY = context->y.data();
    shared->planeU = context->u.data();
    shared->planeV = context->v.data();
    std::memset(context->y.data(), first, context->y.size());
    std::memset(context->u.data(), first, context->u.size());
    std::memset(context->v.data(), first, context->v.size());
    return 0;
}

int FakeDecoder::Close(DecoderContext* shared) {
    if (shared == nullptr) return 0;
    ++g_activeDecoder->closes_;
    delete reinterpret_cast<Context*>(shared);
    return 0;
}

// ---- FakePlatform

platform::Platform FakePlatform::services() const {
    auto* self = const_cast<FakePlatform*>(this);
    return platform::Platform{&self->files,      &self->threads, &self->clock, &self->notifier,
                              &self->faultGuard, &self->display, &self->sound};
}

const DecoderLibrary* FakePlatform::decoderLibrary(bool realDecoder) const {
    return realDecoder ? &KadcLibrary() : &decoder.library();
}

}  // namespace kapl::testing
