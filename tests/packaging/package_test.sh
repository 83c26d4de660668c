#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice with scripts/package, from copies of the tree in two
# different folders, and checks what a Debian packager checks: the two builds are the same
# bytes; lintian finds no error or warning; hardening; the files of each package; no path of
# the build machine in any packaged file; the command line's dependencies hold no Qt or Mesa;
# the unpacked command line does a whole job on the simulated adapter; the unpacked Python
# module works on the same simulated chip; the example program builds and runs against the
# -dev package and the library package alone.
#   package_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
# The packages of the first build stay in PACKAGE_BUILD_DIR/first for the minimal-Debian test.
set -euo pipefail
source=$1
out=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "skipped: no $1"; exit 77; }; }
need dpkg-deb
need lintian
need hardening-check

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)

# The package version is the program's version.
project_version=$(sed -nE 's/^project\(Chipwright VERSION ([0-9.]+) .*/\1/p' "$source/CMakeLists.txt")
[ "$version" = "$project_version" ] ||
  fail "debian/changelog says $version, CMakeLists.txt says $project_version"

# Two builds from different folders: whatever depends on the build path, the clock or the
# order of files shows as a difference. Both build one copy of the tree, taken first: a file
# of the tree changed while the test runs is no difference between two builds.
rm -rf "$out/first" "$out/second" "$out/sources"
"$source/scripts/package" --copy "$out/sources" || fail "scripts/package --copy failed"
for build in first second; do
  CHIPWRIGHT_PACKAGE_BUILD_DIR=$out/$build CHIPWRIGHT_JOBS=${CHIPWRIGHT_JOBS:-8} \
    "$out/sources/scripts/package" >"$work/$build.list" 2>"$work/$build.log" ||
    { tail -n 40 "$work/$build.log" >&2; fail "scripts/package ($build) failed"; }
done
debs=$out/first
packages=(chipwright chipwright-cli chipwright-adapters chipwright-dev chipwright-data python3-chipwright)
deb() {  # deb PACKAGE: the path of its .deb in the first build
  local a=$arch
  [ "$1" = chipwright-data ] && a=all
  echo "$debs/${1}_${version}_$a.deb"
}
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || fail "no package $p: $(ls "$debs")"
  grep -qxF "$(deb "$p")" "$work/first.list" || fail "scripts/package did not name $(deb "$p")"
done
# Stripped by the package build, the debug symbols apart (a module stripped by its own build
# would have none).
for p in chipwright chipwright-cli chipwright-adapters python3-chipwright; do
  [ -f "$debs/${p}-dbgsym_${version}_$arch.deb" ] || fail "no debug symbols package for $p"
done
# differing_objects: the object files and static libraries of the two build folders that
# differ, the first ten, to tell where a difference of the packages comes from.
differing_objects() {
  local obj=src/chipwright-$version/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
  (cd "$out/first/$obj" && find . -name '*.o' -o -name '*.a' | sort | while read -r f; do
    cmp -s "$f" "$out/second/$obj/$f" || echo "  $f"; done | head -n 10)
}
for file in "$debs"/*.deb; do
  other=$out/second/$(basename "$file")
  [ -f "$other" ] || fail "the second build has no $(basename "$file")"
  cmp -s "$file" "$other" || fail "$(basename "$file") differs between two builds:
$(diff <(dpkg-deb -c "$file") <(dpkg-deb -c "$other") | head -n 20)
object files that differ:
$(differing_objects)"
done
[ "$(ls "$debs"/*.deb | wc -l)" -eq "$(ls "$out"/second/*.deb | wc -l)" ] ||
  fail "the two builds made different sets of packages"

# lintian, on every package the build made.
lintian --fail-on error,warning \
  "$debs"/*.deb >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian"; }

field() { dpkg-deb --field "$(deb "$1")" "$2"; }
names() { tr ',|' '\n\n' <<<"$(field "$1" Depends)" | sed 's/^ *//; s/ .*//' | sed '/^$/d'; }
depends_on() { names "$1" | grep -qxF "$2"; }
for p in chipwright chipwright-cli; do
  depends_on "$p" chipwright-adapters && depends_on "$p" chipwright-data ||
    fail "$p does not depend on the libraries and the data: $(field "$p" Depends)"
