#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages on a minimal Debian 12 (debootstrap --variant=minbase bookworm), as a user of
# the command line and then of the window would install them:
#   - chipwright-cli with --no-install-recommends pulls no Qt, Mesa or X library, and an
#     ordinary user does a whole job (write, verify, erase, read) on the simulated adapter;
#   - python3-chipwright with --no-install-recommends pulls no Qt, Mesa or X library either,
#     and the user's Python script reads that simulated chip;
#   - chipwright as well: a font with Japanese glyphs comes with it, and the window starts on
#     an X server (Xvfb) and stays up;
#   - purging every package (and what apt pulled in for them) leaves no file behind.
# Needs root (debootstrap, chroot) and the Debian mirror; skipped with a message otherwise.
# The base system is kept as a tarball in WORK_DIR, so that later runs only unpack it.
#   minimal_debian_test.sh SOURCE_DIR DEB_DIR WORK_DIR
set -euo pipefail
debs=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "not root (debootstrap and chroot need root)"
for tool in debootstrap chroot; do command -v "$tool" >/dev/null || skip "no $tool"; done
version=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
for p in chipwright-cli chipwright-adapters chipwright chipwright-dev python3-chipwright; do
  [ -f "$debs/${p}_${version}_$arch.deb" ] || fail "no $p package in $debs (the package test makes them)"
done
[ -f "$debs/chipwright-data_${version}_all.deb" ] || fail "no chipwright-data package in $debs"
mirror=${CHIPWRIGHT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if command -v curl >/dev/null; then
  curl -sfI -m 20 "$mirror/dists/bookworm/InRelease" >/dev/null || skip "the mirror $mirror is not reachable"
fi

mkdir -p "$work"
base=$work/bookworm-minbase.tar
if [ ! -f "$base" ] || [ -n "$(find "$base" -mtime +7)" ]; then
  rm -rf "$work/base" "$base"
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; skip "debootstrap could not make the base system"; }
  tar -C "$work/base" -cf "$base" .
  rm -rf "$work/base"
fi

