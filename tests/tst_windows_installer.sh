#!/usr/bin/env bash
# The Windows zip and installer (tools/windows/package.sh): the zip holds the stripped program
# with every DLL it loads that Windows does not have; the installer, run silently (/S) under Wine
# for a new user (a Wine prefix of its own), installs without administrator rights into the
# user's programs folder, with a Start-menu entry that starts the program in that folder, dorvane:
# links and an uninstaller entry for the user; the program starts from there; the uninstaller
# (/S) removes all of it and keeps the user's settings.ini and friends list, or with
# /REMOVESETTINGS removes those too, and the password the Credential Manager keeps for it. While
# Dorvane runs from the install folder neither goes on.
#
#   tst_windows_installer.sh DIST VERSION WINE_RUN CREDENTIAL_TOOL
set -uo pipefail
dist="$1" version="$2" wine_run="$3" credential_tool="$4"
zip="$dist/Dorvane-$version-win64.zip"
setup="$dist/Dorvane-$version-setup.exe"
host=x86_64-w64-mingw32

source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

# On an X server of its own (when there is one to start), where the installed program can run
# with the only platform it ships, Qt's windows platform: the test's Wine desktop starts there.
if [ -z "${DORVANE_INSTALLER_DISPLAY:-}" ] && command -v "${DORVANE_XVFB:-Xvfb}" >/dev/null; then
    DORVANE_INSTALLER_DISPLAY=1 exec bash "$(dirname "${BASH_SOURCE[0]}")/support/with_xvfb.sh" bash "$0" "$@"
fi

for file in "$zip" "$setup"; do
    [ -e "$file" ] || { echo "FAIL!  $file is missing: the build makes it (target dorvane_dist)"; exit 1; }
done

scratch="$(mktemp -d)"
export DORVANE_WINEPREFIX="$scratch/wine"
cleanup() {
    WINEPREFIX="$DORVANE_WINEPREFIX" wineserver -k 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

# The zip: one folder, the program and Qt's windows platform in it, nothing unstripped, and every
# DLL that a shipped file imports is shipped or one of Windows' own (as Wine has them).
(cd "$scratch" && unzip -q "$zip")
folder="$scratch/Dorvane-$version"
check "the zip holds Dorvane-$version/dorvane.exe" test -f "$folder/dorvane.exe"
check "the zip holds Qt's windows platform" test -f "$folder/platforms/qwindows.dll"
check "the zip holds no settings.ini (the program writes it beside itself)" test ! -e "$folder/settings.ini"
check "the zip holds an empty friends list" same_text "$(stat -c %s "$folder/SitesList.txt" 2>&1)" 0
"$wine_run" cmd /c exit >/dev/null 2>&1
system32="$DORVANE_WINEPREFIX/drive_c/windows/system32"
unshipped="" unstripped=""
while IFS= read -r -d '' binary; do
    "$host-objdump" -h "$binary" | grep -q '\.debug_' && unstripped+=" ${binary#"$folder"/}"
    while read -r dll; do
        [ -n "$(find "$folder" -maxdepth 1 -iname "$dll")" ] && continue
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll")" ] && continue
        # API sets: names that every Windows 10 maps to its own DLLs.
        [[ "${dll,,}" == api-ms-win-* || "${dll,,}" == ext-ms-win-* ]] && continue
        unshipped+=" $dll"
    done < <("$host-objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$folder" \( -name '*.exe' -o -name '*.dll' \) -print0)
check "every DLL imported is shipped or Windows' own" same_text "$unshipped" ""
check "every program file is stripped" same_text "$unstripped" ""

