#!/usr/bin/env bash
# The program installed as a desktop application: the tree `cmake --install` makes, the Debian
# package CPack builds (unpacked into a scratch root), and starts from the launcher entry and then
# from a terminal on a private X server by a user who cannot write the installed files, which
# share one set of settings and friends. The manual page and the package's documents are there,
# and Debian's package checker (lintian, when installed) accepts the package.
#
#   tst_install.sh BUILD_DIR APP_ID VERSION CLOSE_WINDOW FIXTURES_DIR
#
# Everything goes to a scratch folder; HOME and the XDG folders of every run point there.
set -uo pipefail
build="$1" id="$2" version="$3" close_window="$4" fixtures="$5"
cmake="${CMAKE_COMMAND:-cmake}" cpack="${CPACK_COMMAND:-cpack}"
python=/usr/bin/python3

scratch="$(mktemp -d)"
chmod 755 "$scratch"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    chmod -R u+w "$scratch" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

# Width and height of a PNG file, from its header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}
# In a sanitizer build the program keeps its sanitizer options, which the clean environments below
# would drop; leaks are left to the other tests, whose suppressions (libraries' buffers kept until
# the process ends) the user the program runs as here may not be able to read.
sanitizer_env=()
if [ -n "${ASAN_OPTIONS:-}" ]; then sanitizer_env+=("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0"); fi
if [ -n "${UBSAN_OPTIONS:-}" ]; then sanitizer_env+=("UBSAN_OPTIONS=$UBSAN_OPTIONS"); fi

# Every run of the program gets a scratch home and no display.
run_program() {
    env -i "${sanitizer_env[@]}" PATH=/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_DATA_HOME="$scratch/home/.local/share" LC_ALL=C.UTF-8 "$@"
}

# What an installation holds under PREFIX, relative to it.
installed_files() {
    echo bin/dorvane
    echo "share/applications/$id.desktop"
    echo "share/metainfo/$id.metainfo.xml"
    for size in 16 22 24 32 48 64 128 256; do
        echo "share/icons/hicolor/${size}x$size/apps/$id.png"
    done
    echo "share/icons/hicolor/scalable/apps/$id.svg"
    echo share/man/man1/dorvane.1.gz
    for file in copyright changelog.gz user-guide.md settings.md; do
        echo "share/doc/dorvane/$file"
    done
}

# The first bytes of a gzip file: its magic, deflate, no file name, no time stamp, and the flag of
# the best compression, as gzip -9n writes them.
gzip_head() { od -An -tu1 -N9 "$1" | tr -s ' ' | sed 's/^ //'; }
# A manual page as man shows it, and what groff says about it (empty when it has nothing to say).
man_text() { MANWIDTH=80 man -E UTF-8 -l "$1" 2>/dev/null; }
man_warnings() { LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null; }

