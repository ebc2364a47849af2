#!/bin/sh
# Installs every Debian 12 package the build, the tests and the client use.
# Idempotent and non-interactive; does nothing when all are present.
set -eu

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config clang lld clang-format-14 git
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev
  libicu-dev zlib1g-dev libssl-dev libxml2-dev libjsoncpp-dev
  libxkbcommon-dev xkb-data libxss-dev
  libx11-dev openssl
  fonts-liberation
  fonts-dejavu-extra
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 libplist-utils libplist-dev nodejs
  qt6-webengine-dev
  qemu-user binutils
  ffmpeg x264 libopenh264-dev libx264-dev libavcodec-dev libavutil-dev
  sox iproute2
  libspeexdsp-dev
  unrtf pandoc unzip
  libpulse-dev pulseaudio pulseaudio-utils
  tshark
  coturn
  socat
  xvfb xdotool imagemagick
  trayer openbox x11-utils
  python3-cryptography
  libspandsp-dev
  libspeex-dev
  libbcg729-dev
  libvpx-dev libyuv-dev
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libwebrtc-audio-processing-dev
  espeak-ng
  libxml2-utils dbus-daemon python3-dbus python3-dbusmock
  qt6-translations-l10n
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  libqt6opengl6-dev libgl1-mesa-dri v4l-utils
  valgrind
  baresip-core
"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# tshark reads captures only; no setuid capture helper.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
