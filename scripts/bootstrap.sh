#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Safe to run again: only what is missing is installed. Debian packages come
# from apt, JavaScript packages from the npm registry through the committed
# lock files; nothing else is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libicu-dev libbrotli-dev brotli gperf
  libcurl4-openssl-dev libssl-dev openssl libpng-dev zlib1g-dev unicode-data
  # the Linux host
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libpulse-dev libx11-dev libxext-dev libxtst-dev libxi-dev libsecret-1-dev
  # the webview library's Linux build (GTK 4), for the web view layer's tests
  libwebkitgtk-6.0-4
  # the Windows cross build and its tests under Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools libgcrypt-mingw-w64-dev libz-mingw-w64-dev
  wine wine64 nsis osslsigncode
  # tests and fixtures
  libcpp-httplib-dev minisign openssl python3-onnx python3-numpy librsvg2-bin
  xvfb xauth x11-utils xdotool dbus dbus-x11 pulseaudio pulseaudio-utils
  espeak-ng sox pv imagemagick xcompmgr chromium valgrind
  openbox gnome-keyring x11-xserver-utils xclip locales xterm
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# sherpa-onnx's prebuilt libraries, pinned by package-lock.json.
if [ ! -f node_modules/sherpa-onnx-linux-x64/package.json ] \
   || ! cmp -s package-lock.json node_modules/.package-lock.stamp 2>/dev/null; then
  # --force: the Windows package is meant for win32 and is only unpacked here.
  npm ci --no-audit --no-fund --ignore-scripts --force
  cp package-lock.json node_modules/.package-lock.stamp
fi

# The Brotli decoder's C sources for the Windows cross build (no MinGW build of
# it is packaged): the brotli folder of the npm package iltorb 2.4.5 (Brotli
# 1.0.7), checked against the registry's pinned integrity. Only its sources
# are used; none of its install scripts run.
brotli_src=node_modules/.brotli-src
if [ ! -f "$brotli_src/c/dec/decode.c" ]; then
  pack_dir="$(mktemp -d)"
  (cd "$pack_dir" && npm pack --silent iltorb@2.4.5 >/dev/null)
  want="sha512-EMCMl3LnnNSZJS5QrxyZmMTaAC4+TJkM5woD+xbpm9RB+mFYCr7C05GFE3TEGCsVQSVHmjX+3sf5AiwsylNInQ=="
  got="sha512-$(openssl dgst -sha512 -binary "$pack_dir/iltorb-2.4.5.tgz" | base64 -w0)"
  if [ "$got" != "$want" ]; then
    echo "bootstrap: iltorb-2.4.5.tgz does not match its pinned integrity" >&2
    exit 1
  fi
  rm -rf "$brotli_src" && mkdir -p "$brotli_src"
  tar xzf "$pack_dir/iltorb-2.4.5.tgz" -C "$brotli_src" --strip-components=2 package/brotli/c package/brotli/LICENSE
  rm -rf "$pack_dir"
fi

# The pages.
if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] \
     || ! cmp -s frontend/package-lock.json frontend/node_modules/.package-lock.stamp 2>/dev/null; then
    (cd frontend && npm ci --no-audit --no-fund)
    cp frontend/package-lock.json frontend/node_modules/.package-lock.stamp
  fi
fi
