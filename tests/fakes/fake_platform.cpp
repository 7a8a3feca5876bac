#include "tests/fakes/fake_platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace kapl::testing {

namespace {

// The kernel's id, which no two living threads share, though it can be reused once a thread has
// ended. The clock and FakeThreads both use it, so an id from currentThread() can be passed to
// sleepsOf().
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
    // fetch_add returns the time before the sleep: sleeping 10 at time 100 records 100 and leaves
    // the clock at 110. Being one atomic step, two threads sleeping at once both have their time
    // added.
    const uint32_t at = now_.fetch_add(milliseconds);
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back({CurrentThreadId(), milliseconds, at});
        // The swap leaves action_ empty, so the action runs for one matching sleep and not for
        // later ones of the same length.
        if (action_ && actionSleep_ == milliseconds) action.swap(action_);
    }
    // Run with the mutex released, so that the action can read the sleeps or set the next action
    // without deadlock.
    if (action) action();
    // A short real pause lets other threads run; a loop that polls by sleeping would otherwise
    // spin without a break.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Holds a single action: a second call made before the first action has run replaces it. The
// length must match exactly; sleeps of other lengths leave the action waiting.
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

// Forgets the records alone; the time reached and a waiting action stay as they are.
void VirtualClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

// ---- FakeThreads

bool FakeThreads::start(const Start* start) {
    // A refused start returns before the count, so it does not show in started.
    if (refuseStart.load()) return false;
    ++started;
    // beforeRun is copied here, on the starting thread, so changing it later does not affect this
    // thread. The start record is captured as a pointer and read after the hold, so it must stay
    // valid until then. Being detached, the thread cannot be joined: what it uses has to outlive
    // it by other means.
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
    // Noted before any refusal, so a failed open also shows which encoding was asked for.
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
    // Callers get a number of the fake's own instead of the real handle. Numbers are not reused as
    // files close, so a stale handle is caught as a bad use even if the real files give the same
    // handle out again.
    const platform::FileHandle handle = nextHandle_++;
    openFiles_[handle] = real;
    return handle;
}

// Translates a caller's handle, counting an unknown or closed one in badUses. It takes mutex_
// itself, so it must be called without it.
platform::FileHandle CountingFiles::realFile(platform::FileHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = openFiles_.find(handle);
    if (found != openFiles_.end()) return found->second;
    ++badUses;
    return platform::NO_FILE;
}

uint32_t CountingFiles::read(platform::FileHandle file, void* destination, uint32_t bytes) {
    ++reads;
    // Looked up before failReads is tested, so a bad handle is counted even while reads are made
    // to fail.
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
        // Erased before the real close and under the same lock as the lookup: of two threads
        // closing one handle, one finds it and the other counts in badCloses.
        openFiles_.erase(found);
    }
    files_.close(real);
    // Reached for a handle that was open, after the real file has been closed; a bad close has
    // returned by now.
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

// Counts the notices held in total, not those arriving from now on: with 2 present, a count of 2
// returns at once and 3 waits for one more. False means that the timeout passed first.
bool RecordingNotifier::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
}

// ---- FakeDisplay

namespace {
std::string WindowText(platform::Window window) {
    std::ostringstream text;
    text << window;
    return text.str();
}
}  // namespace

class FakeDisplay::Surface final : public platform::DisplaySurface {
  public:
    Surface(FakeDisplay& display, std::string name, platform::SurfaceFormat format, int32_t width,
            int32_t height)
        : display_(display),
          name_(std::move(name)),
          format_(format),
          width_(width),
          height_(height) {
        // Planar layout: Y rows, then U, then V, chroma halved and rounded up. For 5x3 the pitches
        // are 69 and 35 with 2 chroma rows, so U starts at 207, V at 277, and the whole is 347
        // bytes. The 0xCD fill lets a test tell bytes that were not written from zeros.
        if (format == platform::SurfaceFormat::kIyuv) {
            pitch_ = width + 64;  // rows padded, as on real devices
            chromaPitch_ = (width + 1) / 2 + 32;
            memory_.assign(static_cast<size_t>(pitch_) * height +
                               2 * static_cast<size_t>(chromaPitch_) * ((height + 1) / 2),
                           0xCD);
            return;
        }
        // A row 320 wide takes 640 + 64 = 704 bytes at 2 bytes a pixel and 1344 at 4, so code that
        // takes the width for the pitch lands in the wrong place.
        const int32_t bytesPerPixel = format == platform::SurfaceFormat::kRgb32 ? 4 : 2;
        pitch_ = width * bytesPerPixel + 64;  // rows padded, as on real devices
        memory_.assign(static_cast<size_t>(pitch_) * height, 0xCD);
    }