check_tree() {
    local prefix="$1" where="$2" file size
    while read -r file; do
        check "$where: $file is there" test -f "$prefix/$file"
    done < <(installed_files)
    check "$where: the program can be run" test -x "$prefix/bin/dorvane"
    for size in 16 22 24 32 48 64 128 256; do
        file="$prefix/share/icons/hicolor/${size}x$size/apps/$id.png"
        [ -f "$file" ] && check "$where: the ${size}px icon is ${size}x$size" \
            same_text "$(png_size "$file")" "${size}x$size"
    done
    check "$where: the scalable icon is an SVG" \
        grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
    local entry="$prefix/share/applications/$id.desktop"
    check "$where: the launcher entry is in Network and InstantMessaging" \
        grep -qx 'Categories=Network;InstantMessaging;' "$entry"
    check "$where: the launcher entry names the icon by the id" grep -qx "Icon=$id" "$entry"
    check "$where: the launcher entry opens dorvane: links" grep -qx 'MimeType=x-scheme-handler/dorvane;' "$entry"
    # The desktop's own look-up, with this installation's data folder alone (no system entries).
    if command -v xdg-mime >/dev/null; then
        mkdir -p "$scratch/xdg-home-$where"
        check "$where: xdg-mime names the launcher entry as the handler of dorvane: links" \
            same_text "$(env -i PATH=/usr/bin:/bin HOME="$scratch/xdg-home-$where" XDG_DATA_DIRS="$prefix/share" \
                xdg-mime query default x-scheme-handler/dorvane)" "$id.desktop"
    else
        echo "SKIP   $where: xdg-mime is not installed (xdg-utils)"
    fi
    if command -v desktop-file-validate >/dev/null; then
        check "$where: desktop-file-validate accepts the launcher entry" desktop-file-validate "$entry"
    else
        echo "SKIP   $where: desktop-file-validate is not installed"
    fi
    local metainfo="$prefix/share/metainfo/$id.metainfo.xml"
    check "$where: appstreamcli accepts the metadata" appstreamcli validate --no-net --pedantic "$metainfo"
    check "$where: the metadata's id is the application's" grep -q "<id>$id</id>" "$metainfo"
    check "$where: the metadata's launchable is the entry" \
        grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
    check "$where: the metadata's release is the program's version" \
        grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo"
    check "$where: --version answers with no display" \
        same_text "$(run_program "$prefix/bin/dorvane" --version)" "dorvane $version"
    local help
    help="$(run_program "$prefix/bin/dorvane" --help)"
    check "$where: --help answers with no display and exits 0" test $? -eq 0
    check "$where: --help names the launcher's option" has_text "$help" "--user-data"
    check "$where: --help names the row argument" has_text "$help" "[row]"

    local page="$prefix/share/man/man1/dorvane.1.gz"
    check "$where: the manual page is compressed by gzip -9n" same_text "$(gzip_head "$page")" "31 139 8 0 0 0 0 0 2"
    check "$where: the manual page names the program's version" \
        grep -q "^\.TH DORVANE 1 [0-9-]* \"Dorvane $version\"" <(zcat "$page")
    local section
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
        check "$where: the manual page has its $section section" grep -qx "\.SH $section" <(zcat "$page")
    done
    if command -v man >/dev/null; then
        check "$where: man reads the manual page without a warning" same_text "$(man_warnings "$page")" ""
        local shown option
        shown="$(man_text "$page")"
        # Every option --help lists is in the manual page.
        for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
            check "$where: the manual page describes $option" has_text "$shown" "$option"
        done
        # Each example's command shows whole on one line of 80 columns, as it is to be typed.
        local example
        while read -r example; do
            check "$where: the manual page shows the example $example on one line" \
                grep -qxE " +$(sed 's/[][\.*^$?+(){}|/]/\\&/g' <<<"$example")" <<<"$shown"
        done < <(zcat "$page" | awk '/^\.SH/ { examples = $2 == "EXAMPLES" } /^\.RS/ { block = 1 } /^\.RE/ { block = 0 }
                                    examples && block && sub(/^\.B /, "")' |
            sed -E 's/\\%//g; s/\\-/-/g; s/\\\(aq/'"'"'/g')
    else
        echo "SKIP   $where: reading the manual page: man (man-db) is not installed"
    fi
    # Every picture and page the installed guide and settings reference link to is installed
    # beside them (a link into the source tree would lead nowhere once installed).
    local doc target
    for doc in user-guide.md settings.md; do
        while read -r target; do
            check "$where: $doc's link to $target leads to an installed file" \
                test -f "$prefix/share/doc/dorvane/$target"
        done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$prefix/share/doc/dorvane/$doc" | sed -E 's/^\]\(//; s/[#)].*$//' | sort -u)
    done
    check "$where: the changelog's latest entry is this version" \
        grep -q "^dorvane ($version) " <(zcat "$prefix/share/doc/dorvane/changelog.gz" | head -1)
    check "$where: the copyright file is in the machine-readable format" \
        grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "$prefix/share/doc/dorvane/copyright"
}