user_dir() { "$wine_run" cmd /c "echo $1" 2>/dev/null | tr -d '\r'; }
unix_of() { WINEPREFIX="$DORVANE_WINEPREFIX" winepath -u "$1" 2>/dev/null; }
reg_value() {
    "$wine_run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_default() {
    "$wine_run" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'
}
# Whether a process whose command line matches $1 runs in this test's Wine prefix.
running_here() {
    local pid
    for pid in $(pgrep -f "$1"); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$DORVANE_WINEPREFIX" && return 0
    done
    return 1
}
# The uninstaller copies itself away (Un_A.exe in the temporary folder), starts the copy and
# returns at once: wait for the copy, in this test's Wine prefix, to end.
uninstaller_running() { running_here 'Un_A\.exe'; }
uninstall() {
    "$wine_run" "$1" /S "${@:2}"
    sleep 0.5
    for _ in $(seq 150); do
        uninstaller_running || return 0
        sleep 0.2
    done
    return 1
}
# The working folder a shortcut (.lnk) names: its StringData's WORKING_DIR.
lnk_working_dir() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
at = 76
if flags & 0x1:  # HasLinkTargetIDList
    at += 2 + struct.unpack_from("<H", data, at)[0]
if flags & 0x2:  # HasLinkInfo
    at += struct.unpack_from("<I", data, at)[0]
unicode = flags & 0x80
for bit in (0x4, 0x8, 0x10):  # NAME_STRING, RELATIVE_PATH, WORKING_DIR
    if not flags & bit:
        if bit == 0x10:
            sys.exit(0)
        continue
    count = struct.unpack_from("<H", data, at)[0]
    size = count * 2 if unicode else count
    text = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "latin-1")
    at += 2 + size
    if bit == 0x10:
        print(text.rstrip("\0"))
EOF
}

# Installed silently, as a new user.
"$wine_run" "$setup" /S
status=$?
check "the installer ends well" same_text "$status" 0
local_app_data="$(user_dir %LOCALAPPDATA%)"
install_dir="$local_app_data\\Programs\\Dorvane"
install_unix="$(unix_of "$install_dir")"
start_menu="$(unix_of "$(user_dir %APPDATA%)\\Microsoft\\Windows\\Start Menu\\Programs")"
check "dorvane.exe is in the user's programs folder" test -f "$install_unix/dorvane.exe"
check "the uninstaller is beside it" test -f "$install_unix/uninstall.exe"
check "an empty friends list is beside it" same_text "$(stat -c %s "$install_unix/SitesList.txt" 2>&1)" 0
check "nothing went to Program Files" test ! -e "$DORVANE_WINEPREFIX/drive_c/Program Files/Dorvane"
check "the Start-menu entry is there" test -f "$start_menu/Dorvane.lnk"
check "the Start-menu entry starts in the install folder" \
    same_text "$(lnk_working_dir "$start_menu/Dorvane.lnk")" "$install_dir"
check "dorvane: links open the installed program" \
    same_text "$(reg_default 'HKCU\Software\Classes\dorvane\shell\open\command')" "\"$install_dir\\dorvane.exe\" \"%1\""
check "dorvane: is a link scheme" same_text "$(reg_value 'HKCU\Software\Classes\dorvane' 'URL Protocol')" ""
check "the scheme is the user's, not the machine's" \
    same_text "$("$wine_run" reg query 'HKLM\Software\Classes\dorvane' >/dev/null 2>&1; echo $?)" 1
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dorvane'
check "the user's programs list names Dorvane" same_text "$(reg_value "$uninstall_key" DisplayName)" Dorvane
check "with its version" same_text "$(reg_value "$uninstall_key" DisplayVersion)" "$version"
check "and its uninstaller" same_text "$(reg_value "$uninstall_key" UninstallString)" "\"$install_dir\\uninstall.exe\""

# The installed program starts (and answers --version) from its folder.
version_text="$(cd "$install_unix" && "$wine_run" "$install_unix/dorvane.exe" --version 2>/dev/null | tr -d '\r')"
check "the installed program starts and answers --version" has_text "$version_text" "dorvane $version"

# The user's own files stay when the program is uninstalled.
printf '[Publisher]\r\n' >"$install_unix/settings.ini"
printf 'http://127.0.0.1/friend.txt\r\n' >"$install_unix/SitesList.txt"
check "the uninstaller ends" uninstall "$install_dir\\uninstall.exe"
check "the program is gone" test ! -e "$install_unix/dorvane.exe"
check "its DLLs and plugins are gone" \
    same_text "$(find "$install_unix" -iname '*.dll' | wc -l)" 0
