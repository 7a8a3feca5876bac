"""The Python binding against the real library: playback to the end with
every frame counted, the notices through KAPL_SetNotifyCallback, a snapshot
written as PNG, failure reasons, UTF-8 names and the log.

Run with KAPLSDK_LIBRARY naming libkaplsdk.so.1 and KAPLSDK_SAMPLE naming a
recording made by kapl_make_sample (its moving test pattern):
    KAPLSDK_LIBRARY=... KAPLSDK_SAMPLE=... python3 -m pytest examples/python
"""

import os
import shutil
import threading

import pytest
from PIL import Image  # Debian: python3-pil

import kaplsdk

TIMEOUT_S = 60


@pytest.fixture(scope="module")
def sdk():
    # One start of the library for the whole module, as a program would.
    sdk = kaplsdk.Sdk()
    yield sdk
    sdk.close()


@pytest.fixture
def sample():
    path = os.environ.get("KAPLSDK_SAMPLE")
    if not path:
        pytest.fail("KAPLSDK_SAMPLE must name a recording made by kapl_make_sample")
    return path


class Notices:
    """Collects notices and wakes a waiter for each."""

    def __init__(self, sdk):
        self.received = []
        self.changed = threading.Condition()
        self.threads = set()
        sdk.on_notice = self.add

    def add(self, index, code):
        with self.changed:
            self.received.append((index, code))
            self.threads.add(threading.get_ident())
            self.changed.notify_all()

    def wait_for(self, notice):
        with self.changed:
            return self.changed.wait_for(lambda: notice in self.received, TIMEOUT_S)


def test_version_is_the_packages(sdk):
    assert sdk.version >= (1, 2, 0)
    assert not sdk.has_display  # Linux: no display device, the rest works


def test_plays_to_the_end_with_every_frame_and_the_end_notice(sdk, sample):
    notices = Notices(sdk)
    frames = []
    sdk.on_frame = lambda index, row: frames.append((index, len(row)))
    player = sdk.create_player()
    try:
        player.open(sample)
        header = player.header()
        assert header.magic == kaplsdk.MAGIC
        assert (header.width, header.height) == (352, 288)
        player.play()
        assert notices.wait_for((player.index, kaplsdk.NOTIFY_PLAYBACK_END))
        assert len(frames) == player.total_frames > 0
        assert set(frames) == {(player.index, 352)}
        assert player.current_frame == player.total_frames
        # Delivered on the playback thread, not this one.
        assert threading.get_ident() not in notices.threads
    finally:
        sdk.on_frame = None
        player.release()


def test_snapshot_while_playing_is_written_as_png(sdk, sample, tmp_path):
    notices = Notices(sdk)
    player = sdk.create_player()
    try:
        player.open(sample)
        player.play()
        player.request_snapshot()
        assert notices.wait_for((player.index, kaplsdk.NOTIFY_SNAPSHOT_READY))
        png = tmp_path / "snapshot.png"
        player.save_snapshot_png(png)
    finally:
        player.release()
    with Image.open(png) as picture:
        assert picture.format == "PNG"
        assert picture.size == (352, 288)
        picture = picture.convert("RGB")
        # The test pattern: colour bars above, a grey ramp from black to
        # white along the bottom.
        assert len(set(picture.crop((0, 0, 352, 200)).getdata())) >= 6
        left, right = picture.getpixel((2, 285)), picture.getpixel((349, 285))
        assert max(left) < 40 and min(right) > 215


def records(path):
    """The records of a recording, as stream packets."""
    data = open(path, "rb").read()
    at = 64
    while at + 8 <= len(data):
        length = (int.from_bytes(data[at + 4:at + 8], "little") >> 4) & 0xFFFFF
        yield data[at:at + 8 + length]
        at += 8 + length


def test_the_samples_records_play_as_a_stream(sdk, sample):
    frames = []
    sdk.on_frame = lambda index, row: frames.append(index)
    player = sdk.create_player()
    try:
        player.open_stream(352, 288)
        packets = list(records(sample))
        video = [p for p in packets if p[4] & 0xF != 2]
        for packet in packets:
            player.write_packet(packet)
        # Decoded inside each call, on this thread.
        assert frames == [player.index] * len(video)
        # A packet cut short of what its frame word claims is refused.
        with pytest.raises(kaplsdk.KaplError, match="claims"):
            player.write_packet(video[0][:-1])
        player.close_stream()
    finally:
        sdk.on_frame = None
        player.release()


def test_failures_say_why(sdk, tmp_path):
    player = sdk.create_player()
    try:
        with pytest.raises(kaplsdk.KaplError, match="no such file"):
            player.open(tmp_path / "missing.kap")
        with pytest.raises(kaplsdk.KaplError, match="is a directory"):
            player.open(tmp_path)
        short = tmp_path / "short.kap"
        short.write_bytes(b"KAP\x04" + bytes(6))
        with pytest.raises(kaplsdk.KaplError, match="ends after 10 bytes"):
            player.open(short)
        with pytest.raises(kaplsdk.KaplError, match="no recording is open"):
            player.play()
    finally:
        player.release()
    assert sdk.lib.KAPL_GetTotalFrames(kaplsdk.MAX_PLAYERS) == 0
    assert sdk.last_error() == "player 32: index out of range (players are 0 to 31)"


def test_opens_a_non_ascii_name(sdk, sample, tmp_path):
    path = tmp_path / "\u00fcberwachung-\u76e3\u8996.kap"
    shutil.copyfile(sample, path)
    player = sdk.create_player()
    try:
        player.open(path)
        assert player.total_frames > 0
    finally:
        player.release()


def test_log_tells_of_damage(sdk, sample, tmp_path):
    data = bytearray(open(sample, "rb").read())
    data[64 + 4:64 + 8] = b"\x0f\x00\x00\x00"  # the first record's frame word: invalid type
    damaged = tmp_path / "damaged.kap"
    damaged.write_bytes(bytes(data))
    lines = []
    sdk.on_log = lambda level, index, message: lines.append((level, index, message))
    notices = Notices(sdk)
    player = sdk.create_player()
    try:
        player.open(damaged)
        player.play()
        assert notices.wait_for((player.index, kaplsdk.NOTIFY_PLAYBACK_END))
    finally:
        sdk.on_log = None
        player.release()
    warnings = [line for line in lines if line[0] == kaplsdk.LOG_WARNING]
    assert (kaplsdk.LOG_WARNING, player.index,
            "damaged record at file offset 68: skipping to the next record") in warnings
