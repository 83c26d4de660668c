#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A KOR-TARVIK2 that is plugged in but whose usbfs node the user may not open: the command
# line, through the real adapter library and libusb on an emulated bus (umockdev), says so and
# names the udev rule instead of only "no device". With the node open to the user the same job
# fails differently (the emulated device answers nothing) and says nothing of permissions.
#   adapter_permission_test.sh PROGRAM_DIR
set -euo pipefail
programs=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v umockdev-run >/dev/null || { echo "skipped: no umockdev-run"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Root opens every node; the job runs as an ordinary user then.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
  chown 65534:65534 "$work"
fi
chmod 755 "$work"

# The adapter as the kernel would show it: bus 1, device 7, the library's default ids.
cat >"$work/adapter.umockdev" <<'DEVICE'
P: /devices/pci0000:00/0000:00:14.0/usb1/1-4
N: bus/usb/001/007
E: DEVNAME=/dev/bus/usb/001/007
E: DEVTYPE=usb_device
E: DRIVER=usb
E: SUBSYSTEM=usb
E: BUSNUM=001
E: DEVNUM=007
A: busnum=1\n
A: devnum=7\n
A: idVendor=1209\n
A: idProduct=4b32\n
A: speed=480\n
A: bConfigurationValue=1\n
H: descriptors=12010002FF0000400912324B0001010203010902200001010080320904000002FF0000000705010200020007058202000200
DEVICE
cat >"$work/job.sh" <<'JOB'
#!/bin/sh
# Inside the emulation: the node as the rule would leave it, then the job.
chmod "$NODE_MODE" "$UMOCKDEV_DIR/dev/bus/usb/001/007"
exec "$CLI" read "$WORK/dump.bin" --part 24LC256 --adapter tarvik2 --settings "$WORK/Chipwright.ini"
JOB
cat >"$work/adapters.sh" <<'JOB'
chmod "$NODE_MODE" "$UMOCKDEV_DIR/dev/bus/usb/001/007"
exec "$CLI" adapters --json
JOB
chmod 755 "$work/job.sh" "$work/adapters.sh"
: >"$work/Chipwright.ini"
mkdir -m 700 "$work/run" "$work/config"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$work/run" "$work/config"

run_job() {  # run_job MODE [SCRIPT]: the job's exit status; its output in $work/out.txt and $work/err.txt
  local status=0
  env -u KORTARVIK2_SIMULATE -u KORTARVIK2_CAPTURE -u KORTARVIK_SETTINGS \
    HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    NODE_MODE="$1" CLI="$programs/chipwright-cli" WORK="$work" \
    "${as_user[@]}" umockdev-run -d "$work/adapter.umockdev" -- "$work/${2:-job.sh}" \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
  return $status
}

status=0
run_job 000 || status=$?
err=$(cat "$work/err.txt")
[ "$status" -eq 2 ] || fail "denied job ended with $status: $err"
grep -qF "KOR-TARVIK2 at USB 1-4 (/dev/bus/usb/001/007) is plugged in but cannot be opened: Permission denied." <<<"$err" ||
  fail "no permission message: $err"
grep -qF "70-chipwright.rules" <<<"$err" || fail "the udev rule is not named: $err"
grep -qE "sudo install -m 644 .*70-chipwright.rules /etc/udev/rules.d/" <<<"$err" ||
  fail "no way to install the rule: $err"
grep -qF "KOR-TARVIK エラー:" <<<"$err" || fail "the adapter's result code box is missing: $err"
[ ! -e "$work/dump.bin" ] || fail "a failed read wrote the output file"

status=0
run_job 600 || status=$?
err=$(cat "$work/err.txt")
[ "$status" -eq 2 ] || fail "job on the silent emulated device ended with $status: $err"
grep -q "cannot be opened\|70-chipwright" <<<"$err" && fail "a permission message without a permission problem: $err"
grep -qF "KOR-TARVIK エラー:" <<<"$err" || fail "no result code box: $err"
# The adapters command shows the adapter this user may not open, and why.
status=0
run_job 000 adapters.sh || status=$?
out=$(cat "$work/out.txt")
[ "$status" -eq 0 ] || fail "adapters ended with $status: $(cat "$work/err.txt")"
python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d["tarvik2"] == [], d
w = d["without_access"]
assert len(w) == 1 and w[0]["model"] == "KOR-TARVIK2" and w[0]["node"] == "/dev/bus/usb/001/007", w
assert w[0]["error"] == "Permission denied", w
' <<<"$out" || fail "adapters does not show the adapter without access: $out"
echo "adapter permission test passed"