# --- cmake --install ------------------------------------------------------------------------
echo "== the install tree"
if "$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1; then
    check_tree "$scratch/prefix" "install"
else
    cat "$scratch/install.log"
    check "cmake --install" false
fi

# --- cpack -G DEB ---------------------------------------------------------------------------
echo "== the Debian package"
mkdir -p "$scratch/package"
if ! (cd "$scratch/package" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" \
        -B "$scratch/package") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    check "cpack -G DEB" false
    finish
fi
debs=("$scratch"/package/dorvane_"$version"_*.deb)
check "one package, dorvane_${version}_<arch>.deb" test "${#debs[@]}" -eq 1 -a -f "${debs[0]}"
deb="${debs[0]}"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "       Depends: $depends"
# dpkg-shlibdeps writes the libraries' packages with the least version the binary needs.
for package in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libsodium23 libc6; do
    check "the package depends on $package, as computed from the binary" \
        grep -qE "(^|, )$package \(>= [^)]+\)" <<<"$depends"
done
check "the package is named dorvane at the program's version" \
    same_text "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" "Package: dorvane Version: $version "
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
check_tree "$root/usr" "package"
check "the package holds nothing beyond /usr" \
    same_text "$(cd "$root" && find . -mindepth 1 -maxdepth 1 | tr '\n' ' ')" "./usr "
# The handlers' database is the system's, made by the package manager's trigger, never shipped.
check "the package holds no handlers' database" test ! -e "$root/usr/share/applications/mimeinfo.cache"
check "the package's description names FTP, FTPS and SFTP" \
    grep -q "FTP, FTPS or SFTP" <(dpkg-deb -f "$deb" Description)
check "every file of the package belongs to root" \
    same_text "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"' | head -3)" ""
check "the package's folders are 0755, its program 0755 and its other files 0644" \
    same_text "$(dpkg-deb -c "$deb" | awk '{ want = substr($1, 1, 1) == "d" || $6 == "./usr/bin/dorvane" ? "rwxr-xr-x" : "rw-r--r--";
                                             if (substr($1, 2) != want) print $1, $6 }' | head -3)" ""
check "the packaged program is stripped" same_text "$(readelf -S "$root/usr/bin/dorvane" | grep -c '\.symtab')" 0
if command -v lintian >/dev/null; then
    lintian_output="$(lintian --fail-on error,warning "$deb" 2>&1)"
    lintian_status=$?
    [ -n "$lintian_output" ] && sed 's/^/       lintian: /' <<<"$lintian_output"
    check "lintian reports no error and no warning on the package" test "$lintian_status" -eq 0
else
    echo "SKIP   lintian on the package: lintian is not installed (tools/deps.sh test installs it)"
fi

# --- a start from the launcher entry ---------------------------------------------------------
echo "== a start from the launcher entry"
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP   the start from the launcher entry: $tool is not installed"
        finish
    fi
done
home="$scratch/home" cwd="$scratch/cwd" runtime="$scratch/runtime"
mkdir -p "$home/.config/dorvane" "$cwd" "$runtime"
chmod 700 "$runtime"

# The address-echo service answers on loopback; the other services are a closed port.
mkdir -p "$scratch/echo"
cat >"$scratch/echo/_routes.json" <<'EOF'
{"/": {"status": 200, "reason": "OK", "body": "<title>Find My IP Address : 203.0.113.7</title>"}}
EOF
coproc ECHO_SERVER { exec "$python" "$fixtures/http_fixture.py" "$scratch/echo"; }
pids+=("$ECHO_SERVER_PID")
read -r echo_port <&"${ECHO_SERVER[0]}"
closed="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
# The router is never asked from a test: "Open the port on my router" is off.
printf '[Network]\r\nWanIpService1=127.0.0.1:%s\r\nWanIpService2=127.0.0.1:%s\r\nWanIpFallbacks=http://127.0.0.1:%s/\r\nVersionHost=127.0.0.1:%s\r\n\r\n[Router]\r\nOpenPort=FALSE\r\n\r\n' \
    "$echo_port" "$closed" "$closed" "$closed" >"$home/.config/dorvane/settings.ini"