root=$work/root
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  for m in tmp/.X11-unix proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/debs"
cp "$debs"/chipwright*_"$version"_*.deb "$debs"/python3-chipwright*_"$version"_*.deb "$root/debs/"
rm -f "$root"/debs/*-dbgsym_*
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
apt_in_root() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; fail "apt-get $*"; }; }
: >"$work/apt.log"
apt_in_root update
packages_now() { in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '{ print $2 }' | sort; }
# Every file of the system but those apt, dpkg and the programs' runs change anyway.
files_now() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./home -o -path ./run \
    -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
    -o -path ./debs -o -path ./etc/ld.so.cache \) -prune -o -print | sort)
}
in_root useradd --create-home --shell /bin/sh engineer
packages_before=$(packages_now)
files_before=$(files_now)

# The command line alone.
apt_in_root install --no-install-recommends /debs/chipwright-cli_"$version"_"$arch".deb \
  /debs/chipwright-adapters_"$version"_"$arch".deb /debs/chipwright-data_"$version"_all.deb
added=$(comm -13 <(echo "$packages_before") <(packages_now))
heavy=$(grep -E '^(libqt|qt6|mesa|libgl|libegl|libgbm|libdrm|libx11|libxcb|libwayland|fonts-)' <<<"$added" || true)
[ -z "$heavy" ] || fail "installing chipwright-cli pulled: $(echo $heavy)"
size=$(in_root dpkg-query -W -f '${Package} ${Installed-Size}\n' $added | awk '{ s += $2 } END { print s }')
echo "chipwright-cli on a minimal Debian 12: $(wc -l <<<"$added") packages, ${size} KiB installed: $(echo $added)"

as_engineer() {
  chroot --userspec=engineer:engineer "$root" env -i HOME=/home/engineer PATH=/usr/bin:/bin \
    XDG_RUNTIME_DIR=/tmp/engineer-run "$@"
}
as_engineer sh -ec '
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  cd "$HOME"
  head -c 300000 /dev/urandom >image.bin
  set -- --part W25Q32JV-IQ --simulate --image chip.bin --quiet
  chipwright-cli --version
  chipwright-cli write image.bin --auto-erase "$@"
  chipwright-cli verify image.bin "$@"
  chipwright-cli erase --range 0x10000-0x1FFFF "$@"
  chipwright-cli read dump.bin "$@"
  # The dump: the image, but for the erased 64 KiB at 0x10000 and the blank rest of the chip.
  cmp -n 65536 image.bin dump.bin
  tail -c +65537 dump.bin | head -c 65536 | tr -d "\377" | cmp -s - /dev/null
  tail -c +131073 image.bin >rest.image
  tail -c +131073 dump.bin | head -c $((300000 - 131072)) | cmp - rest.image
  tail -c +300001 dump.bin | tr -d "\377" | cmp -s - /dev/null
  echo "job done"
' >"$work/job.log" 2>&1 || { cat "$work/job.log" >&2; fail "the simulated job as an ordinary user"; }
grep -q "Licence: MIT" "$work/job.log" || fail "chipwright-cli --version: $(cat "$work/job.log")"

# The Python module: Python comes with it, and nothing graphical.
packages_cli=$(packages_now)
apt_in_root install --no-install-recommends /debs/python3-chipwright_"$version"_"$arch".deb
python_added=$(comm -13 <(echo "$packages_cli") <(packages_now))
heavy=$(grep -E '^(libqt|qt6|mesa|libgl|libegl|libgbm|libdrm|libx11|libxcb|libwayland|fonts-)' <<<"$python_added" || true)
[ -z "$heavy" ] || fail "installing python3-chipwright pulled: $(echo $heavy)"
echo "python3-chipwright added $(wc -l <<<"$python_added") packages: $(echo $python_added)"
as_engineer sh -ec '
  cd "$HOME"
  python3 -c "import chipwright; print(chipwright.__version__)"
  python3 - <<PY
import chipwright
with open("dump.bin", "rb") as f:
    dump = f.read()
with chipwright.open("W25Q32JV-IQ", simulate=True, image="chip.bin") as chip:
    assert chip.read() == dump, "the module read other bytes than the command line"
print("python read done")
PY
' >"$work/python.log" 2>&1 || { cat "$work/python.log" >&2; fail "the Python module as an ordinary user"; }
[ "$(head -n 1 "$work/python.log")" = "$version" ] && grep -qx "python read done" "$work/python.log" ||
  fail "the Python module as an ordinary user: $(cat "$work/python.log")"

# The window as well, and the development files.
apt_in_root install --no-install-recommends /debs/chipwright_"$version"_"$arch".deb \
  /debs/chipwright-dev_"$version"_"$arch".deb
window_added=$(comm -13 <(echo "$packages_before") <(packages_now))
# shellcheck disable=SC2086
window_size=$(in_root dpkg-query -W -f '${Package} ${Installed-Size}\n' $window_added | awk '{ s += $2 } END { print s }')
echo "with chipwright and chipwright-dev: $(wc -l <<<"$window_added") packages, ${window_size} KiB installed"
japanese=$(in_root fc-list ':lang=ja' family)
grep -q "Noto Sans CJK" <<<"$japanese" || fail "no font with Japanese glyphs: $japanese"
qm=$(find "$root/usr/share/qt6/translations" -name 'qtbase_ja.qm' 2>/dev/null)
[ -n "$qm" ] || fail "Qt's Japanese translations are not installed"

if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.2; done
  [ -S "/tmp/.X11-unix/X${display#:}" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  as_engineer sh -c "mkdir -p -m 700 \$XDG_RUNTIME_DIR; cd; exec env DISPLAY=$display \
    QT_QPA_PLATFORM=xcb chipwright --simulate" >"$work/window.log" 2>&1 &
  window=$!
  caption=
  for _ in $(seq 100); do
    caption=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -o '"EEPROM[^"]*"' | head -n 1 || true)
    [ -n "$caption" ] && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$caption" ] || { cat "$work/window.log" >&2; fail "the window did not open"; }
  sleep 2
  kill -0 "$window" 2>/dev/null || { cat "$work/window.log" >&2; fail "the window ended by itself"; }
  if command -v import >/dev/null; then
    DISPLAY=$display import -window root "$work/window.png" && echo "screenshot: $work/window.png"
  fi
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  echo "window opened: $caption"
else
  echo "note: no Xvfb or xwininfo on this machine; the window was not started"
fi

# Purge: everything goes, with what apt installed for it.
lists=$(for p in chipwright chipwright-cli chipwright-adapters chipwright-data chipwright-dev python3-chipwright; do
  in_root dpkg -L "$p"; done | sort -u)
apt_in_root purge chipwright chipwright-cli chipwright-adapters chipwright-data chipwright-dev \
  python3-chipwright
apt_in_root autoremove --purge
left=$(while read -r path; do
  [ -e "$root$path" ] && [ ! -d "$root$path" ] && echo "$path"; done <<<"$lists" || true)
[ -z "$left" ] || fail "files left after purge: $left"
[ "$(packages_now)" = "$packages_before" ] || fail "packages differ after purge:
$(diff <(echo "$packages_before") <(packages_now) || true)"
leftover=$(comm -13 <(echo "$files_before") <(files_now))
[ -z "$leftover" ] || fail "purge left behind: $leftover"
echo "minimal Debian test passed"
