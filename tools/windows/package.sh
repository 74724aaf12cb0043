#!/usr/bin/env bash
# Makes the Windows zip and installer from a built dorvane.exe (the build's dorvane_dist target
# runs it):
#
#   package.sh DORVANE_EXE VERSION PREFIX DIST ICON
#
# DIST/Dorvane-VERSION/ is the program's folder as shipped: dorvane.exe, every DLL it and its Qt
# plugins load that is not Windows' own (found in PREFIX/bin, where tools/windows.sh put Qt's,
# the libraries' and the MinGW runtime's), Qt's plugins (the windows platform, the Vista style,
# the ico/gif/jpeg readers, Windows' own TLS for Qt Network), all stripped.
# DIST/Dorvane-VERSION-win64.zip holds that folder and an empty SitesList.txt;
# DIST/Dorvane-VERSION-setup.exe installs it (dist/windows/dorvane.nsi).
set -euo pipefail
exe="$1" version="$2" prefix="$3" dist="$4" icon="$5"
root="$(cd "$(dirname "$0")/../.." && pwd)"
host=x86_64-w64-mingw32
name="Dorvane-$version"
stage="$dist/$name"

rm -rf "$stage" "$dist/$name-win64.zip" "$dist/$name-setup.exe"
mkdir -p "$stage"
install -m 755 "$exe" "$stage/dorvane.exe"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll \
              imageformats/qgif.dll imageformats/qjpeg.dll tls/qschannelbackend.dll; do
    install -D -m 644 "$prefix/plugins/$plugin" "$stage/$plugin"
done

# The DLLs each file imports, and theirs, as found in the prefix; the others are Windows' own
# (KERNEL32, USER32, WS2_32, CRYPT32, ...), which the program finds on every Windows.
imports() { "$host-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
declare -A seen=()
queue=("$stage/dorvane.exe" "$stage"/*/*.dll)
system=()
while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        found="$(find "$prefix/bin" -maxdepth 1 -iname "$dll" | head -n1)"
        if [ -n "$found" ]; then
            install -m 644 "$found" "$stage/$(basename "$found")"
            queue+=("$stage/$(basename "$found")")
        else
            system+=("$dll")
        fi
    done < <(imports "$file")
done
echo "Windows' own DLLs it loads: $(printf '%s\n' "${system[@]}" | sort -f | tr '\n' ' ')"
find "$stage" -name '*.dll' -o -name '*.exe' | xargs "$host-strip" --strip-unneeded

# The zip: the folder, with the files in a fixed order, and an empty friends list (a first start
# reports a missing one). The installer makes that list only where the user has none.
: >"$stage/SitesList.txt"
(cd "$dist" && find "$name" -type f | LC_ALL=C sort | zip -q -X -9 "$name-win64.zip" -@)
rm "$stage/SitesList.txt"

# The installer, with the list of files it installs (the uninstaller removes those).
files="$dist/installed-files.nsh"
{
    (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|')
    (cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|')
} >"$files"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
         -DOUTFILE="$dist/$name-setup.exe" -DICON="$icon" \
         "$root/dist/windows/dorvane.nsi"
ls -l "$dist/$name-win64.zip" "$dist/$name-setup.exe"
