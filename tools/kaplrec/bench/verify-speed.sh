#!/usr/bin/env bash
# Measures kaplrec verify beside decoding alone, in one run:
#   1. a 1 GiB recording of D1 (704x576) footage with noise, made with ffmpeg
#      and kaplrec make, its key-frame groups repeated to the size;
#   2. the frames decoded on one core from memory (the peer);
#   3. kaplrec verify of the file, cold (the file's pages dropped first) and hot,
#      with every processor and with one decoding thread;
#   4. four recordings of 256 MiB or more verified with --jobs 1 and --jobs 4.
# Usage: verify-speed.sh BUILD-DIR WORK-DIR   (BUILD-DIR configured with -DKAPL_BUILD_BENCH=ON)
set -euo pipefail
build=$(realpath "$1")
work=$2
mkdir -p "$work"
kaplrec=$build/tools/kaplrec/kaplrec
baseline=$build/tools/kaplrec/bench/kaplrec_decode_baseline

# A file's pages out of the page cache, so that the next read comes from disk.
drop() { python3 -c 'import os,sys
for p in sys.argv[1:]:
    fd=os.open(p,os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED); os.close(fd)' "$@"; }
# Repeats the records of a recording (whole key-frame groups) until it is at
# least `bytes` long, and sets its header's frame count.
grow() { python3 - "$@" <<'PY'
import struct, sys
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, 'rb').read()
header, body = bytearray(data[:64]), data[64:]
frames_per_copy = struct.unpack_from('<i', header, 44)[0]
copies = max(1, -(-(size - 64) // len(body)))  # at least `size` bytes
struct.pack_into('<i', header, 44, frames_per_copy * copies)
with open(dst, 'wb') as out:
    out.write(header)
    for _ in range(copies):
        out.write(body)
PY
}
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  python3 -c "print(f\"{$EPOCHREALTIME - $start:.3f}\")"
}

if [ ! -e "$work/base.kap" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=704x576:rate=25,noise=alls=6:allf=t" \
    -frames:v 250 -pix_fmt yuv420p "$work/base.y4m"
  "$kaplrec" make "$work/base.y4m" --key-every 25 "$work/base.kap" --force >/dev/null
  rm -f "$work/base.y4m"
fi
[ -e "$work/big.kap" ] || grow "$work/base.kap" "$work/big.kap" $((1 << 30))
for i in 1 2 3 4; do
  [ -e "$work/part$i.kap" ] || grow "$work/base.kap" "$work/part$i.kap" $((1 << 28))
done

size=$(stat -c %s "$work/big.kap")
echo "recording: $work/big.kap, $size bytes, $("$kaplrec" info --json "$work/big.kap" | python3 -c 'import json,sys; j=json.load(sys.stdin)[0]; print(j["frames"], "frames of", j["header"]["width"], "x", j["header"]["height"])')"
echo "machine: $(nproc) processors"
"$kaplrec" verify "$work/big.kap" >/dev/null  # warms the cache
echo "decode only, one core, from memory: $("$baseline" "$work/big.kap")"
drop "$work/big.kap"
echo "kaplrec verify, cold:               $(seconds "$kaplrec" verify "$work/big.kap") s"
echo "kaplrec verify, hot:                $(seconds "$kaplrec" verify "$work/big.kap") s"
echo "kaplrec verify --jobs 1, hot:       $(seconds "$kaplrec" verify --jobs 1 "$work/big.kap") s"
"$kaplrec" verify "$work"/part*.kap >/dev/null
echo "4 files of 256+ MiB, --jobs 1, hot:  $(seconds "$kaplrec" verify --jobs 1 "$work"/part*.kap) s"
echo "4 files of 256+ MiB, --jobs 4, hot:  $(seconds "$kaplrec" verify --jobs 4 "$work"/part*.kap) s"
drop "$work"/part*.kap
echo "4 files of 256+ MiB, --jobs 4, cold: $(seconds "$kaplrec" verify --jobs 4 "$work"/part*.kap) s"
