#!/usr/bin/env bash
# Makes the page's media and the product icons, all from this repository and two
# npm font packages: the fonts, the wordmark and the mark drawn from the display
# font, the procedural video loops with their posters, the news pictures, and
# the window and program icons. The outputs are committed, so that a build needs
# none of these tools. Usage: scripts/make-media.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh media

python=/usr/bin/python3  # Debian's, with the packaged fonttools, numpy and scipy
assets=assets
icons=src/host/icon
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$assets/video" "$assets/art" "$assets/fonts" "$icons"

echo "== fonts"
# The variable fonts, Cyrillic and Latin subsets, upright.
font() {  # PACKAGE VERSION FILE-STEM OUTPUT-STEM
  local folder="$work/$3"
  mkdir -p "$folder"
  (cd "$folder" && npm pack --silent "$1@$2" >/dev/null && tar -xzf ./*.tgz)
  cp "$folder/package/files/$3-cyrillic-wght-normal.woff2" "$assets/fonts/$4-cyrillic.woff2"
  cp "$folder/package/files/$3-latin-wght-normal.woff2" "$assets/fonts/$4-latin.woff2"
  cp "$folder/package/LICENSE" "$assets/fonts/OFL.txt"
}
font @fontsource-variable/sofia-sans 5.3.0 sofia-sans sofia
font @fontsource-variable/sofia-sans-extra-condensed 5.3.0 sofia-sans-extra-condensed sofiax

echo "== wordmark and mark"
"$python" scripts/media/draw_marks.py "$assets/fonts/sofiax-latin.woff2" "$assets"

echo "== icons"
# Drawn large and scaled down by area, so that the small sizes stay crisp.
ffmpeg -hide_banner -loglevel error -y -width 1024 -height 1024 -i "$assets/mark.svg" -pix_fmt rgba "$work/mark.png"
for size in 16 24 32 48 64 128 256; do
  ffmpeg -hide_banner -loglevel error -y -i "$work/mark.png" -vf "scale=$size:$size:flags=area" -pix_fmt rgba \
    "$icons/mark-$size.png"
done
# The window icon: 64 x 64, RGBA, rows from the top.
ffmpeg -hide_banner -loglevel error -y -i "$icons/mark-64.png" -f rawvideo -pix_fmt rgba "$icons/mark-64.rgba"

echo "== videos"
encode() {  # NAME
  "$python" scripts/media/city.py video "$1" |
    ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 24 -i - \
      -an -c:v libx264 -preset slower -crf 24 -tune film -profile:v high -pix_fmt yuv420p -g 96 \
      -fflags +bitexact -flags:v +bitexact -movflags +faststart "$assets/video/$1.mp4"
  # The poster is the first frame, as lossy WebP.
  ffmpeg -hide_banner -loglevel error -y -i "$assets/video/$1.mp4" -frames:v 1 "$work/$1.png"
  cwebp -quiet -q 80 -m 6 "$work/$1.png" -o "$assets/video/$1.webp"
}
pids=()
for name in hero smash drive; do
  encode "$name" &
  pids+=($!)
done

echo "== pictures"
picture() {  # NAME WIDTH HEIGHT
  "$python" scripts/media/city.py still "$1" "$work/$1.ppm"
  ffmpeg -hide_banner -loglevel error -y -i "$work/$1.ppm" -vf "scale=$2:$3:flags=lanczos" "$work/$1-small.png"
  cwebp -quiet -q 82 -m 6 "$work/$1-small.png" -o "$assets/art/$1.webp"
}
picture collapse 448 252
picture tripod 640 360

for pid in "${pids[@]}"; do wait "$pid"; done
ls -l "$assets/video" "$assets/art" "$assets/fonts" "$assets"/*.svg "$icons"
