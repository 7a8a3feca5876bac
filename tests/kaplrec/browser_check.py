#!/usr/bin/env python3
"""kaplrec's clips in a real browser: headless Chromium plays the exported
WebM (and the MP4 when this Chromium decodes H.264) to the end in a <video>,
draws a known frame on a canvas and reads its pixels, which must be the
recording's colours. The page is served from a temporary folder by a small
HTTP server on loopback and posts what it read back to it; a screenshot of
what it drew stays in the output folder.

Usage: browser_check.py --kaplrec PATH --out DIR
Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, outside CI).
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

WIDTH, HEIGHT, FRAMES, FPS = 160, 120, 50, 25
KNOWN_FRAME = 37  # not a key frame: it shows the decoding of the deltas before it
# Moderately saturated colours, so that BT.601 and BT.709 readings agree.
PALETTE = [(200, 60, 60), (60, 180, 60), (60, 80, 200), (200, 200, 60), (180, 60, 180),
           (60, 180, 180)]
TOLERANCE = 24  # per channel, of 255: the codec's error and the browser's conversion
CHROMIUM = "/usr/bin/chromium"


def quadrant_colour(frame, quadrant):
    # The frame number's digits in base 6, a colour each (the lowest twice):
    # every frame of the recording looks different.
    if frame is None:
        return (0, 0, 0)
    digit = [frame, frame // 6, frame + 3, frame // 36 + 3][quadrant] % 6
    return PALETTE[digit]


def frame_of(pixels):
    for frame in range(FRAMES):
        if all(max(abs(a - b) for a, b in zip(px, quadrant_colour(frame, q))) <= TOLERANCE
               for q, px in enumerate(pixels)):
            return frame
    return None


def to_yuv(rgb):
    r, g, b = rgb
    y = 16 + 0.257 * r + 0.504 * g + 0.098 * b
    u = 128 - 0.148 * r - 0.291 * g + 0.439 * b
    v = 128 + 0.439 * r - 0.368 * g - 0.071 * b
    return tuple(int(round(c)) for c in (y, u, v))


def write_y4m(path):
    with open(path, "wb") as out:
        out.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n" % (WIDTH, HEIGHT, FPS))
        for frame in range(FRAMES):
            planes = [bytearray(WIDTH * HEIGHT), bytearray(WIDTH * HEIGHT // 4),
                      bytearray(WIDTH * HEIGHT // 4)]
            for q in range(4):
                y, u, v = to_yuv(quadrant_colour(frame, q))
                x0, y0 = (q % 2) * WIDTH // 2, (q // 2) * HEIGHT // 2
                for row in range(y0, y0 + HEIGHT // 2):
                    planes[0][row * WIDTH + x0:row * WIDTH + x0 + WIDTH // 2] = bytes([y]) * (WIDTH // 2)
                for row in range(y0 // 2, (y0 + HEIGHT // 2) // 2):
                    cw = WIDTH // 2
                    planes[1][row * cw + x0 // 2:row * cw + x0 // 2 + WIDTH // 4] = bytes([u]) * (WIDTH // 4)
                    planes[2][row * cw + x0 // 2:row * cw + x0 // 2 + WIDTH // 4] = bytes([v]) * (WIDTH // 4)
            out.write(b"FRAME\n")
            for plane in planes:
                out.write(plane)


def write_tone(path, seconds):
    import math
    samples = bytes(int(128 + 60 * math.sin(2 * math.pi * 440 * i / 8000))
                    for i in range(int(8000 * seconds)))
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt ")
        out.write(struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8))
        out.write(b"data" + struct.pack("<I", len(samples)) + samples)


PAGE = """<!doctype html>
<html><body style="background:#333;color:#eee;font:14px sans-serif">
<video id="video" muted playsinline width="%(w)d" height="%(h)d"></video>
<div id="canvases"></div><pre id="log"></pre>
<script>
const clips = %(clips)s;
const known = %(known)d, fps = %(fps)d;
const log = (t) => { document.getElementById('log').textContent += t + '\\n'; };
const once = (el, name, ms) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error(name + ' did not come in ' + ms + ' ms')), ms);
  el.addEventListener(name, () => { clearTimeout(timer); resolve(); }, {once: true});
  el.addEventListener('error', () => { clearTimeout(timer);
    reject(new Error('media error ' + (el.error && el.error.code))); }, {once: true});
});
async function check(clip) {
  const video = document.getElementById('video');
  const result = {file: clip.file, type: clip.type, canPlay: video.canPlayType(clip.type)};
  if (result.canPlay === '') return result;
  video.src = clip.file;
  await once(video, 'loadedmetadata', 60000);
  result.duration = video.duration;
  // The first picture presented from the known frame on is drawn in the
  // video frame callback, where the canvas gets exactly the picture shown
  // and the browser tells its media time.
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth; canvas.height = video.videoHeight;
  const g = canvas.getContext('2d', {willReadFrequently: true});
  result.size = [canvas.width, canvas.height];
  const drawn = new Promise((resolve) => {
    const onFrame = (now, m) => {
      if (m.mediaTime * fps + 0.5 >= known) {
        g.drawImage(video, 0, 0);
        result.mediaTime = m.mediaTime;
        result.pixels = [];
        for (let q = 0; q < 4; ++q) {
          const x = (q %% 2) * canvas.width / 2 + canvas.width / 4;
          const y = Math.floor(q / 2) * canvas.height / 2 + canvas.height / 4;
          const d = g.getImageData(x, y, 1, 1).data;
          result.pixels.push([d[0], d[1], d[2]]);
        }
        resolve();
        return;
      }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
  const ended = once(video, 'ended', 120000);
  await video.play();
  await ended;
  result.playedToEnd = true;
  await Promise.race([drawn, new Promise((r) => setTimeout(r, 10000))]);
  document.getElementById('canvases').appendChild(canvas);
  result.png = canvas.toDataURL('image/png');
  return result;
}
(async () => {
  const results = [];
  for (const clip of clips) {
    try { results.push(await check(clip)); }
    catch (e) { results.push({file: clip.file, type: clip.type, error: String(e)}); }
    log(JSON.stringify(Object.assign({}, results[results.length - 1], {png: undefined})));
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
})();
</script></body></html>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaplrec", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    args.kaplrec = os.path.abspath(args.kaplrec)
    in_ci = os.environ.get("CI", "") == "true"
    if not os.access(CHROMIUM, os.X_OK):
        print("browser check: %s is not there" % CHROMIUM)
        return 1 if in_ci else 77
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kaplrec-browser-")
    server = None
    try:
        write_y4m(os.path.join(work, "in.y4m"))
        write_tone(os.path.join(work, "tone.wav"), FRAMES / FPS)
        run = lambda *a: subprocess.run([args.kaplrec, *a], check=True, cwd=work,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        run("make", "in.y4m", "--audio", "tone.wav", "--key-every", "25", "rec.kap")
        clips = [{"file": "clip.webm", "type": 'video/webm; codecs="vp9, opus"'},
                 {"file": "clip.mp4", "type": 'video/mp4; codecs="avc1.640028, mp4a.40.2"'}]
        for clip in clips:
            print(run("export", "rec.kap", clip["file"]).stdout, end="")
        with open(os.path.join(work, "index.html"), "w") as page:
            page.write(PAGE % {"w": WIDTH, "h": HEIGHT, "clips": json.dumps(clips),
                               "known": KNOWN_FRAME, "fps": FPS})

        posted = {}
        arrived = threading.Event()

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=work, **k)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                posted["results"] = json.loads(body)
                self.send_response(204)
                self.end_headers()
                arrived.set()

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/" % server.server_address[1]

        common = ["--headless=new", "--user-data-dir=" + os.path.join(work, "profile"),
                  "--autoplay-policy=no-user-gesture-required", "--no-first-run",
                  "--disable-extensions", "--disable-gpu", "--mute-audio",
                  "--disable-background-networking", "--disable-component-update"]
        if os.geteuid() == 0:
            common.append("--no-sandbox")
        log = open(os.path.join(args.out, "chromium.log"), "w")
        browser = subprocess.Popen([CHROMIUM, *common, url + "index.html"], stdout=log,
                                   stderr=subprocess.STDOUT)
        try:
            got = arrived.wait(240)
        finally:
            browser.terminate()
            try:
                browser.wait(30)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
        if not got:
            print("browser check: the page posted no result in 240 s (see chromium.log)")
            return 1

        failed = False
        shots = []
        for result in posted["results"]:
            name = result["file"]
            if result.get("canPlay", "") == "" and "error" not in result:
                if name.endswith(".webm"):
                    print("browser check: %s: Chromium cannot play WebM (VP9, Opus)" % name)
                    failed = True
                else:
                    print("browser check: %s: this Chromium does not decode H.264 and AAC "
                          "(canPlayType says no): not checked" % name)
                continue
            if "error" in result:
                print("browser check: %s: %s" % (name, result["error"]))
                failed = True
                continue
            png = os.path.join(args.out, "frame-%d-%s.png" % (KNOWN_FRAME, name.replace(".", "-")))
            with open(png, "wb") as f:
                f.write(base64.b64decode(result["png"].split(",", 1)[1]))
            shots.append((name, os.path.basename(png)))
            if "pixels" not in result:
                print("browser check: %s: no picture from frame %d on was presented"
                      % (name, KNOWN_FRAME))
                failed = True
                continue
            # The picture drawn must be a frame of the recording, in its
            # colours, and the one the browser says it presented (within a
            # frame: an MP4's timeline starts at its AAC stream's first
            # frame, 21 ms of encoder delay before the pictures).
            said = result["mediaTime"] * FPS
            drawn = frame_of(result["pixels"])
            worst = (max(abs(a - b) for q, px in enumerate(result["pixels"])
                         for a, b in zip(px, quadrant_colour(drawn, q)))
                     if drawn is not None else 255)
            ok = (result.get("playedToEnd") and result["size"] == [WIDTH, HEIGHT]
                  and abs(result["duration"] - FRAMES / FPS) < 0.1 and drawn is not None
                  and abs(drawn - said) <= 1 and KNOWN_FRAME - 1 <= drawn <= KNOWN_FRAME + 3)
            print("browser check: %s (canPlayType %r): played to the end, %.2f s; drew the "
                  "picture presented at %.3f s (frame %.1f): %s, the recording's frame %s "
                  "(worst channel error %d): %s"
                  % (name, result["canPlay"], result["duration"], result["mediaTime"], said,
                     result["pixels"], drawn, worst, "ok" if ok else "WRONG"))

            failed |= not ok

        # A screenshot of the frames as the browser drew them, kept with the test's output.
        for name, png in shots:
            shutil.copy(os.path.join(args.out, png), os.path.join(work, png))
        with open(os.path.join(work, "shot.html"), "w") as page:
            page.write("<body style='background:#333;color:#eee;font:14px sans-serif'>" +
                       "".join("<p>%s, frame %d as Chromium drew it</p><img src='%s' "
                               "width=320>" % (n, KNOWN_FRAME, p) for n, p in shots) + "</body>")
        shot = os.path.join(args.out, "browser-screenshot.png")
        subprocess.run([CHROMIUM, *common, "--window-size=400,600", "--virtual-time-budget=5000",
                        "--screenshot=" + shot, url + "shot.html"], stdout=log,
                       stderr=subprocess.STDOUT, timeout=120)
        print("browser check: screenshot in %s" % shot)
        return 1 if failed else 0
    finally:
        if server is not None:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
