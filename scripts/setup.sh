#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Usage: scripts/setup.sh [run|test|bench]
#   test adds the oracle tools the tests call; bench adds the tools the benchmarks compare with.
set -euo pipefail
mode=${1:-run}

pkgs=(
  build-essential cmake ninja-build ccache pkg-config
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev zlib1g-dev libraw-dev
  libexiv2-dev liblcms2-dev libsdl2-dev libx11-dev libxext-dev libxkbcommon-dev libfreetype-dev libfontconfig-dev
  libharfbuzz-dev libfribidi-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-wqy-microhei fonts-lohit-deva
  libcurl4-openssl-dev libcups2-dev libwmf-dev xdg-utils
  file dpkg-dev
)
if [ "$mode" = test ]; then
  pkgs+=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libfuzzer-14-dev libclang-rt-14-dev lld
    xvfb xauth x11-apps x11-utils xdotool xclip imagemagick libimage-exiftool-perl libjpeg-turbo-progs poppler-utils
    colord-data icc-profiles-free libgs-common
    # Camera photos with the sRGB profiles cameras and programs embed (ProfiledPhotoTest, benches).
    plasma-workspace-wallpapers
    desktop-file-utils appstream shared-mime-info libfile-mimeinfo-perl librsvg2-bin libglib2.0-bin lintian
    gdb libxml2-utils
    # Counts a photo's opens and reads from outside the program (PhotoOpenReadsEndToEndTest).
    strace
    # Real photos, gradients and drawings for the codec tests (Debian's wallpapers).
    mate-backgrounds
    cups-daemon cups-client printer-driver-cups-pdf cups-ipp-utils
    # Real photos (clouds, grass, wood planks; a nuthatch on a trunk before a blur) for the smart
    # erase's seam tests.
    mate-backgrounds plasma-workspace-wallpapers lomiri-wallpapers-20.04
  )
fi
if [ "$mode" = bench ]; then
  # Only for comparing speed; never linked into the program.
  pkgs+=(
    libbenchmark-dev libjpeg-turbo-progs libimage-exiftool-perl colord-data libopencv-dev python3-opencv python3-numpy libvips-tools libfftw3-dev
    liblqr-1-0-dev enfuse hugin-tools
    # The image viewers the photo-opening figures are compared with (bench/frame_startup.sh).
    ristretto gthumb eog
    # The pictures of the PNG save figures (bench/bench_png_save.cpp).
    mate-backgrounds plasma-workspace-wallpapers
  )
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing ${#missing[@]} Debian packages (a few minutes on a new machine): ${missing[*]}"
  echo "reading the package lists (apt-get update)"
  $sudo apt-get update -qq
  # apt's own lines say which package it is fetching and setting up.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" |
    { grep --line-buffered -E '^(Get:|Setting up|Unpacking)' || true; }
fi

if [ "$mode" = test ]; then
  # The print tests' cups-pdf settings: every job lands as <title>-job_<id>.pdf, named by the
  # job's own title (not one the PostScript converter may or may not carry).
  # scripts/cups-test.sh runs a scheduler for each test run and gives it a cups-pdf instance of
  # its own made from these settings, with a folder of its own under /var/spool/cups-pdf-zendra,
  # so two checkouts' runs at once never see each other's PDFs.
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  conf=/etc/cups/cups-pdf-zendra.conf
  want='Out /var/spool/cups-pdf-zendra
AnonDirName /var/spool/cups-pdf-zendra
Label 2
TitlePref 1
AnonUMask 0000
UserUMask 0000
Grp lp'
  if [ -d /etc/cups ] && [ "$(cat "$conf" 2>/dev/null)" != "$want" ]; then
    printf '%s\n' "$want" | $sudo tee "$conf" >/dev/null
  fi
  if [ ! -d /var/spool/cups-pdf-zendra ]; then
    $sudo mkdir -p /var/spool/cups-pdf-zendra
    $sudo chmod 1777 /var/spool/cups-pdf-zendra
  fi
fi