done
for wanted in fonts-noto-cjk qt6-translations-l10n libqt6widgets6; do
  depends_on chipwright "$wanted" || fail "chipwright does not depend on $wanted: $(field chipwright Depends)"
done
# The module opens libKORTARVIK2.so by name and reads the database: neither shows in its
# shared-library dependencies.
for wanted in chipwright-adapters chipwright-data python3; do
  depends_on python3-chipwright "$wanted" ||
    fail "python3-chipwright does not depend on $wanted: $(field python3-chipwright Depends)"
done
depends_on chipwright-dev chipwright-adapters || fail "chipwright-dev: $(field chipwright-dev Depends)"
depends_on chipwright-adapters libusb-1.0-0 || fail "chipwright-adapters: $(field chipwright-adapters Depends)"
[ "$(field chipwright-data Architecture)" = all ] || fail "chipwright-data is not Architecture: all"
for p in "${packages[@]}"; do
  names "$p" | grep -- '-dev$' && fail "$p depends on a development package"
  # A description line of more than 80 columns wraps in every package manager.
  dpkg-deb --info "$(deb "$p")" control | awk '/^Description:/ { d = 1 } d && length > 80 { bad = 1 }
    END { exit bad }' || fail "$p has a description line over 80 columns"
done

# The dependencies of the command line and of the Python module, followed to the end through
# this system's package lists (our own packages through their control data): no Qt, no Mesa,
# no X.
closure_of() {  # closure_of PACKAGE
  local direct
  direct=$( (names "$1"; names chipwright-adapters; names chipwright-data) |
    grep -vE '^chipwright' | sed 's/:any$//' | sort -u)
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $direct | grep -E '^[a-z0-9]' | sort -u
}
if command -v apt-cache >/dev/null; then
  for p in chipwright-cli python3-chipwright; do
    closure=$(closure_of "$p")
    [ -n "$closure" ] || fail "no dependencies of $p resolved"
    grep -E '^(libqt|qt6|mesa|libgl|libegl|libx11|libgbm)' <<<"$closure" &&
      fail "the dependencies of $p pull the packages above"
  done
fi

# Every package unpacked into one tree, as they are installed.
root=$work/root
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$root"; done
libs=/usr/lib/$multiarch/chipwright
expect_files() {  # expect_files PACKAGE PATH... : exactly these files (not folders)
  local p=$1
  shift
  local listed wanted
  listed=$(dpkg-deb -c "$(deb "$p")" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort)
  wanted=$(printf '%s\n' "$@" "/usr/share/doc/$p/copyright" "/usr/share/doc/$p/changelog.gz" | sort)
  [ "$listed" = "$wanted" ] || fail "the files of $p differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$listed") || true)"
}
expect_files chipwright-cli /usr/bin/chipwright-cli /usr/share/man/man1/chipwright-cli.1.gz \
  /usr/share/bash-completion/completions/chipwright-cli /usr/share/zsh/vendor-completions/_chipwright-cli
expect_files chipwright /usr/bin/chipwright /usr/share/man/man1/chipwright.1.gz \
  /usr/share/applications/chipwright.desktop /usr/share/icons/hicolor/scalable/apps/chipwright.svg \
  /usr/share/metainfo/org.chipwright.chipwright.metainfo.xml
expect_files chipwright-adapters "$libs/libKORTARVIK2.so" "$libs/libtarvikapi.so" \
  /usr/lib/udev/rules.d/70-chipwright.rules
expect_files chipwright-dev /usr/include/KORTARVIK2.h /usr/include/tarvikapi.h \
  "/usr/lib/$multiarch/pkgconfig/KORTARVIK2.pc" "/usr/lib/$multiarch/pkgconfig/tarvikapi.pc" \
  /usr/share/doc/chipwright-dev/libKORTARVIK2.md.gz
