"""KAPLSDK from Python, through ctypes.

    import kaplsdk
    sdk = kaplsdk.Sdk()                       # loads and starts the library
    player = sdk.create_player()
    player.open("recording.kap")              # raises KaplError with the reason
    ended = threading.Event()
    sdk.on_notice = lambda index, code: code == kaplsdk.NOTIFY_PLAYBACK_END and ended.set()
    player.play()
    ended.wait()
    player.release()
    sdk.close()

The library is found through the KAPLSDK_LIBRARY environment variable (a
path), next to this file, or by its name (libkaplsdk.so.1, KAPLSDK.dll). On
Windows it must be the 32-bit DLL in a 32-bit Python. Callbacks run on the
library's threads (a player's playback thread); keep them short.
"""

import ctypes
import ctypes.util
import os
import sys

MAX_PLAYERS = 32
NOTIFY_SNAPSHOT_READY = 1
NOTIFY_PLAYBACK_END = 2
NOTIFY_SNAPSHOT_REFUSED = 3
LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_DEBUG = 1, 2, 3, 4
MAGIC = 0x0450414B

# Every callback of the library is cdecl (CFUNCTYPE), also on Windows.
_Plane = ctypes.POINTER(ctypes.c_ubyte)
FrameCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, _Plane, _Plane, _Plane, ctypes.c_int,
                                 ctypes.c_int)
NotifyCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                               ctypes.c_void_p)


class HeaderData(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("totalFrames", ctypes.c_int32),
                ("frameRateFlag", ctypes.c_int32), ("headerExtra", ctypes.c_int32)]


class KaplError(RuntimeError):
    """A failed export, with the library's reason."""


# name: (result, argument types)
_SIGNATURES = {
    "KAPL_InitSDK": (ctypes.c_int, []),
    "KAPL_ReleaseSDK": (ctypes.c_int, []),
    "KAPL_SetCallBack": (FrameCallback, [FrameCallback]),
    "KAPL_CreatePlayer": (ctypes.c_int, []),
    "KAPL_ReleasePlayer": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_OpenFileUtf8": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p]),
    "KAPL_GetHeaderData": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(HeaderData)]),
    "KAPL_Play": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_Pause": (None, [ctypes.c_int]),
    "KAPL_Stop": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_StepForward": (None, [ctypes.c_int]),
    "KAPL_GotoKeyFrame": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_int]),
    "KAPL_GetTotalFrames": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_GetCurFrameNum": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_GetBitmapSize": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]),
    "KAPL_GetBitmapSized": (ctypes.c_int, [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]),
    "KAPL_OpenStream": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(HeaderData), ctypes.c_int]),
    "KAPL_WriteToStreamOneFrameSized": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p,
                                                       ctypes.c_int]),
    "KAPL_CloseStream": (ctypes.c_int, [ctypes.c_int]),
    "KAPL_GetVersion": (ctypes.c_int, []),
    "KAPL_GetLastErrorText": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
    "KAPL_SetNotifyCallback": (ctypes.c_int, [NotifyCallback, ctypes.c_void_p]),
    "KAPL_SetLogCallback": (ctypes.c_int, [LogCallback, ctypes.c_void_p]),
}


def _find_library():
    path = os.environ.get("KAPLSDK_LIBRARY")
    if path:
        return path
    name = "KAPLSDK.dll" if sys.platform == "win32" else "libkaplsdk.so.1"
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    if os.path.exists(beside):
        return beside
    return ctypes.util.find_library("kaplsdk") or name


def load_library(path=None):
    """The library with the signatures of the exports this module uses."""
    path = path or _find_library()
    # The exports are stdcall on Windows (WinDLL), plain C elsewhere.
    library = (ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL)(path)
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