    platform::SurfaceFormat format() const override { return format_; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    platform::MemoryKind memoryKind() override { return display_.memoryKind.load(); }
    // Logged before the outcome is chosen, so failed attempts show too. A failure leaves the
    // caller's structure untouched, and the chroma fields are filled for planar surfaces alone.
    platform::DeviceResult lock(platform::LockedSurface* locked) override {
        std::lock_guard lock(display_.mutex_);
        display_.log("lock " + name_);
        // Losses are counted down, one per attempt, and come before the busy switch, which lasts
        // until it is cleared. With lostLocks at 2, two locks fail and the third goes through.
        if (display_.lostLocks > 0) {
            --display_.lostLocks;
            return platform::SURFACE_LOST;
        }
        if (display_.busyLocks) return platform::STILL_DRAWING;
        locked->bits = memory_.data();
        locked->pitch = pitch_;
        if (format_ == platform::SurfaceFormat::kIyuv) {
            locked->u = memory_.data() + static_cast<size_t>(pitch_) * height_;
            locked->v = locked->u + static_cast<size_t>(chromaPitch_) * ((height_ + 1) / 2);
            locked->chromaPitch = chromaPitch_;
        }
        return platform::DEVICE_OK;
    }
    void unlock() override {
        std::lock_guard lock(display_.mutex_);
        display_.log("unlock " + name_);
    }
    // Leaves the memory and lostLocks alone: a test sees from the log that restore was called, and
    // the count decides when locking works again.
    void restore() override {
        std::lock_guard lock(display_.mutex_);
        display_.log("restore " + name_);
    }
    void release() override {
        // Kept in a local because the erase below destroys this object, and display_ with it,
        // while the lock is still held. The caller's pointer is dead afterwards.
        FakeDisplay& display = display_;
        std::lock_guard lock(display.mutex_);
        display.log("release " + name_);
        display.surfaces_.erase(this);  // destroys this surface
    }

    const std::string& name() const { return name_; }
    // Copies the pixels, so the view stays valid after the surface is released. Takes no lock: the
    // caller holds the display's mutex.
    SurfaceView view() const { return {format_, width_, height_, pitch_, chromaPitch_, memory_}; }

  private:
    FakeDisplay& display_;
    const std::string name_;
    const platform::SurfaceFormat format_;
    const int32_t width_;
    const int32_t height_;
    int32_t pitch_ = 0;
    int32_t chromaPitch_ = 0;  // planar surfaces
    std::vector<uint8_t> memory_;
};

// Defined here, where Surface is complete, since destroying the display destroys the surfaces it
// still owns.
FakeDisplay::FakeDisplay() = default;
FakeDisplay::~FakeDisplay() = default;

// The caller holds mutex_; taking it here would deadlock. The same goes for nameOf().
void FakeDisplay::log(const std::string& call) {
    calls_.push_back(call);
}

// Looks the address up without dereferencing it, so a surface already released gives "unknown"
// instead of a read of freed memory.
std::string FakeDisplay::nameOf(const platform::DisplaySurface* surface) const {
    auto it = surfaces_.find(surface);
    return it == surfaces_.end() ? "unknown" : it->second->name();
}

// self must be the address of the FakeDisplay itself, as it arrives untyped. A second open before
// close() is refused, yet logged. The device returned is the fake, so the caller does not own it.
platform::DisplayDevice* FakeDisplay::Open(void* self) {
    auto& display = *static_cast<FakeDisplay*>(self);
    {
        std::lock_guard lock(display.mutex_);
        display.log("open");
        if (display.failOpen || display.open_) return nullptr;
        display.open_ = true;
        ++display.deviceCount_;
        // Sampled at each open: changing noWindowTarget while the device is open has no effect
        // until the next one.
        display.hasTarget_ = !display.noWindowTarget;
    }
    // A new target, as a new clipper: its lock is taken before the fake's
    // own, as in show().
    display.target_.forget();
    return &display;
}

platform::DisplaySurface* FakeDisplay::createSurface(platform::SurfaceFormat format, int32_t width,
                                                     int32_t height) {
    std::lock_guard lock(mutex_);
    const bool yuy2 = format == platform::SurfaceFormat::kYuy2;
    const bool iyuv = format == platform::SurfaceFormat::kIyuv;
    log(std::string("createSurface ") +
        (yuy2   ? "YUY2 "
         : iyuv ? "IYUV "
                : "RGB32 ") +
        std::to_string(width) + "x" + std::to_string(height));
    // Refused after logging, so tests can follow the order in which formats were tried. IYUV needs
    // planar set as well as refuseIyuv clear.
    if ((yuy2 && refuseYuy2) || (iyuv && (refuseIyuv || !planar)) ||
        (!yuy2 && !iyuv && refuseRgb32) || width <= 0 || height <= 0)
        return nullptr;
    // The number goes up for surfaces really made, and close() does not reset it, so a name stays
    // unique across devices.
    auto made = std::make_unique<Surface>(*this, "surface#" + std::to_string(++surfaceCount_),
                                          format, width, height);
    Surface* surface = made.get();
    surfaces_[surface] = std::move(made);
    return surface;
}

// Called back by target_ and takes mutex_ itself, so the calls into target_ are made without it.
void FakeDisplay::moveTarget(platform::Window window) {
    std::lock_guard lock(mutex_);
    if (!hasTarget_) return;
    log("moveTarget " + WindowText(window));
    targetWindow_ = window;
}

platform::DeviceResult FakeDisplay::show(platform::DisplaySurface& surface,
                                         const platform::Rect& source, platform::Window window,
                                         const platform::Rect& destination) {
    return target_.show(
        window, [this](platform::Window to) { moveTarget(to); },
        [&] {
            // Raised before mutex_ is taken: a fault that left this function without unwinding
            // would keep it locked.
            if (faultInShow) RaiseAccessViolation();
            std::lock_guard lock(mutex_);
            // Records the window the target is at, while the log line below has the window asked
            // for; a difference shows a picture sent to the wrong place. Both are written even
            // when showResult is a failure.
            shows_.push_back({nameOf(&surface), targetWindow_});
            log("show " + nameOf(&surface) + " " + RectText(source) + " " + WindowText(window) +
                " " + RectText(destination));
            return showResult.load();
        });
}

void FakeDisplay::useWindow(platform::Window window) {
    target_.point(window, [this](platform::Window to) { moveTarget(to); });
}

void FakeDisplay::restoreScreen() {
    std::lock_guard lock(mutex_);
    log("restoreScreen");
}

void FakeDisplay::close() {
    std::lock_guard lock(mutex_);
    // Surfaces outliving their device would be a fault of the core's.
    log("close device#" + std::to_string(deviceCount_) +
        (surfaces_.empty() ? "" : " with " + std::to_string(surfaces_.size()) + " surfaces"));
    open_ = false;
    targetWindow_ = nullptr;
}

std::vector<std::string> FakeDisplay::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDisplay::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<FakeDisplay::Shown> FakeDisplay::shows() const {
    std::lock_guard lock(mutex_);
    return shows_;
}

FakeDisplay::SurfaceView FakeDisplay::surface(const platform::DisplaySurface* surface) const {
    std::lock_guard lock(mutex_);
    auto it = surfaces_.find(surface);
    if (it == surfaces_.end()) return {};
    return it->second->view();
}

// An open device counts as one: with two surfaces the result is 3, and 0 means that everything was
// given back.
int FakeDisplay::liveObjects() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(surfaces_.size()) + (open_ ? 1 : 0);
}

