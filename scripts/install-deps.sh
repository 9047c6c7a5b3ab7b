#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the end-to-end runs need.
# Safe to run again: apt skips what is already there.
#   scripts/install-deps.sh            the project's packages
#   scripts/install-deps.sh PKG...     only the named packages (benchmark tools)
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libkeybinder-3.0-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libminizip-dev zlib1g-dev libcpp-httplib-dev
  libbrotli-dev brotli libsecret-1-dev libsodium-dev libfontconfig-dev gnome-keyring libsecret-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils openbox dbus dbus-x11 at-spi2-core imagemagick poppler-utils zbar-tools xdotool python3-gi gir1.2-atspi-2.0
  fonts-dejavu-core fonts-thai-tlwg xdg-utils desktop-file-utils webp
  python3 python3-cryptography zip unzip rsync unison rclone patch
  libtesseract-dev libleptonica-dev libgdk-pixbuf-2.0-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-tha
  python3-docx python3-openpyxl libxml2-utils libreoffice-writer-nogui libreoffice-calc-nogui pandoc
  nodejs npm
)

(($#)) && PACKAGES=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node and npm may come from the machine image rather than Debian; keep those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
