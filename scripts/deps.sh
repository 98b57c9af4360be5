#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang-format groff-base gettext
    libsdl2-dev libasound2-dev libpng-dev libmariadb-dev libmosquitto-dev libjansson-dev
    libavahi-client-dev libpixman-1-dev libxtst-dev libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libsqlite3-dev
    libpcsclite-dev libevdev-dev pcscd vsmartcard-vpcd
    mariadb-server mariadb-client galera-4 rsync mosquitto mosquitto-clients xvfb xauth xdotool
    avahi-daemon avahi-utils dbus-daemon
    clang libclang-rt-14-dev
    libcpp-httplib-dev libmicrohttpd-dev zlib1g-dev libqrencode-dev libjs-chart.js openssl chromium chromium-driver python3-selenium
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