// ---- FakeSound

class FakeSound::Ring final : public platform::SoundRing {
  public:
    Ring(FakeSound& sound, std::string name) : sound_(sound), name_(std::move(name)) {}

    platform::DeviceResult write(uint32_t offset, const uint8_t* data, uint32_t bytes) override {
        platform::DeviceResult result = platform::DEVICE_OK;
        {
            std::lock_guard lock(sound_.mutex_);
            sound_.log("write " + name_ + " " + std::to_string(offset) + " " +
                       std::to_string(bytes));
            // A write has to fit without wrapping: 1000 bytes at 31000 end at 32000 and pass, at
            // 31001 they fail. Tested first, so such a write does not use up one of lostWrites.
            if (offset + bytes > 32000) {
                result = platform::DEVICE_FAILED;
            } else if (sound_.lostWrites > 0) {
                --sound_.lostWrites;
                result = platform::BUFFER_LOST;
            } else if (sound_.failWrites) {
                result = platform::DEVICE_FAILED;
            } else {
                std::memcpy(bytes_ + offset, data, bytes);
            }
        }
        // Called for failed writes too, and after the lock's scope so that the hook can look at
        // the log or the ring's bytes.
        if (sound_.onWrite) sound_.onWrite();
        return result;
    }
    void restore() override { log("restore " + name_); }
    void setPlayPosition(uint32_t offset) override {
        std::lock_guard lock(sound_.mutex_);
        sound_.log("setPlayPosition " + name_ + " " + std::to_string(offset));
        // The position changes here and not by playing, so a test decides where the ring stands.
        position_ = offset;
    }
    uint32_t playPosition() override {
        std::lock_guard lock(sound_.mutex_);
        return position_;
    }
    void playLooping() override { log("play " + name_); }
    void stop() override { log("stop " + name_); }
    void release() override {
        // As with a surface, the erase destroys this ring and its sound_, so the rest goes through
        // a local.
        FakeSound& sound = sound_;
        std::lock_guard lock(sound.mutex_);
        sound.log("release " + name_);
        sound.rings_.erase(this);  // destroys this ring
    }

