#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config qt6-base-dev libcurl4-openssl-dev libsodium-dev
          libx11-dev python3 python3-pyftpdlib xvfb xauth fonts-dejavu-core ca-certificates
          trayer xdotool clang libclang-rt-dev dpkg-dev appstream desktop-file-utils
          libssl-dev openssl vsftpd openssh-server qtkeychain-qt6-dev gnome-keyring dbus-daemon)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