class Sdk:
    """The started library; one per process. Set on_notice(index, code),
    on_frame(index, luma_row_0_bytes) and on_log(level, index, message) to
    receive them."""

    def __init__(self, library_path=None):
        self.lib = load_library(library_path)
        self.on_notice = None
        self.on_frame = None
        self.on_log = None
        # The ctypes callbacks must live as long as the library may call them.
        self._notify = NotifyCallback(self._notice)
        self._frame = FrameCallback(self._picture)
        self._log = LogCallback(self._log_entry)
        self.lib.KAPL_SetLogCallback(self._log, None)
        # 0 only means that there is no display device (on Linux: no SDL video).
        self.has_display = self.lib.KAPL_InitSDK() == 1
        self.lib.KAPL_SetNotifyCallback(self._notify, None)
        self.lib.KAPL_SetCallBack(self._frame)
        self.width_of = {}

    @property
    def version(self):
        value = self.lib.KAPL_GetVersion()
        return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)

    def last_error(self):
        """The reason for this thread's last failed export."""
        buffer = ctypes.create_string_buffer(512)
        self.lib.KAPL_GetLastErrorText(buffer, len(buffer))
        return buffer.value.decode("utf-8", "replace")

    def create_player(self):
        index = self.lib.KAPL_CreatePlayer()
        if index < 0:
            raise KaplError(self.last_error())
        return Player(self, index)

    def close(self):
        self.lib.KAPL_ReleaseSDK()
        self.lib.KAPL_SetNotifyCallback(NotifyCallback(), None)
        self.lib.KAPL_SetLogCallback(LogCallback(), None)

    def _notice(self, index, code, _user):
        if self.on_notice:
            self.on_notice(index, code)

    def _picture(self, index, plane_y, _plane_u, _plane_v, _luma_pitch, _chroma_pitch):
        if self.on_frame:
            width = self.width_of.get(index, 0)
            self.on_frame(index, ctypes.string_at(plane_y, width))

    def _log_entry(self, level, index, message, _user):
        if self.on_log:
            self.on_log(level, index, message.decode("utf-8", "replace"))


class Player:
    """One player slot of the library."""

    def __init__(self, sdk, index):
        self.sdk = sdk
        self.lib = sdk.lib
        self.index = index
        self._snapshot = None  # the buffer of a pending snapshot stays alive here

    def _check(self, result):
        if not result:
            raise KaplError(self.sdk.last_error())
        return result

    def open(self, path):
        """Opens a recording; any file name (UTF-8 on the library's side)."""
        # The file system's own bytes on POSIX; UTF-8 for the wide API on Windows.
        name = str(path).encode("utf-8") if sys.platform == "win32" else os.fsencode(path)
        self._check(self.lib.KAPL_OpenFileUtf8(self.index, name))
        self.sdk.width_of[self.index] = self.header().width

    def header(self):
        header = HeaderData()
        self._check(self.lib.KAPL_GetHeaderData(self.index, ctypes.byref(header)))
        return header

    @property
    def total_frames(self):
        return self.lib.KAPL_GetTotalFrames(self.index)

    @property
    def current_frame(self):
        return self.lib.KAPL_GetCurFrameNum(self.index)

    def play(self):
        self._check(self.lib.KAPL_Play(self.index))

    def pause(self):
        self.lib.KAPL_Pause(self.index)

    def step(self):
        self.lib.KAPL_StepForward(self.index)

    def goto_key_frame(self, frame, pause_after=True):
        self._check(self.lib.KAPL_GotoKeyFrame(self.index, frame, 1 if pause_after else 0))

    def stop(self):
        self.lib.KAPL_Stop(self.index)

    def request_snapshot(self):
        """Asks for the next picture; NOTIFY_SNAPSHOT_READY tells when
        snapshot() has it, NOTIFY_SNAPSHOT_REFUSED that the picture size
        changed first."""
        width, height = ctypes.c_int(), ctypes.c_int()
        self._check(self.lib.KAPL_GetBitmapSize(self.index, ctypes.byref(width),
                                                ctypes.byref(height)))
        buffer = ctypes.create_string_buffer(width.value * height.value * 4)
        # The buffer's size goes with the request: nothing is written beyond it.
        self._check(self.lib.KAPL_GetBitmapSized(self.index, buffer, len(buffer)))
        self._snapshot = (width.value, height.value, buffer)

    def open_stream(self, width, height):
        """Makes the player a live stream player of that picture size."""
        header = HeaderData(MAGIC, width, height, 0, 0, 0)
        self._check(self.lib.KAPL_OpenStream(self.index, ctypes.byref(header), 0))
        self.sdk.width_of[self.index] = width

    def write_packet(self, packet):
        """Hands over one packet (bytes: magic, frame word, payload), decoded
        and delivered before this returns."""
        self._check(self.lib.KAPL_WriteToStreamOneFrameSized(self.index, packet, len(packet)))

    def close_stream(self):
        self.lib.KAPL_CloseStream(self.index)

    def snapshot(self):
        """(width, height, bytes): bottom-up rows of blue, green, red, 0."""
        width, height, buffer = self._snapshot
        return width, height, buffer.raw

    def save_snapshot_png(self, path):
        """Writes the snapshot as a PNG file (needs Pillow)."""
        from PIL import Image  # Debian: python3-pil
        width, height, pixels = self.snapshot()
        # Bottom-up BGRX rows: a negative orientation flips them.
        Image.frombuffer("RGB", (width, height), pixels, "raw", "BGRX", 0, -1).save(path, "PNG")

    def release(self):
        self.lib.KAPL_ReleasePlayer(self.index)
        self.sdk.width_of.pop(self.index, None)
        self._snapshot = None
