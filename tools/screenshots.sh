#!/usr/bin/env bash
# Makes the user guide's pictures (docs/images/*.png) from the program's own main window: run it
# again whenever the window changes.
#
#   bash tools/screenshots.sh [BUILD_DIR]      (as root; BUILD_DIR defaults to build-test)
#
# The router's pictures (router-*.png) come from the router test's window, which it runs behind a
# real miniupnpd in network namespaces it makes and deletes itself (tests/support/RouterLab.h).
#
# Everything runs in a network namespace of its own with only a loopback interface, so nothing
# leaves this machine: a web server on port 80 serving the friends' presence files and an
# address-echo page, an FTP server on port 21 taking the upload, an SSH server on port 22 with a
# fresh host key, an X server (Xvfb) with a notification area (trayer), and the names
# the example.net, example.org and example.com names the pictures show pointing at 127.0.0.1
# through a hosts file of the namespace's own. The friends are in each state: online, offline, stale (a
# record three hours old), cannot read (no file; a host name mistyped, which no name server in the
# namespace answers) and never read (a server that holds its reply, so the first read is still under
# way when the picture is taken). The user's own file is served where "My
# address for friends" says, and then, for one picture, looked for where the web server has none. Needs Xvfb, trayer, xdotool, sshd and
# pyftpdlib (bash tools/deps.sh test installs them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python=/usr/bin/python3

if [ "${1:-}" != --inside ]; then
    build="${1:-$root/build-test}"
    [ "$(id -u)" -eq 0 ] || { echo "screenshots.sh: run it as root (it makes a network namespace)" >&2; exit 1; }
    for tool in Xvfb trayer xdotool /usr/sbin/sshd ssh-keygen unshare; do
        command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (bash tools/deps.sh test)" >&2; exit 1; }
    done
    "$python" -c 'import pyftpdlib' 2>/dev/null || { echo "screenshots.sh: pyftpdlib is missing (python3-pyftpdlib)" >&2; exit 1; }
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDORVANE_BUILD_TESTS=ON
    fi
    cmake --build "$build" --target dorvane_screenshots -j "$(nproc)"
    helper="$(find "$build" -name dorvane_screenshots -type f -perm -u+x | head -1)"
    [ -n "$helper" ] || { echo "screenshots.sh: dorvane_screenshots was not built" >&2; exit 1; }
    mkdir -p "$root/docs/images"
    # A network namespace with loopback alone, and a mount namespace for its hosts file.
    status=0
    unshare --net --mount bash "$0" --inside "$helper" || status=1
    # The "Router:" line in each state, as the window shows it behind a real miniupnpd (or the
    # scripted router) in the router test's own namespaces: router-*.png.
    cmake --build "$build" --target tst_router -j "$(nproc)"
    router_test="$(find "$build" -name tst_router -type f -perm -u+x | head -1)"
    DORVANE_PICTURES="$root/docs/images" QT_QPA_PLATFORM=offscreen "$router_test" || status=1
    exit "$status"
fi

helper="$2"
ip link set lo up
scratch="$(mktemp -d)"
chmod 755 "$scratch"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT


# Every name the pictures show, each pointing at the loopback web server (friends keep their
# presence files on web hosts of their own).
names=(ftp.example.net www.example.net checkip.example.net ann.example.org carl.example.com dora.example.net)
printf '127.0.0.1 localhost %s\n' "${names[*]}" >"$scratch/hosts"
mount --bind "$scratch/hosts" /etc/hosts
web="$scratch/web"
record() { mkdir -p "$(dirname "$web/$1")"; printf '%s\r\n' "$2" >"$web/$1"; }
record "~ann/rozezizud/ZoziRuva.txt" "Ip: 198.51.100.23:11676 NickName: Ann::"
record "~bob/ZoziRuva.txt" "Ip: OFFLINE:11676 NickName: Bob::"
record "~carl/rozezizud/ZoziRuva.txt" "Ip: 192.0.2.61:11676 NickName: Carl::"
touch -d '3 hours ago' "$web/~carl/rozezizud/ZoziRuva.txt"
mkdir -p "$web/~zed/rozezizud"
# The address-echo page answers with a documentation address as the user's public one; Eve's
# server holds its reply.
printf '{"/": {"status": 200, "reason": "OK", "body": "203.0.113.7\\n"}, "/~eve/rozezizud/ZoziRuva.txt": {"hang": true}}' \
    >"$web/_routes.json"

coproc WEB { exec "$python" "$root/tests/fixtures/http_fixture.py" "$web" 80; }
pids+=("$WEB_PID")
read -r _ <&"${WEB[0]}"
coproc FTP { FTP_FIXTURE_PORT=21 exec "$python" "$root/tests/fixtures/ftp_fixture.py" "$web/~zed" zed secret; }
pids+=("$FTP_PID")
read -r _ <&"${FTP[0]}"

# An SSH server not seen before: it shows its host key, and nobody gets past it.
mkdir -p "$scratch/ssh" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$scratch/ssh/ssh_host_ed25519_key"
cat >"$scratch/ssh/sshd_config" <<EOF
Port 22
ListenAddress 127.0.0.1
HostKey $scratch/ssh/ssh_host_ed25519_key
PidFile $scratch/ssh/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
AllowUsers nobody-here
EOF
/usr/sbin/sshd -D -e -f "$scratch/ssh/sshd_config" 2>"$scratch/ssh/log" &
pids+=($!)

# Two installations: one publishing by FTP with its friends, one by SFTP to the new server.
install() {
    local folder="$scratch/$1" protocol="$2" port="$3"
    mkdir -p "$folder/data"
    printf 'http://ann.example.org/~ann/rozezizud/ZoziRuva.txt\r\nhttp://www.example.net/~bob/ZoziRuva.txt\r\nhttp://carl.example.com/~carl/rozezizud/ZoziRuva.txt\r\nhttp://dora.example.net/~dora/rozezizud/ZoziRuva.txt\r\nhttp://www.example.net/~eve/rozezizud/ZoziRuva.txt\r\nhttp://fred.exmaple.org/~fred/ZoziRuva.txt\r\n' \
        >"$folder/data/SitesList.txt"
    # Numbers as settings.ini keeps them: 80-bit values, 22 is 00000000000000B00340.
    printf '[Form1]\r\nEditPath_Text=rozezizud/\r\nEditHost_Text=ftp.example.net\r\nEditUser_Text=zed\r\nEditRozezizudPath_Text=/usr/bin/rozezizud\r\nEditNickName_Text=Zed\r\nCheckBoxPassiveMode_Checked=TRUE\r\nJvDBSpinEditPort_Value=%s\r\nJvEditPassword_Text=secret\r\nComboBoxProtocol_Text=%s\r\n\r\n[Network]\r\nWanIpService1=\r\nWanIpService2=\r\nWanIpFallbacks=http://checkip.example.net/\r\nVersionHost=127.0.0.1:9\r\n\r\n[Share]\r\nMyAddress=http://www.example.net/~zed/rozezizud/ZoziRuva.txt\r\n\r\n' \
        "$port" "$protocol" >"$folder/settings.ini"
}
install main FTP 00000000000000A80340
install sftp SFTP 00000000000000B00340

exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
display=""
read -r -t 20 display <&3 || true
exec 3<&-
[ -n "$display" ] || { cat "$scratch/xvfb.log"; echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
trayer --edge top --align center --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$scratch/home"
chmod 700 "$scratch/home"
env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_RUNTIME_DIR="$scratch/home" DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/dorvane-screenshots" \
    QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
    "$helper" "$root/docs/images" "$scratch/main" "$scratch/sftp"
