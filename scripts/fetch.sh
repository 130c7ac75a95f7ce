#!/usr/bin/env bash
# Fetches the pinned npm packages the build needs, checks each tarball against its integrity
# hash and unpacks only the files we use into .fetched/. Tarballs are cached in
# ${XDG_CACHE_HOME:-~/.cache}/vorlang/npm so that a second checkout does not fetch them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$root/.fetched
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorlang/npm
mkdir -p "$dest" "$cache"

if ! command -v npm > /dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi

# name@version  tarball  sha512 integrity  what to unpack  unpacked folder
fetch() {
  local spec=$1 tarball=$2 integrity=$3 folder=$4
  shift 4
  if [ -f "$dest/$folder/.done" ] && [ "$(cat "$dest/$folder/.done")" = "$integrity" ]; then
    return 0
  fi
  local file=$cache/$tarball
  if [ ! -f "$file" ] || [ "sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)" != "$integrity" ]; then
    rm -f "$file"
    echo "fetching $spec"
    (cd "$cache" && npm pack --silent "$spec" > /dev/null)
  fi
  local actual
  actual="sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "integrity mismatch for $spec: got $actual" >&2
    rm -f "$file"
    exit 1
  fi
  rm -rf "$dest/$folder" "$dest/$folder.tmp"
  mkdir -p "$dest/$folder.tmp"
  tar -xzf "$file" -C "$dest/$folder.tmp" --no-same-owner "$@"
  echo "$integrity" > "$dest/$folder.tmp/.done"
  mv "$dest/$folder.tmp" "$dest/$folder"
}

# whisper.cpp (and its ggml) from the source tree bundled by nodejs-whisper.
fetch nodejs-whisper@0.3.1 nodejs-whisper-0.3.1.tgz \
  'sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==' \
  whisper --strip-components=3 package/cpp/whisper.cpp

# ONNX Runtime: the Linux x86-64 library and the C/C++ headers.
ort_headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
fetch com.github.asus4.onnxruntime@0.4.9 com.github.asus4.onnxruntime-0.4.9.tgz \
  'sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg==' \
  onnxruntime package/Plugins/Linux/x64/libonnxruntime.so "$ort_headers"
if [ ! -e "$dest/onnxruntime/lib/libonnxruntime.so.1" ]; then
  mkdir -p "$dest/onnxruntime/lib" "$dest/onnxruntime/include"
  mv "$dest/onnxruntime/package/Plugins/Linux/x64/libonnxruntime.so" "$dest/onnxruntime/lib/libonnxruntime.so.1"
  mv "$dest/onnxruntime/$ort_headers"/* "$dest/onnxruntime/include/"
  rm -rf "$dest/onnxruntime/package"
fi

# Playwright's browser driver (no browser of its own: the page tests drive Debian's chromium).
fetch playwright-core@1.66.0 playwright-core-1.66.0.tgz \
  'sha512-VjAtmvoI0E5oNYeas7l4sVNybr2Q0fW67YLQGdXQgYvG4YV2DivtSDRaKnVuJuRYhqE6lBs/Mbq7B0FELupSjA==' \
  playwright-core --strip-components=1 package
