#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes one image to the chips on several KOR-TARVIK2 units at once, verifies each, and
prints a table of how each unit did.

    gang_write.py --part W25Q32JV-IQ --units 0,1,2,3 firmware.bin
"""

import argparse
import sys
from pathlib import Path

import chipwright


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image")
    parser.add_argument("--part", required=True)
    parser.add_argument("--units", default="0,1,2,3", help="comma-separated unit numbers")
    parser.add_argument("--clock", type=int, help="bus clock in kHz")
    parser.add_argument("--simulate", metavar="FOLDER",
                        help="simulated adapters whose chips are kept in FOLDER/unit-N.bin")
    args = parser.parse_args()

    units = [int(u) for u in args.units.split(",")]
    data = Path(args.image).read_bytes()
    options = {}
    if args.simulate:
        Path(args.simulate).mkdir(parents=True, exist_ok=True)
        options = {"simulate": True, "image": {u: str(Path(args.simulate) / ("unit-%d.bin" % u)) for u in units}}
    serials = {}
    try:
        results = chipwright.gang(args.part, units=units, job="write", data=data, erase=True, verify=True,
                                  clock_khz=args.clock, **options)
        serials = {a.unit: a.serial for a in chipwright.adapters()}
    except chipwright.Error as error:
        sys.exit("the gang write could not start: %s" % error)

    print("%-5s %-8s %-7s %8s  %s" % ("unit", "serial", "result", "seconds", "message"))
    for result in results:
        message = "" if result.ok else result.error.message
        print("%-5d %-8s %-7s %8.2f  %s" % (result.unit, serials.get(result.unit, "-"),
                                            "ok" if result.ok else "FAILED", result.seconds, message))
    failed = sum(not r.ok for r in results)
    print("%d of %d units written and verified" % (len(results) - failed, len(results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
