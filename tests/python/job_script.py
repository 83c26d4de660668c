# SPDX-License-Identifier: MIT
"""One job through the module, as a test's subprocess runs it: the arguments are the part,
the chip's image file, the settings file, the job and its data file or ranges."""

import sys

import chipwright

part, image, settings, job = sys.argv[1:5]
rest = sys.argv[5:]
with chipwright.open(part, simulate=True, image=image, settings=settings) as chip:
    if job == "write":
        chip.write(open(rest[0], "rb").read(), erase=True, verify=False)
    elif job == "smart":
        done = chip.write(open(rest[0], "rb").read(), smart=True)
        print("smart", done.erased_units, done.programmed_pages)
    elif job == "read":
        open(rest[0], "wb").write(chip.read())
    elif job == "verify":
        differences = chip.verify(open(rest[0], "rb").read())
        print("differences", differences.count, differences.first_address)
    elif job == "erase":
        chip.erase(ranges=[tuple(int(end, 0) for end in r.split("-")) for r in rest] or None)
    else:
        raise SystemExit("unknown job " + job)
