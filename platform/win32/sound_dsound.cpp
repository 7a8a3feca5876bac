/*
 * Reaches DirectSound through opaque object pointers; the caller holds each device and buffer and
 * gives it back through release. A device is created first, gets its cooperative level for a
 * window, and then makes the ring buffer. Sound is written into that buffer between lock and
 * unlock, also while it plays in a loop.
 */
#include <dsound.h>
#include <mmreg.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/backends_win32.h"

namespace kapl::platform {

namespace {

IDirectSoundBuffer* AsBuffer(DeviceObject object) {
    return static_cast<IDirectSoundBuffer*>(object);
}

}  // namespace

DeviceObject DirectSoundDevice::createDirectSound() {
    // Stays null when creation fails, so a null return is the only sign of failure.
    IDirectSound* dsound = nullptr;
    DirectSoundCreate(nullptr, &dsound, nullptr);
    return dsound;
}

void DirectSoundDevice::setCooperativeLevelPriority(DeviceObject dsound, Window window) {
    static_cast<IDirectSound*>(dsound)->SetCooperativeLevel(static_cast<HWND>(window),
                                                            DSSCL_PRIORITY);
}

DeviceResult DirectSoundDevice::createRingBuffer(DeviceObject dsound, DeviceObject* buffer) {
    WAVEFORMATEX format;
    std::memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 8000;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 8;
    format.cbSize = 0;
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // The global focus flag keeps the sound audible while another program's window has the focus.
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    // Four seconds of sound: 8000 samples a second at one byte each, times 4, make 32000 bytes.
    desc.dwBufferBytes = 32000;
    desc.dwReserved = 0;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* object = nullptr;
    const HRESULT result =
        static_cast<IDirectSound*>(dsound)->CreateSoundBuffer(&desc, &object, nullptr);
    *buffer = SUCCEEDED(result) ? object : nullptr;
    return result;
}

DeviceResult DirectSoundDevice::lock(DeviceObject buffer, uint32_t offset, uint32_t bytes,
                                     uint8_t** data, uint32_t* length) {
    void* first = nullptr;
    DWORD firstLength = 0;
    // No second region is asked for, so a range that crosses the end of the buffer is cut there:
    // offset 30000 with 4000 bytes gives a length of 2000. The caller must go by the returned
    // length.
    const HRESULT result =
        AsBuffer(buffer)->Lock(offset, bytes, &first, &firstLength, nullptr, nullptr, 0);
    *data = static_cast<uint8_t*>(first);
    *length = firstLength;
    return result;
}

void DirectSoundDevice::unlock(DeviceObject buffer, uint8_t* data, uint32_t length) {
    AsBuffer(buffer)->Unlock(data, length, nullptr, 0);
}

void DirectSoundDevice::restore(DeviceObject buffer) {
    AsBuffer(buffer)->Restore();
}

void DirectSoundDevice::setPlayPosition(DeviceObject buffer, uint32_t offset) {
    AsBuffer(buffer)->SetCurrentPosition(offset);
}

void DirectSoundDevice::playLooping(DeviceObject buffer) {
    AsBuffer(buffer)->Play(0, 0, DSBPLAY_LOOPING);
}

void DirectSoundDevice::stop(DeviceObject buffer) {
    AsBuffer(buffer)->Stop();
}

void DirectSoundDevice::release(DeviceObject object) {
    static_cast<IUnknown*>(object)->Release();
}

}  // namespace kapl::platform
