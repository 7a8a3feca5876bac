#!/usr/bin/env bash
# Makes the clips the footage tests record and export: moving pictures and a
# tone from ffmpeg's own sources, at both frame rates a recording has.
# Usage: make-footage.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 75 -pix_fmt yuv420p "$folder/testsrc2-25.y4m"
ff -f lavfi -i mandelbrot=size=176x144:rate=30 -frames:v 45 -pix_fmt yuv420p \
  -color_range unspecified "$folder/mandelbrot-30.y4m"
# 3 s at 8000 Hz: 75 whole blocks of 320 samples; no metadata chunk.
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 3 -ac 1 -c:a pcm_u8 \
  -fflags +bitexact -flags +bitexact -map_metadata -1 "$folder/tone.wav"