    // A copy, made without locking: ringBytes() calls it with the sound's mutex held.
    std::vector<uint8_t> bytes() const { return {bytes_, bytes_ + sizeof bytes_}; }

  private:
    // Takes the lock, unlike FakeSound::log(). Methods that already hold the mutex call
    // sound_.log() directly, as this one would deadlock.
    void log(const std::string& call) {
        std::lock_guard lock(sound_.mutex_);
        sound_.log(call);
    }

    FakeSound& sound_;
    const std::string name_;
    uint8_t bytes_[32000] = {};
    uint32_t position_ = 0;  // under the sound's mutex
};

FakeSound::FakeSound() = default;
FakeSound::~FakeSound() = default;

void FakeSound::log(const std::string& call) {
    calls_.push_back(call);
}

// Like the display's: self is the FakeSound, and an open while already open is logged and refused.
platform::SoundDevice* FakeSound::Open(void* self) {
    auto& sound = *static_cast<FakeSound*>(self);
    std::lock_guard lock(sound.mutex_);
    sound.log("open");
    if (sound.failOpen || sound.open_) return nullptr;
    sound.open_ = true;
    return &sound;
}

platform::SoundRing* FakeSound::createRing(platform::Window window) {
    std::lock_guard lock(mutex_);
    log("createRing " + WindowText(window));
    if (failRing) return nullptr;
    auto made = std::make_unique<Ring>(*this, "ring#" + std::to_string(++ringCount_));
    Ring* ring = made.get();
    rings_[ring] = std::move(made);
    return ring;
}

void FakeSound::close() {
    std::lock_guard lock(mutex_);
    // Rings outliving their device would be a fault of the core's.
    log(rings_.empty() ? "close" : "close with " + std::to_string(rings_.size()) + " rings");
    open_ = false;
}

std::vector<std::string> FakeSound::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeSound::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Gives an empty vector for a released or unknown ring, which differs from the 32000 zeros of a
// ring not yet written.
std::vector<uint8_t> FakeSound::ringBytes(const platform::SoundRing* ring) const {
    std::lock_guard lock(mutex_);
    auto it = rings_.find(ring);
    if (it == rings_.end()) return {};
    return it->second->bytes();
}

int FakeSound::liveObjects() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rings_.size()) + (open_ ? 1 : 0);
}

// ---- FakeDecoder

namespace {
// The library's functions carry no instance argument, so they reach the fake through this pointer.
// One has to exist whenever they are called, and the newest one gets the calls.
FakeDecoder* g_activeDecoder = nullptr;
}

