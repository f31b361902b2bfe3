#!/bin/sh
# Installs every Debian 12 package that building, testing and running Pixmere need.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5svg5-dev tango-icon-theme adwaita-icon-theme
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev
  libexiv2-dev liblcms2-dev libtiff-dev libgif-dev
  libwmf-dev libexpat1-dev fonts-urw-base35
  libraw-dev libopenjp2-7-dev libheif-dev libjxr-dev libdcmtk-dev libsndfile1-dev libpoppler-qt5-dev
  libopenjp2-tools libheif-examples libjxr-tools dcmtk libtiff-tools dcraw
  libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-utils
  imagemagick libjpeg-turbo-progs libimage-exiftool-perl xmlstarlet python3
  doublecmd-qt
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
