#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrune builds with, when any is missing.
# Uses apt-get (through sudo when not root); downloads nothing from anywhere else.
set -euo pipefail
PKGS=(build-essential cmake ninja-build ccache pkg-config libgdal-dev libsqlite3-dev libgoogle-perftools-dev gdal-bin libboost-dev nlohmann-json3-dev libfmt-dev
      libcli11-dev libgtest-dev libgmock-dev googletest libbenchmark-dev qt6-base-dev
      qgis python3-qgis qgis-providers chromium)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# sudo resets the environment, so the frontend is passed on the command itself.
APT=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get)
"${APT[@]}" update -qq
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