check "the Start-menu entry is gone" test ! -e "$start_menu/Dorvane.lnk"
check "the link scheme is gone" \
    same_text "$("$wine_run" reg query 'HKCU\Software\Classes\dorvane' >/dev/null 2>&1; echo $?)" 1
check "the programs list entry is gone" \
    same_text "$("$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; echo $?)" 1
check "settings.ini is kept" same_text "$(cat "$install_unix/settings.ini" 2>/dev/null)" $'[Publisher]\r'
check "the friends list is kept" test -f "$install_unix/SitesList.txt"
check "nothing else is left" same_text "$(LC_ALL=C ls "$install_unix" | tr '\n' ' ')" "SitesList.txt settings.ini "

# Installed again over the kept files, then removed with them when asked.
"$wine_run" "$setup" /S
check "installing again keeps settings.ini" test -f "$install_unix/settings.ini"
check "installing again keeps the friends list" \
    same_text "$(cat "$install_unix/SitesList.txt" 2>&1)" $'http://127.0.0.1/friend.txt\r'
check "the uninstaller with /REMOVESETTINGS ends" uninstall "$install_dir\\uninstall.exe" /REMOVESETTINGS
check "with /REMOVESETTINGS the folder is gone" test ! -e "$install_unix"

# While Dorvane runs from the install folder, neither the installer nor the uninstaller goes on:
# a silent one gives up at once (exit code 3) and changes nothing; once it has quit, they do.
"$wine_run" "$setup" /S
# Dorvane in a network namespace of its own, with only loopback: nothing it tries reaches out.
dorvane_running() { running_here 'Programs.Dorvane.dorvane\.exe'; }
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && [ -n "${DISPLAY:-}" ]; then
    (cd "$install_unix" && exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
        "$wine_run" "$install_unix/dorvane.exe" >/dev/null 2>&1) &
    for _ in $(seq 100); do
        dorvane_running && break
        sleep 0.2
    done
    sleep 2
    check "Dorvane runs from the install folder" dorvane_running
    rm -f "$start_menu/Dorvane.lnk"
    "$wine_run" "$setup" /S
    status=$?
    check "the installer gives up while Dorvane runs" same_text "$status" 3
    check "and installs nothing" test ! -e "$start_menu/Dorvane.lnk"
    check "the uninstaller ends while Dorvane runs" uninstall "$install_dir\\uninstall.exe" /REMOVESETTINGS
    check "and removes nothing" test -f "$install_unix/uninstall.exe" -a -f "$install_unix/dorvane.exe"
    for pid in $(pgrep -f 'Programs.Dorvane.dorvane\.exe'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$DORVANE_WINEPREFIX" && kill -KILL "$pid"
    done
    for _ in $(seq 50); do
        dorvane_running || break
        sleep 0.2
    done
    "$wine_run" "$setup" /S
    status=$?
    check "once Dorvane has quit the installer goes on" same_text "$status" 0
    check "and installs" test -f "$start_menu/Dorvane.lnk"
else
    echo "SKIP   Dorvane running while installing: it runs on an X server (Xvfb) in a network namespace of its own, which needs root and unshare"
fi

# The password in the Credential Manager (settings.ini names its entry) stays with the settings,
# and goes with them when asked.
entry=0123456789abcdef0123456789abcdef
printf '[Form1]\r\nJvEditPassword_Text={keyring}%s\r\n' "$entry" >"$install_unix/settings.ini"
"$wine_run" "$credential_tool" write "$entry" s3cret
check "the test's Credential Manager entry is there" same_text "$("$wine_run" "$credential_tool" exists "$entry"; echo $?)" 0
check "the uninstaller ends" uninstall "$install_dir\\uninstall.exe"
check "without /REMOVESETTINGS the password stays" same_text "$("$wine_run" "$credential_tool" exists "$entry"; echo $?)" 0
"$wine_run" "$setup" /S
check "the uninstaller with /REMOVESETTINGS ends" uninstall "$install_dir\\uninstall.exe" /REMOVESETTINGS
check "with /REMOVESETTINGS the password in the Credential Manager is gone" \
    same_text "$("$wine_run" "$credential_tool" exists "$entry"; echo $?)" 1
check "and the folder" test ! -e "$install_unix"

finish
