#!/usr/bin/env bash
# The pages of `parallaxor view` in a real browser: Debian's chromium, headless, driven by
# puppeteer-core (tests/viewer/viewer-test.mjs), over the demo's photo, a GDepth photo that
# ExifTool wrote, Dynamic Depth exports of both profiles and a photo without depth.
# puppeteer-core comes from the npm registry, installed once per build tree from the lockfile;
# where there is no chromium, or the registry can not be reached, the suite says so in one line
# and passes.
#
# Usage: tests/viewer.sh BUILD_DIR
# Environment: PARALLAXOR_CHROMIUM (the browser, default: chromium on PATH),
#              PARALLAXOR_VIEW_SHOT (also write the README's screenshot there).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: tests/viewer.sh BUILD_DIR}" && pwd)
tool=$build/tools/parallaxor
[ -x "$tool" ] || { echo "viewer.sh: $tool is not built" >&2; exit 1; }

chromium=${PARALLAXOR_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$chromium" ]; then
  echo "viewer.sh: skipped: no chromium installed (scripts/install-deps.sh installs Debian's)"
  exit 0
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "viewer.sh: skipped: node or npm is not installed"
  exit 0
fi

# npm ci once per build tree, with short timeouts; a failure is remembered for ten minutes.
source=$root/tests/viewer
modules=$build/viewer-node
mkdir -p "$modules"
wanted=$(cat "$source/package.json" "$source/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$modules/.installed" 2>/dev/null)" != "$wanted" ]; then
  if [ -f "$modules/.failed" ] && [ -n "$(find "$modules/.failed" -mmin -10)" ]; then
    cat "$modules/.failed"
    exit 0
  fi
  cp "$source/package.json" "$source/package-lock.json" "$modules/"
  if ! log=$(npm ci --prefix "$modules" --ignore-scripts --no-audit --no-fund --loglevel=error \
      --fetch-retries=1 --fetch-timeout=20000 --fetch-retry-mintimeout=2000 \
      --fetch-retry-maxtimeout=5000 2>&1); then
    if grep -qE 'ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNREFUSED|ECONNRESET|ENETUNREACH|EHOSTUNREACH|network' <<<"$log"; then
      echo "viewer.sh: skipped: the npm registry can not be reached for puppeteer-core" |
        tee "$modules/.failed"
      exit 0
    fi
    echo "viewer.sh: npm ci in $modules failed: $(head -n 3 <<<"$log")" >&2
    exit 1
  fi
  echo "$wanted" >"$modules/.installed"
  rm -f "$modules/.failed"
fi
cp "$source/viewer-test.mjs" "$modules/"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=$work/pages
mkdir -p "$pages"
"$tool" demo "$work/demo" >/dev/null
cp "$work/demo/photo.jpg" "$pages/demo.jpg"
# Dynamic Depth alone (no GDepth beside it), so that the page reads the container's items.
"$tool" export --dynamic-depth --no-legacy "$pages/demo.jpg" -o "$pages/dd-android.jpg" >/dev/null
"$tool" export --dynamic-depth --no-legacy --profile lossless "$pages/demo.jpg" \
  -o "$pages/picture-dd-lossless.jpg" >/dev/null
cp "$work/demo/input/camera.jpg" "$pages/plain-camera.jpg"
if command -v exiftool >/dev/null; then
  # What an ExifTool user writes into the camera's JPEG: the published schemas only.
  gdepth=(-XMP-GDepth:Format=RangeInverse -XMP-GDepth:Near=17 -XMP-GDepth:Far=112
    -XMP-GDepth:Mime=image/png "-XMP-GDepth:DepthImage<=$work/demo/depth-map.png"
    -XMP-GImage:ImageMimeType=image/jpeg "-XMP-GImage:ImageData<=$work/demo/clear-image.jpg"
    -XMP-GFocus:BlurAtInfinity=0.05 -XMP-GFocus:FocalDistance=19
    -XMP-GFocus:FocalPointX=0.33 -XMP-GFocus:FocalPointY=0.7)
  exiftool -q -o "$pages/exiftool.jpg" "${gdepth[@]}" "$work/demo/input/camera.jpg"
  # The same turned a quarter by its Exif orientation: the page shows it upright.
  exiftool -q -o "$pages/picture-exiftool-turned.jpg" "${gdepth[@]}" -IFD0:Orientation#=6 \
    "$work/demo/input/camera.jpg"
else
  echo "viewer.sh: exiftool is not installed: no ExifTool-written photo is viewed"
fi
for photo in "$pages"/*.jpg; do
  "$tool" view "$photo" -o "${photo%.jpg}.html" >/dev/null
done

shot=()
[ -n "${PARALLAXOR_VIEW_SHOT:-}" ] && shot=(--shot "$(realpath -m "$PARALLAXOR_VIEW_SHOT")")
node "$modules/viewer-test.mjs" --chromium "$chromium" --pages "$pages" --tool "$tool" "${shot[@]}"
if [ ${#shot[@]} -gt 0 ]; then
  # A palette of 256 colours, dithered, keeps the README's picture small.
  for python in python3 /usr/bin/python3; do
    if "$python" -c 'import PIL' 2>/dev/null; then
      "$python" -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert("RGB"); im.quantize(palette=im.quantize(256), dither=Image.Dither.FLOYDSTEINBERG).save(sys.argv[1], optimize=True)' "${shot[1]}"
      break
    fi
  done
fi
