#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and runs the installed command line from a folder
# outside the build, with nothing of the build on any search path: it must find its adapter
# library and its database by itself, read the user's settings from the XDG folder, and a
# portable copy must keep its settings beside itself while its folder is writable.
#   install_test.sh BUILD_DIR PROGRAM_DIR   (PROGRAM_DIR: the build's program folder)
set -euo pipefail
build=$1
programs=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cli=$prefix/bin/chipwright-cli
[ -x "$cli" ] || fail "no $cli"

export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
unset LD_LIBRARY_PATH KORTARVIK2_SIMULATE KORTARVIK2_CAPTURE KORTARVIK_SETTINGS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/job"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work/job"

# Installed files do not point into the build.
if readelf -d "$cli" "$prefix"/lib*/libKORTARVIK2.so "$prefix"/lib/*/libKORTARVIK2.so 2>/dev/null |
    grep -F "$build" >/dev/null; then
  fail "an installed file has a search path into the build folder"
fi
# An installed program's folder is not the user's: make it read-only as it is under /usr.
chmod a-w "$prefix/bin"

# A whole job on a simulated 4 MiB Flash; the image leaves the rest of the chip blank.
part=W25Q32JV-IQ
head -c 300000 /dev/urandom >image.bin
sim=(--part "$part" --simulate --image chip.bin --quiet)
LD_DEBUG=libs "$cli" write image.bin --auto-erase "${sim[@]}" 2>loader.txt ||
  { cat loader.txt | grep -v "^ *[0-9]*:" >&2; fail "installed write failed"; }
grep -E "calling init: .*libKORTARVIK2\.so" loader.txt | grep -qF "$prefix/" ||
  fail "the adapter library was not loaded from the installed prefix: $(grep -E 'init: .*KORTARVIK2' loader.txt)"
"$cli" verify image.bin "${sim[@]}" || fail "installed verify failed"
"$cli" read dump.bin "${sim[@]}" || fail "installed read failed"
[ "$(stat -c %s dump.bin)" -eq 4194304 ] || fail "dump is not 4 MiB"
cmp -n 300000 image.bin dump.bin || fail "dump differs from the image written"
tail -c +300001 dump.bin | tr -d '\377' | cmp -s - /dev/null || fail "the rest of the chip is not blank"
# A verify against a changed image must fail with status 1.
printf '\x5a' | dd of=image.bin bs=1 seek=1234 conv=notrunc status=none
status=0
"$cli" verify image.bin "${sim[@]}" 2>verify.txt || status=$?
[ "$status" -eq 1 ] || fail "verify of a changed image ended with $status, not 1"

# The database came from share/chipwright: no other copy exists.
[ ! -e "$prefix/bin/EEPROMData.ini" ] || fail "a database lies beside the installed program"
mv "$prefix/share/chipwright/EEPROMData.ini" "$work/moved.ini"
status=0
"$cli" parts W25Q 2>missing.txt >/dev/null || status=$?
[ "$status" -eq 2 ] || fail "without a database 'parts' ended with $status"
grep -q "device database" missing.txt || fail "no database message: $(cat missing.txt)"
mv "$work/moved.ini" "$prefix/share/chipwright/EEPROMData.ini"

# A program of someone else's builds against the installed library through pkg-config alone.
pcdir=$(dirname "$(find "$prefix" -name KORTARVIK2.pc | head -n 1)")
[ -f "$pcdir/KORTARVIK2.pc" ] || fail "no KORTARVIK2.pc installed"
cat >user.c <<'PROGRAM'
#include <KORTARVIK2.h>
#include <stdio.h>
int main(void) {
  char reply[256] = {0};
  int32_t status = tarvik2_sim_control("attach SIM-PC chip=W25Q32JV-IQ", reply, sizeof reply);
  printf("%d %s\n", (int)status, reply);
  return 0;
}
PROGRAM
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs KORTARVIK2) || fail "pkg-config does not know KORTARVIK2"
cc -o user user.c $flags "-Wl,-rpath,$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir KORTARVIK2)" ||
  fail "a program does not build against the installed header and library ($flags)"
./user | grep -q "ok" || fail "the installed library does not answer: $(./user)"

custom_part() {
  printf '[SPICustomDevice]\nDevice001_Name=%s\nDevice001_MemorySize=65536\n' "$1"
  printf 'Device001_PageSize=256\nDevice001_AddressType=3\n'
  printf 'Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, C7h\nDevice001_Type=1\n'
}
knows() { "$1" info --custom-spi "$2" >/dev/null 2>&1; }

# Installed: the settings are those of the XDG folder.
mkdir -p "$XDG_CONFIG_HOME/Chipwright"
custom_part XdgFlash >"$XDG_CONFIG_HOME/Chipwright/Chipwright.ini"
knows "$cli" XdgFlash || fail "installed program does not read \$XDG_CONFIG_HOME/Chipwright/Chipwright.ini"
# A settings file left beside the program is read only while the XDG folder has none, and the
# command line copies nothing.
chmod u+w "$prefix/bin"
custom_part FormerFlash >"$prefix/bin/Chipwright.ini"
chmod a-w "$prefix/bin"
knows "$cli" FormerFlash && fail "the former settings file won over the XDG one"
rm "$XDG_CONFIG_HOME/Chipwright/Chipwright.ini"
knows "$cli" FormerFlash || fail "the former settings file beside the program is not read"
[ ! -e "$XDG_CONFIG_HOME/Chipwright/Chipwright.ini" ] || fail "the command line created a settings file"

# A portable copy (program, libraries and database in one folder) keeps its settings beside it
# while that folder is writable, and uses the XDG folder when it is not.
portable=$work/portable
mkdir "$portable"
cp "$programs/chipwright-cli" "$programs/libKORTARVIK2.so" "$programs/libtarvikapi.so" \
  "$programs/EEPROMData.ini" "$portable/"
custom_part BesideFlash >"$portable/Chipwright.ini"
custom_part XdgFlash >"$XDG_CONFIG_HOME/Chipwright/Chipwright.ini"
knows "$portable/chipwright-cli" BesideFlash || fail "portable copy does not read its own settings"
knows "$portable/chipwright-cli" XdgFlash && fail "portable copy read the XDG settings"
chmod a-w "$portable"
if [ "$(id -u)" -ne 0 ]; then
  knows "$portable/chipwright-cli" XdgFlash || fail "read-only portable copy does not use the XDG settings"
else
  echo "note: running as root, a read-only folder is still writable; read-only portable case not run"
fi
echo "install test passed"