expect_files chipwright-data /usr/share/chipwright/EEPROMData.ini /usr/share/doc/chipwright-data/README.md.gz \
  /usr/share/locale/en/LC_MESSAGES/chipwright.mo /usr/share/locale/ja/LC_MESSAGES/chipwright.mo \
  /usr/share/chipwright/translations/chipwright_en.qm /usr/share/chipwright/translations/chipwright_ja.qm
# The module for the Python that Debian's python3 is (PATH may name another one first).
python=/usr/bin/python3
modules=/usr/lib/python3/dist-packages
module=$modules/chipwright$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
expect_files python3-chipwright "$module" "$modules/chipwright.pyi"
cmp -s "$root/usr/share/chipwright/EEPROMData.ini" "$source/data/EEPROMData.ini" || fail "database differs"
grep -q "Permission is hereby granted" "$root/usr/share/doc/chipwright-cli/copyright" || fail "copyright"

# No packaged file names a folder of the build machine (the debug symbols included).
for path in "$source" "$out" "$(realpath "$source")"; do
  for file in "$debs"/*.deb; do
    dir=$work/strings/$(basename "$file")
    mkdir -p "$dir" && dpkg-deb -x "$file" "$dir"
    hits=$(find "$dir" -type f -exec sh -c 'strings -a "$1" | grep -F "$2" | head -n 3' _ {} "$path" \;)
    [ -z "$hits" ] || fail "$(basename "$file") names the build folder $path: $hits"
  done
done

# Hardening of every program and library (control-flow protection is no flag of this
# release's dpkg-buildflags, so it is not asked for).
hardening-check --nocfprotection "$root/usr/bin/chipwright" "$root/usr/bin/chipwright-cli" \
  "$root$libs"/*.so "$root$module" >"$work/hardening.txt" || { cat "$work/hardening.txt" >&2; fail "hardening"; }
# The programs find the libraries of their own folder and nothing else.
for program in chipwright chipwright-cli; do
  runpath=$(readelf -d "$root/usr/bin/$program" | sed -nE 's/.*\(RUNPATH\).*\[(.*)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../lib/$multiarch/chipwright:\$ORIGIN" ] || fail "$program RUNPATH: $runpath"
done
runpath=$(readelf -d "$root$module" | sed -nE 's/.*\(RUNPATH\).*\[(.*)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../../$multiarch/chipwright:\$ORIGIN" ] || fail "the Python module's RUNPATH: $runpath"
for lib in "$root$libs"/*.so; do
  readelf -d "$lib" | grep -qE 'R(UN)?PATH' && fail "$(basename "$lib") has a search path"
done

# The unpacked command line works where it lies: a job on a simulated Flash.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
unset LD_LIBRARY_PATH KORTARVIK2_SIMULATE KORTARVIK2_CAPTURE KORTARVIK_SETTINGS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/job" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$work/job"
cli=$root/usr/bin/chipwright-cli
"$cli" --version >version.txt || fail "chipwright-cli --version"
grep -q "^Licence: MIT" version.txt || fail "chipwright-cli --version names no licence: $(cat version.txt)"
head -c 200000 /dev/urandom >image.bin
sim=(--part W25Q32JV-IQ --simulate --image chip.bin --quiet)
"$cli" write image.bin --auto-erase "${sim[@]}" || fail "unpacked write"
"$cli" verify image.bin "${sim[@]}" || fail "unpacked verify"
"$cli" erase --range 0x10000-0x1FFFF "${sim[@]}" || fail "unpacked erase"
"$cli" read dump.bin "${sim[@]}" || fail "unpacked read"
# The installed catalogues: English with an English locale, Japanese with --lang ja.
LANG=en_US.UTF-8 "$cli" info W25Q32JV-IQ >info-en.txt 2>&1 || fail "unpacked info"
grep -q '^Manufacturer: ' info-en.txt || fail "the unpacked command line speaks no English: $(cat info-en.txt)"
LANG=en_US.UTF-8 "$cli" info W25Q32JV-IQ --lang ja >info-ja.txt 2>&1 || fail "unpacked info --lang ja"
grep -q '^メーカー: ' info-ja.txt || fail "the unpacked command line speaks no Japanese: $(cat info-ja.txt)"
# The dump: the image but for the erased 64 KiB at 0x10000, then the blank rest of the chip
# (dd reads just the range: a reader ended early by head would fail the pipeline).
[ "$(stat -c %s dump.bin)" -eq 4194304 ] || fail "the dump is not 4 MiB"
cmp -n 65536 image.bin dump.bin || fail "the dump's first 64 KiB differ from the image"
dd if=dump.bin bs=64K skip=1 count=1 status=none | tr -d '\377' | cmp -s - /dev/null ||
  fail "the erased range is not blank"
cmp -i 131072 -n $((200000 - 131072)) image.bin dump.bin || fail "the image after the erased range differs"
tail -c +200001 dump.bin | tr -d '\377' | cmp -s - /dev/null || fail "the chip beyond the image is not blank"

# The unpacked Python module on the chip the command line left: it reads what the command
# line read, from the packaged adapter library; what it writes, the command line reads back.
export PYTHONPATH=$root$modules
"$python" -c 'import chipwright; print(chipwright.__version__)' >py-version.txt ||
  fail "import chipwright from the unpacked package"
[ "$(cat py-version.txt)" = "$version" ] || fail "chipwright.__version__ is $(cat py-version.txt), not $version"
LD_DEBUG=libs "$python" - 2>py-loader.txt <<'PY' || { tail -n 20 py-loader.txt >&2; fail "the unpacked Python module's job"; }
import chipwright
with open("dump.bin", "rb") as f:
    dump = f.read()
with chipwright.open("W25Q32JV-IQ", simulate=True, image="chip.bin") as chip:
    assert chip.read() == dump, "the module read other bytes than the command line"
    chip.write(bytes(range(256)) * 16, offset=0x10000, erase=True, verify=True)
PY
loaded=$(sed -nE 's/.*calling init: (.*libKORTARVIK2\.so)$/\1/p' py-loader.txt | head -n 1)
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$root$libs/libKORTARVIK2.so")" ] ||
  fail "the Python module did not load the packaged library but: $loaded"
unset PYTHONPATH
"$cli" read after.bin "${sim[@]}" || fail "unpacked read after the Python write"
"$python" -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 16)' >written.bin
cmp -i 65536:0 -n 4096 after.bin written.bin || fail "the command line does not read what the module wrote"
cmp -n 65536 after.bin dump.bin || fail "the module's write changed the chip before 0x10000"

# The example of examples/ against the -dev package's header and pkg-config file and the
# library package: nothing of the source tree but the example itself.
pcdir=$root/usr/lib/$multiarch/pkgconfig
flags=$(PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs KORTARVIK2) ||
  fail "pkg-config does not know KORTARVIK2"
cc -o read_spi_flash "$source/examples/read_spi_flash.c" $flags ||
  fail "the example does not build against the packages ($flags)"
KORTARVIK2_SIMULATE="KT2-0EXAMP chip=W25Q32JV-IQ fill=0x5A" ./read_spi_flash >example.txt ||
  fail "the example failed: $(cat example.txt)"
grep -q "JEDEC EF 40 16" example.txt && grep -q "^000000 5A 5A 5A 5A" example.txt ||
  fail "the example read wrong data: $(cat example.txt)"
KORTARVIK2_SIMULATE="KT2-0EXAMP chip=W25Q32JV-IQ" LD_DEBUG=libs ./read_spi_flash 2>loader.txt >/dev/null ||
  fail "the example failed under LD_DEBUG"
loaded=$(sed -nE 's/.*calling init: (.*libKORTARVIK2\.so)$/\1/p' loader.txt | head -n 1)
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$root$libs/libKORTARVIK2.so")" ] ||
  fail "the example did not load the packaged library but: $loaded"

echo "package test passed: $(ls "$debs"/*.deb | xargs -n 1 basename | tr '\n' ' ')"
