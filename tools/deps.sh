#!/usr/bin/env bash
# Installs the Debian packages one task needs, when any is missing (uses sudo when not root):
#
#   bash tools/deps.sh [run]    building and running the program (tools/run.sh)
#   bash tools/deps.sh package  the above and making the Debian package (tools/package.sh)
#   bash tools/deps.sh bench    the above and the benchmarks' loopback servers (tools/bench.sh)
#   bash tools/deps.sh fuzz     the above and clang with its fuzzing runtime (tools/fuzz.sh)
#   bash tools/deps.sh test     everything the tests use (tools/test.sh), their servers among them
#   bash tools/deps.sh --list TASK   prints the packages of TASK and ends
#
# The servers the tests and benchmarks start on 127.0.0.1 (vsftpd, sshd, miniupnpd, Apache, nginx) are
# installed without their system services starting, and the services of those installed here are
# left disabled, so installing them opens no port on this machine. A server that was installed
# before is left as it was.
set -euo pipefail

run=(build-essential cmake pkg-config qt6-base-dev qtkeychain-qt6-dev libcurl4-openssl-dev
     libsodium-dev libssl-dev libx11-dev libminiupnpc-dev libnatpmp-dev ca-certificates)
package=("${run[@]}" dpkg-dev file)
bench=("${run[@]}" python3 python3-pyftpdlib openssl curl nginx-light)
fuzz=("${run[@]}" clang libclang-rt-dev)
test=("${package[@]}" python3 python3-pyftpdlib openssl xvfb xauth fonts-dejavu-core trayer xdotool
      appstream desktop-file-utils lintian xdg-utils dbus-daemon gnome-keyring clang libclang-rt-dev nftables
      vsftpd openssh-server miniupnpd apache2)

# The servers among them, with the system services each package brings (systemd units and
# System V init scripts).
declare -A server_units=([vsftpd]="vsftpd.service" [openssh-server]="ssh.service ssh.socket"
                         [miniupnpd]="miniupnpd.service" [nginx-light]="nginx.service"
                         [apache2]="apache2.service apache-htcacheclean.service")
declare -A server_scripts=([vsftpd]="vsftpd" [openssh-server]="ssh" [miniupnpd]="miniupnpd"
                           [nginx-light]="nginx" [apache2]="apache2 apache-htcacheclean")

list_only=0
if [ "${1:-}" = --list ]; then
    list_only=1
    shift
fi
task="${1:-run}"
case "$task" in
    run) packages=("${run[@]}") ;;
    package) packages=("${package[@]}") ;;
    bench) packages=("${bench[@]}") ;;
    fuzz) packages=("${fuzz[@]}") ;;
    test) packages=("${test[@]}") ;;
    *) echo "usage: bash tools/deps.sh [--list] [run|package|bench|fuzz|test]" >&2; exit 2 ;;
esac
if [ "$list_only" = 1 ]; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

new_servers=()
for p in "${missing[@]}"; do
    if [ -n "${server_units[$p]:-}" ]; then
        new_servers+=("$p")
    fi
done

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# While servers are being installed, Debian's maintainer scripts ask /usr/sbin/policy-rc.d whether
# they may start a service; the answer 101 refuses. One already there is put back afterwards.
policy="${DORVANE_POLICY_RC_D:-/usr/sbin/policy-rc.d}"
saved="$policy.dorvane-saved"
restore_policy() {
    $sudo rm -f "$policy"
    if [ -e "$saved" ]; then
        $sudo mv "$saved" "$policy"
    fi
}
if [ ${#new_servers[@]} -gt 0 ]; then
    if [ -e "$policy" ]; then
        $sudo mv "$policy" "$saved"
    fi
    trap restore_policy EXIT
    trap 'exit 130' INT TERM
    printf '#!/bin/sh\n# tools/deps.sh: no service starts while the test servers are installed.\nexit 101\n' \
        | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
fi

$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"

for p in "${new_servers[@]}"; do
    if command -v systemctl >/dev/null; then
        # Works without a running systemd too: it only removes the links that start the units.
        # shellcheck disable=SC2086
        $sudo systemctl disable --quiet ${server_units[$p]} 2>/dev/null || true
    fi
    for script in ${server_scripts[$p]}; do
        if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$script" ]; then
            $sudo update-rc.d "$script" disable >/dev/null 2>&1 || true
        fi
    done
    echo "Installed $p with its system service disabled (the tests start their own on 127.0.0.1)."
done
