#!/usr/bin/env bash
# Builds the Debian package as a packager would and checks it:
#   a Release build in build-package/ with Debian's build flags (hardening included), warnings as
#   errors, CMAKE_INSTALL_PREFIX=/usr, then `cpack -G DEB`;
#   the package's name, fields and Depends (every shared library the programs link must be
#   covered, and what they start at run time is named), its files, owners and modes, stripped
#   programs, icon sizes, compressed manual pages that cover every option of zenfo-make, the
#   changelog's version, the desktop entry, the AppStream metadata, lintian and a simulated
#   installation;
#   the packaged programs, unpacked with dpkg-deb -x: zenfo-make makes an album of a folder of
#   photos, zenfo starts and keeps its window open.
#   scripts/package-check.sh
# Leaves the package in build-package/. Exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/deps.sh "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

build_dir=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DZENFO_WERROR=ON -DZENFO_BUILD_UI=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build_dir" -j 2
rm -f "$build_dir"/zenfo_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
deb="$build_dir/zenfo_${version}_${arch}.deb"

failures=0
fail() {
  echo "package-check: $*" >&2
  failures=$((failures + 1))
}

work="$(mktemp -d)"
zenfo_pid=""
cleanup() {
  [ -n "$zenfo_pid" ] && kill "$zenfo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$deb" ]; then
  fail "cpack made no $deb"; ls "$build_dir"/*.deb >&2 || true
  exit 1
fi
echo "package-check: $deb"

# --- Fields and Depends ---
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zenfo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
# The alternatives of each Depends entry, versions dropped: "chromium | google-chrome-stable".
mapfile -t depends < <(field Depends | tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/  */ /g' \
  -e 's/^ //' -e 's/ $//')
declares() {
  local entry
  for entry in "${depends[@]}"; do [ "$entry" = "$1" ] && return 0; done
  return 1
}
declares_package() {
  local entry
  for entry in "${depends[@]}"; do
    case " | $entry | " in *" | $1 | "*) return 0 ;; esac
  done
  return 1
}
for needed in "chromium | google-chrome-stable" "fonts-ipafont-gothic | fonts-noto-cjk" \
  qt6-translations-l10n; do
  declares "$needed" || fail "Depends lacks '$needed': $(field Depends)"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
programs=("$root/usr/bin/zenfo" "$root/usr/bin/zenfo-make")
# Every shared library a program links must come from a package that Depends names.
for program in "${programs[@]}"; do
  [ -f "$program" ] || continue
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owner="$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n1 | cut -d: -f1 || true)"
    if [ -z "$owner" ]; then
      fail "$(basename "$program") links $soname, which no installed package holds"
    elif ! declares_package "$owner"; then
      fail "$(basename "$program") links $soname of $owner, which Depends does not name"
    fi
  done
done

# --- Files, owners and modes ---
listing="$work/listing"
dpkg-deb -c "$deb" >"$listing"
awk '$2 != "root/root" {print "owner " $2 ": " $6}' "$listing" | while read -r line; do
  echo "package-check: $line" >&2
done
[ -z "$(awk '$2 != "root/root"' "$listing")" ] || fail "files not owned by root"
while read -r mode _ _ _ _ path; do
  case "$mode:$path" in
    d*) [ "$mode" = drwxr-xr-x ] || fail "$path has mode $mode" ;;
    -*:./usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode" ;;
    -*) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode" ;;
    *) fail "$path is not a plain file or folder ($mode)" ;;
  esac
done <"$listing"
metainfo=usr/share/metainfo/io.github.zenfo.Zenfo.metainfo.xml
required=(usr/bin/zenfo usr/bin/zenfo-make usr/share/applications/zenfo.desktop
  usr/share/icons/hicolor/scalable/apps/zenfo.svg
  usr/share/man/man1/zenfo.1.gz usr/share/man/man1/zenfo-make.1.gz "$metainfo"
  usr/share/doc/zenfo/copyright usr/share/doc/zenfo/changelog.gz)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  required+=("usr/share/icons/hicolor/${size}x${size}/apps/zenfo.png")
done
for path in "${required[@]}"; do
  [ -f "$root/$path" ] || fail "the package lacks /$path"
done
# Nothing for developers or from the build tree: headers, static libraries, test programs.
unwanted="$(awk '{print $6}' "$listing" | grep -E '\.(a|h|o)$|/include/|_test$' || true)"
[ -z "$unwanted" ] || fail "files that do not belong in the package: $unwanted"

for program in "${programs[@]}"; do
  [ -f "$program" ] || continue
  description="$(file -b "$program")"
  case "$description" in
    *", stripped"*) ;;
    *) fail "$(basename "$program") is not stripped: $description" ;;
  esac
done
for size in "${sizes[@]}"; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/zenfo.png"
  [ -f "$icon" ] || continue
  file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
    fail "icon ${size}x${size} is $(file -b "$icon")"
done

# --- Manual pages, changelog, desktop entry, AppStream ---
for gz in "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/zenfo/changelog.gz"; do
  [ -f "$gz" ] || continue
  gzip -t "$gz" || fail "$gz is not a sound gzip file"
  # gzip -9n: no time stamp (bytes 4-7 zero) and the best compression (byte 8 is 2).
  header="$(od -An -tx1 -j4 -N5 "$gz" | tr -d ' \n')"
  [ "$header" = 0000000002 ] || fail "$(basename "$gz") is not compressed with gzip -9n"
