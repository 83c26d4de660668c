#!/usr/bin/env bash
# Builds the Debian package with scripts/package, checks its control data, unpacks it into a
# scratch dpkg root and checks that every file lies where it should and that the unpacked
# command line does a whole job on the simulated adapter.
#   package_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
source=$1
export CHIPWRIGHT_PACKAGE_BUILD_DIR=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || { echo "skipped: not root and no fakeroot"; exit 77; }
  as_root=(fakeroot)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$(CHIPWRIGHT_JOBS=${CHIPWRIGHT_JOBS:-8} "$source/scripts/package" 2>"$work/package.log") ||
  { tail -n 30 "$work/package.log" >&2; fail "scripts/package failed"; }
[ -f "$package" ] || fail "scripts/package named no package: $package"
case $(basename "$package") in chipwright_*_*.deb) ;; *) fail "package name $(basename "$package")" ;; esac

field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = chipwright ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for wanted in libc6 libstdc++6 libusb-1.0-0; do
  grep -qxF "$wanted" <<<"$names" || fail "Depends lacks $wanted: $depends"
done
grep -q -- "-dev$" <<<"$names" && fail "Depends names a development package: $depends"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description missing"

# apt resolves the package's dependencies on this system (a dry run: nothing is installed).
if command -v apt-get >/dev/null; then
  apt-get install --simulate "$package" >"$work/apt.log" 2>&1 && grep -q "^Inst chipwright " "$work/apt.log" ||
    { cat "$work/apt.log" >&2; fail "apt-get cannot install the package"; }
fi

# A scratch dpkg root: the package unpacked by dpkg itself (its maintainer script would need a
# whole system to run in).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
"${as_root[@]}" dpkg --root="$root" --force-depends --force-not-root --unpack "$package" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --unpack failed"; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
expected=(
  /usr/bin/chipwright-cli
  "/usr/lib/$multiarch/libKORTARVIK2.so"
  "/usr/lib/$multiarch/pkgconfig/KORTARVIK2.pc"
  /usr/include/KORTARVIK2.h
  /usr/share/chipwright/EEPROMData.ini
  /usr/share/doc/chipwright/README.md
  /usr/share/doc/chipwright/libKORTARVIK2.md
  /usr/share/man/man1/chipwright-cli.1.gz
  /usr/share/bash-completion/completions/chipwright-cli
  /usr/lib/udev/rules.d/70-chipwright.rules
)
# The listing is read whole first: grep -q ending a pipe early would fail the pipeline.
contents=$(dpkg-deb -c "$package")
if grep -q '\./usr/bin/chipwright$' <<<"$contents"; then
  expected+=(
    /usr/bin/chipwright
    /usr/share/applications/chipwright.desktop
    /usr/share/icons/hicolor/scalable/apps/chipwright.svg
    /usr/share/man/man1/chipwright.1.gz
  )
  grep -q "libqt6" <<<"$depends" || fail "the window is packaged but Depends has no Qt: $depends"
fi
if grep -q 'libtarvikapi\.so' <<<"$contents"; then
  expected+=("/usr/lib/$multiarch/libtarvikapi.so" "/usr/lib/$multiarch/pkgconfig/tarvikapi.pc"
    /usr/include/tarvikapi.h)
fi

listed=$(dpkg --root="$root" -L chipwright | while read -r path; do
  [ -d "$root$path" ] || echo "$path"
done | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$listed" = "$wanted" ] || fail "the package's files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$listed") || true)"
for path in "${expected[@]}"; do
  [ -f "$root$path" ] || fail "$path not unpacked"
done
[ -x "$root/usr/bin/chipwright-cli" ] || fail "chipwright-cli not executable"
dpkg --root="$root" -s chipwright | grep -q "^Status: install ok unpacked" || fail "dpkg status"
zcat "$root/usr/share/man/man1/chipwright-cli.1.gz" | grep -q '^\.TH CHIPWRIGHT-CLI 1' || fail "manual page"

# The unpacked program works where it lies, with the library and database of the root.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
unset LD_LIBRARY_PATH KORTARVIK2_SIMULATE KORTARVIK2_CAPTURE KORTARVIK_SETTINGS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
head -c 20000 /dev/urandom >image.bin
cli=$root/usr/bin/chipwright-cli
sim=(--part 24LC256 --simulate --image chip.bin --quiet)
"$cli" write image.bin "${sim[@]}" || fail "unpacked write"
"$cli" verify image.bin "${sim[@]}" || fail "unpacked verify"
echo "package test passed: $(basename "$package"), Depends: $depends"
