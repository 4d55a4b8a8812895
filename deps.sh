#!/bin/sh
# Installs the Debian packages that building, running and testing Orbelune need.
# Checks with dpkg first, so a machine that has everything spends no time here.
# As root it runs apt-get; as a user with sudo it uses sudo; otherwise it prints
# the command to run and stops.
set -e

# package            what it is for
PACKAGES="
cmake                build system
g++                  C++20 compiler
make                 top-level commands
pkg-config           finding libraries
googletest           unit tests (GoogleTest sources)
libgtest-dev         unit tests (GoogleTest)
zlib1g-dev           deflate, gzip, zlib streams (ZIP, CSW 2, SZX, RZX)
libarchive-dev       RAR archives
libstb-dev           PNG/JPEG decoding, PNG writing, picture resizing
libmpg123-dev        MP3 decoding for catalogue music
libasound2-dev       sound output through ALSA
libx11-dev           the window (Xlib)
libxext-dev          X extensions
libgl-dev            OpenGL and GLX
libgl1-mesa-dri      software OpenGL for headless window tests
libcurl4-openssl-dev downloads
opense-basic         free substitute ROM images (OpenSE BASIC)
xvfb                 virtual display for window tests
x11-utils            xmessage for alerts
xauth                Xvfb helper
libxtst-dev          XTest, to send keys in window tests
zenity               file dialogs and input prompts
ffmpeg               video recording (and ffprobe for its tests)
clang-14             building the fuzz targets of the loaders
libclang-rt-14-dev   libFuzzer and the sanitizer runtimes for clang
fuse-emulator-utils  snapshot and replay converters, used only to make test fixtures and check exports (rzxdump reads the RZX recordings we write)
zmakebas             BASIC text to TAP, to check programs saved to tape
python3              the local web archive of the download tests
z80dasm              Z80 disassembler, a black-box check of instruction lengths in tests
ngircd               IRC server the lobby chat's tests start on 127.0.0.1 (its own service stays unused)
libssl-dev           TLS for the lobby chat (OpenSSL)
openssl              the test CA and server certificates of the lobby chat's TLS tests
"

names=$(printf '%s\n' "$PACKAGES" | awk 'NF {print $1}')
missing=""
for p in $names; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo"
else
  echo "Missing packages:$missing"
  echo "Run: sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