done
for page in zenfo zenfo-make; do
  source_page="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$source_page" ] || continue
  rendered="$work/$page.txt"
  LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$source_page" >"$rendered" \
    2>"$work/$page.warnings" || fail "man could not show $page(1)"
  [ -s "$work/$page.warnings" ] && fail "$page(1) gives warnings: $(cat "$work/$page.warnings")"
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "SEE ALSO"; do
    grep -q "^$section" "$rendered" || fail "$page(1) has no $section section"
  done
done
if [ -f "$work/zenfo-make.txt" ]; then
  for section in OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$work/zenfo-make.txt" || fail "zenfo-make(1) has no $section section"
  done
  # Every option that zenfo-make --help lists is described in the manual page.
  for option in $("$root/usr/bin/zenfo-make" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' |
    tr -d ' ,' | sort -u); do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/zenfo-make.txt" ||
      fail "zenfo-make(1) does not describe $option"
  done
fi
changelog_version="$(zcat "$root/usr/share/doc/zenfo/changelog.gz" | head -n1 |
  sed -n 's/^zenfo (\([^)]*\)).*/\1/p')"
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is '$changelog_version', the package $version"
desktop-file-validate "$root/usr/share/applications/zenfo.desktop" ||
  fail "the desktop entry does not validate"
appstreamcli validate --no-net "$root/$metainfo" || fail "the AppStream metadata does not validate"
launchable="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$root/$metainfo")"
[ -f "$root/usr/share/applications/$launchable" ] ||
  fail "the AppStream metadata launches '$launchable', which the package does not hold"

# --- lintian ---
lintian "--fail-on=error,warning" "$deb" || fail "lintian reports errors or warnings"

# --- A simulated installation: every dependency can be had ---
apt-get install --simulate -qq "./$deb" >"$work/apt.log" 2>&1 ||
  fail "apt-get cannot install the package: $(cat "$work/apt.log")"

# --- The packaged programs at work ---
make_photo() {  # make_photo FILE WIDTH HEIGHT: a smooth colour picture as a JPEG
  local w=$2 h=$3
  { printf 'P6\n%d %d\n255\n' "$w" "$h"
    awk -v w="$w" -v h="$h" 'BEGIN { for (y = 0; y < h; y++) for (x = 0; x < w; x++)
      printf "%c%c%c", int(255 * x / w), int(255 * y / h), 128 }'
  } | LC_ALL=C cjpeg -quality 90 >"$1"
}
photos="$work/Pictures/夏休み"
mkdir -p "$photos"
make_photo "$photos/IMG_0001.JPG" 400 300
make_photo "$photos/IMG_0002.JPG" 300 400
zenfo_make="$root/usr/bin/zenfo-make"
if "$zenfo_make" --title "夏休み" --link created --jobs 2 "$photos" >"$work/make.out" \
  2>"$work/make.err"; then
  for made in index.html zenfo-photo0000.html zenfo-photo0001.html; do
    [ -s "$photos/$made" ] || fail "the packaged zenfo-make wrote no $made"
  done
  for made in "zenfo-s-photo0000.jpg:128x96" "zenfo-s-photo0001.jpg:96x128" \
    "zenfo-photo0000.jpg:512x384" "zenfo-photo0001.jpg:384x512"; do
    name="${made%%:*}"
    file -b "$photos/$name" 2>/dev/null | grep -q "^JPEG image data.*, ${made##*:}," ||
      fail "the packaged zenfo-make's $name is not a ${made##*:} JPEG: $(file -b "$photos/$name")"
  done
  grep -q 'zenfo-photo0001.html' "$photos/index.html" ||
    fail "the packaged zenfo-make's index.html does not link the second photo page"
else
  fail "the packaged zenfo-make failed: $(cat "$work/make.err")"
fi
status=0
"$zenfo_make" --no-such-option "$photos" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "the packaged zenfo-make exits $status on bad usage, not 2"

# Both programs tell their version, and the window program its usage without any display.
for program in zenfo zenfo-make; do
  said="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version 2>&1)" ||
    fail "$program --version failed: $said"
  [ "$said" = "$program $version" ] || fail "$program --version says '$said', not '$program $version'"
done
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 "$root/usr/bin/zenfo" --help 2>&1 |
  grep -q '^Usage: zenfo \[options\] \[FOLDER|PHOTO\]' || fail "zenfo --help gives no usage"
grep -q '^Exec=zenfo %F$' "$root/usr/share/applications/zenfo.desktop" ||
  fail "the desktop entry does not pass the files and folders it opens"

# The window program starts (on the photo folder, as a file manager starts it) with the libraries
# and plugins the package's dependencies bring, and keeps its window open (it ends only when the
# window is closed).
QT_QPA_PLATFORM=offscreen "$root/usr/bin/zenfo" "$photos" >"$work/zenfo.log" 2>&1 &
zenfo_pid=$!
sleep 3
if kill -0 "$zenfo_pid" 2>/dev/null; then
  kill "$zenfo_pid"
  wait "$zenfo_pid" 2>/dev/null || true
else
  fail "the packaged zenfo ended at start: $(cat "$work/zenfo.log")"
fi
zenfo_pid=""

if [ "$failures" -gt 0 ]; then
  echo "package-check: $failures check(s) failed" >&2
  exit 1
fi
echo "package-check: $deb passed every check"