# The user who starts it cannot write the installed files, as after a package's installation.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$home" "$cwd" "$runtime"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    chmod -R a-w "$root"
fi

exec_line="$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")"
read -r -a words <<<"$exec_line"
check "the entry's Exec line starts the installed program" same_text "${words[0]}" dorvane
check "the entry's Exec line passes the link it opens last, as %u" same_text "${words[-1]}" %u
without_link="${exec_line% %u}"
check "the entry's Exec line passes no other field code" test "${without_link/\%/}" = "$without_link"
# The words the desktop runs: with no link %u goes; with one it is that link, as one word.
launch_words() {
    local word
    for word in "${words[@]:1}"; do
        if [ "$word" = %u ]; then
            [ $# -gt 0 ] && printf '%s\0' "$1"
        else
            printf '%s\0' "$word"
        fi
    done
}

exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
display=""
read -r -t 20 display <&3
exec 3<&-
if [ -z "$display" ]; then
    cat "$scratch/xvfb.log"
    check "Xvfb starts" false
    finish
fi
export DISPLAY=":$display"

# Waits (up to a minute) for a viewable window with the given title; prints its id.
window() {
    local found
    for _ in $(seq 600); do
        found="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}
# Answers a message box by a key, as a user at the keyboard would.
answer() {
    local box
    box="$(window "$1")" || { echo "       no window titled '$1'"; return 1; }
    xdotool windowfocus --sync "$box" && sleep 0.3 && xdotool key "$2"
}

# Starts the unpacked program as the launcher entry does, with the given link if any, in the
# background; its pid in $!.
launch() {
    local arguments=()
    mapfile -d '' -t arguments < <(launch_words "$@")
    (cd "$cwd" && exec "${as_user[@]}" env -i "${sanitizer_env[@]}" PATH=/usr/bin:/bin HOME="$home" \
        XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 \
        "$root/usr/bin/dorvane" "${arguments[@]}") >>"$scratch/program.log" 2>&1 &
}
# Waits (up to 30 s) for a process to end; its exit status, or 1 when it did not end.
ended() {
    local status=1
    for _ in $(seq 300); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            status=$?
            break
        fi
        sleep 0.1
    done
    return "$status"
}

launch
program=$!
pids+=("$program")

# A first start from the menu makes the data folder, so no friends list can be there yet: it
# starts empty, with no error report (which would come before the window, titled "dorvane").
shown() { window "$1" >/dev/null; }
check "the main window is shown" shown "Dorvane By Zelkora"
no_report() { ! xdotool search --onlyvisible --name '^dorvane$' >/dev/null 2>&1; }
check "the first start reports nothing" no_report
check "the window takes the close request" "$close_window" "Dorvane By Zelkora"
check "the close asks, and is answered Yes" answer Exit y
ended "$program"
status=$?
check "the program ends, exit status 0" test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$scratch/program.log"

data="$home/.local/share/dorvane"
check "the per-user data folder was made, for its owner alone" \
    same_text "$(stat -c %a "$data" 2>&1)" 700
check "the friends list was written to the data folder" test -f "$data/SitesList.txt"
check "the presence file of the close was written to the data folder" \
    grep -q '^Ip: OFFLINE:' "$data/ZoziRuva.txt"
check "nothing was written to the current directory" same_text "$(ls -A "$cwd")" ""
check "nothing was written to the home folder itself" \
    same_text "$(find "$home" -maxdepth 1 -type f | wc -l)" 0
check "the settings were written to the user's configuration folder" \
    grep -q '^\[Form1\]' "$home/.config/dorvane/settings.ini"
check "the settings file kept its services" \
    grep -q "^WanIpService1=127.0.0.1:$echo_port" "$home/.config/dorvane/settings.ini"
check "no settings file beside the installed program" test ! -e "$root/usr/bin/settings.ini"

# --- invitation links, opened as the desktop opens them --------------------------------------
echo "== invitation links"
first_friend="http://127.0.0.1:$closed/bob/ZoziRuva.txt"
second_friend="http://127.0.0.1:$closed/carol/ZoziRuva.txt"
link() { "$python" -c 'import sys, urllib.parse; print("dorvane:add?url=" + urllib.parse.quote(sys.argv[1], safe="") + "&name=" + sys.argv[2])' "$1" "$2"; }
launch "$(link "$first_friend" Bob)"
program=$!
pids+=("$program")
check "a start with a link opens the Add Site dialog, answered Ok" answer 'Add Site \(user\)' Return
launch "$(link "$second_friend" Carol)"
second=$!
ended "$second"
check "a second start hands its link over and ends, exit status 0" test $? -eq 0
check "the running copy opens the Add Site dialog for it, answered Ok" answer 'Add Site \(user\)' Return
check "the window takes the close request" "$close_window" "Dorvane By Zelkora"
check "the close asks, and is answered Yes" answer Exit y
ended "$program"
check "the program ends, exit status 0" test $? -eq 0
check "both friends were added, in order" \
    same_text "$(tr -d '\r' <"$data/SitesList.txt" | tail -2 | tr '\n' ' ')" "$first_friend $second_friend "

# --- a start from a terminal -----------------------------------------------------------------
# `dorvane` typed in a terminal, with no option, in a folder of the user's own: the installed
# program uses the settings and the friends list of the starts from the launcher entry, and
# writes nothing beside itself or in that folder.
echo "== a start from a terminal"
terminal="$scratch/terminal"
mkdir -p "$terminal"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$terminal"
touch "$scratch/before-terminal"
(cd "$terminal" && exec "${as_user[@]}" env -i "${sanitizer_env[@]}" PATH="$root/usr/bin:/usr/bin:/bin" HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$runtime" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 dorvane) >>"$scratch/program.log" 2>&1 &
program=$!
pids+=("$program")
# A report ("File not found" for a list that is not there) would come before the window.
check "a window is shown" shown "(Dorvane By Zelkora|dorvane)"
check "the start reports nothing (the friends list is found)" no_report
no_report || answer dorvane Return
check "the main window is shown" shown "Dorvane By Zelkora"
check "the window takes the close request" "$close_window" "Dorvane By Zelkora"
check "the close asks, and is answered Yes" answer Exit y
ended "$program"
check "the program ends, exit status 0" test $? -eq 0
written_now() { [ -n "$(find "$1" -newer "$scratch/before-terminal" 2>/dev/null)" ] || { echo "       $1 was not written"; return 1; }; }
check "the friends list of the launcher's starts was read and written back" written_now "$data/SitesList.txt"
check "it holds both friends" \
    same_text "$(tr -d '\r' <"$data/SitesList.txt" | tail -2 | tr '\n' ' ')" "$first_friend $second_friend "
check "the presence file of the close was written to the data folder" written_now "$data/ZoziRuva.txt"
check "the settings were written to the user's configuration folder" written_now "$home/.config/dorvane/settings.ini"
check "the settings file kept its services" \
    grep -q "^WanIpService1=127.0.0.1:$echo_port" "$home/.config/dorvane/settings.ini"
check "nothing was written to the terminal's folder" same_text "$(ls -A "$terminal")" ""
check "nothing was written beside the installed program" same_text "$(ls -A "$root/usr/bin")" "dorvane"
check "nothing was written to the launcher's current directory" same_text "$(ls -A "$cwd")" ""
finish
