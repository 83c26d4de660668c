#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a chip twice and saves the dump only when both reads agree: two reads that
differ point to loose wiring or too high a clock, and a dump taken that way is not to be
trusted.

    dump_twice.py --part W25Q32JV-IQ dump.bin
"""

import argparse
import sys
from pathlib import Path

import chipwright


def differing_ranges(a, b, limit=8):
    """The first runs of differing bytes, as (start, end) with both ends inclusive."""
    ranges, start = [], None
    for address, (x, y) in enumerate(zip(a, b)):
        if x != y and start is None:
            start = address
        elif x == y and start is not None:
            ranges.append((start, address - 1))
            start = None
            if len(ranges) == limit:
                return ranges
    if start is not None:
        ranges.append((start, len(a) - 1))
    return ranges


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dump", help="file to save the chip's contents to")
    parser.add_argument("--part", required=True)
    parser.add_argument("--unit", type=int, default=0)
    parser.add_argument("--clock", type=int, help="bus clock in kHz")
    parser.add_argument("--simulate", metavar="IMAGE", help="a simulated chip kept in IMAGE")
    args = parser.parse_args()

    options = {"simulate": True, "image": args.simulate} if args.simulate else {"unit": args.unit}
    try:
        with chipwright.open(args.part, clock_khz=args.clock, **options) as chip:
            first = chip.read()
            second = chip.read()
    except chipwright.Error as error:
        sys.exit("the chip could not be read: %s" % error)
    if first != second:
        count = sum(x != y for x, y in zip(first, second))
        ranges = ", ".join("0x%X-0x%X" % r for r in differing_ranges(first, second))
        print("the two reads differ in %d bytes (%s): nothing saved" % (count, ranges), file=sys.stderr)
        return 1
    Path(args.dump).write_bytes(first)
    print("%d bytes read twice alike, saved to %s" % (len(first), args.dump))
    return 0


if __name__ == "__main__":
    sys.exit(main())