struct FakeDecoder::Context {
    // Has to stay the first member: the library's callers hold its address, and DecodeOneFrame()
    // and Close() cast that back to the Context.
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
    // An older fake that goes away after a newer one was made must not clear the newer one's
    // pointer.
    if (g_activeDecoder == this) g_activeDecoder = nullptr;
}

const DecoderLibrary& FakeDecoder::library() const {
    // One table serves every fake, so calls go to the active decoder, whichever one library() was
    // asked on.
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
        // Noted before the hook and the refusal, so lastOpenSize() covers refused opens, while
        // opens_ counts those that succeeded.
        std::lock_guard lock(self.mutex_);
        self.lastWidth_ = params->width;
        self.lastHeight_ = params->height;
    }
    if (self.onOpen) self.onOpen();
    if (self.refuseOpen) return nullptr;
    auto* context = new Context;
    context->width = params->width;
    context->height = params->height;
    // Rounded up so that odd sizes keep their last column and row: 5x3 gives chroma planes of 3x2.
    const int32_t chromaWidth = (params->width + 1) / 2;
    const int32_t chromaHeight = (params->height + 1) / 2;
    context->input.assign(self.inputCapacity.load(), 0);
    context->y.assign(static_cast<size_t>(params->width) * params->height, 0);
    context->u.assign(static_cast<size_t>(chromaWidth) * chromaHeight, 0);
    context->v.assign(context->u.size(), 0);
    DecoderContext& shared = context->shared;
    // Decoded planes are packed without padding, unlike the fake surfaces, so a copy between them
    // has to use both pitches.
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

// The first input byte is the script: three special values fault, fail or return bad planes, and
// another value becomes the colour of the whole picture. Empty input counts as 0.
int FakeDecoder::DecodeOneFrame(DecoderContext* shared) {
    FakeDecoder& self = *g_activeDecoder;
    auto* context = reinterpret_cast<Context*>(shared);
    const uint8_t first = shared->inputLength > 0 ? shared->inputBuffer[0] : 0;
    const Decode decode{shared->frameType, shared->inputLength, first,
                        self.clock_ ? self.clock_->tickCount() : 0,
                        self.threads_ ? self.threads_->currentThread() : 0};
    {
        std::lock_guard lock(self.mutex_);
        // Recorded before the outcome is acted on, so a decode that faults or fails is listed as
        // well.
        self.decodes_.push_back(decode);
    }
    if (self.onDecode) self.onDecode(decode);
    if (first == FAULT_BYTE) {
        RaiseAccessViolation();
    }
    if (first == FAIL_BYTE) return 1;
    if (first == BAD_PLANES_BYTE) {
        // Address 64 lies in the lowest page, which is normally not mapped. The call reports
        // success, so the fault comes later, when the caller reads the planes.
        auto* unmapped = reinterpret_cast<unsigned char*>(uintptr_t{64});
        shared->planeY = shared->planeU = shared->planeV = unmapped;
        return 0;
    }
    // Set again for each good frame, as an earlier bad-planes frame leaves the unmapped address in
    // the context.
    shared->planeY = context->y.data();
    shared->planeU = context->u.data();
    shared->planeV = context->v.data();
    std::memset(context->y.data(), first, context->y.size());
    std::memset(context->u.data(), first, context->u.size());
    std::memset(context->v.data(), first, context->v.size());
    return 0;
}

int FakeDecoder::Close(DecoderContext* shared) {
    // Null is accepted and not counted, so closes_ can be compared with opens_.
    if (shared == nullptr) return 0;
    ++g_activeDecoder->closes_;
    // Deleted as the Context that Open() allocated, which frees the input buffer and the planes
    // with it.
    delete reinterpret_cast<Context*>(shared);
    return 0;
}

// ---- FakePlatform

platform::Platform FakePlatform::services() const {
    // The table needs pointers that can be written through, while this method is const. They point
    // into this object, so it must outlive the Platform returned.
    auto* self = const_cast<FakePlatform*>(this);
    return platform::Platform{&self->files,      &self->threads, &self->clock, &self->notifier,
                              &self->faultGuard, self->displays, self->sounds};
}

const DecoderLibrary* FakePlatform::decoderLibrary(bool realDecoder) const {
    return realDecoder ? &KadcLibrary() : &decoder.library();
}

}  // namespace kapl::testing
