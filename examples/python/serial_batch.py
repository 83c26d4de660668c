#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Programs a batch of chips one by one: each gets the firmware image with its own serial
number at an offset, is identified before and verified after the write, and gets a line in
a CSV log. With --simulate each chip of the batch is a simulated one whose contents are
kept in a file of its own (chip-001.bin, ...), so the whole run can be tried without an
adapter.

    serial_batch.py --part W25Q32JV-IQ --image firmware.bin --offset 0x3F0000 \\
        --first 1000 --count 10 --log batch.csv
"""

import argparse
import csv
import datetime
import sys
from pathlib import Path

import chipwright


def serial_bytes(prefix, number, width):
    return ("%s%0*d" % (prefix, width, number)).encode("ascii")


def program_one(args, part, image, number, chip_file):
    """Identifies, writes and verifies one chip; returns the CSV row."""
    serial = serial_bytes(args.prefix, number, args.width)
    data = bytearray(image)
    data[args.offset:args.offset + len(serial)] = serial
    row = {"time": datetime.datetime.now().isoformat(timespec="seconds"), "serial": serial.decode(),
           "offset": "0x%X" % args.offset, "jedec_id": "", "result": "", "message": ""}
    options = {"simulate": True, "image": str(chip_file)} if args.simulate else {"unit": args.unit}
    try:
        with chipwright.open(part, clock_khz=args.clock, **options) as chip:
            if part.interface == "SPI":
                identity = chip.identify()
                row["jedec_id"] = identity.jedec_id.hex().upper()
                if part.name not in [p.name for p in identity.parts]:
                    raise chipwright.Error("the chip identifies as %s, not as %s" % (row["jedec_id"], part.name))
            chip.write(data, erase=True, verify=True)
            # The serial read back from the chip, not taken from what was sent.
            if chip.read(args.offset, len(serial)) != serial:
                raise chipwright.Error("the serial number does not read back")
        row["result"] = "ok"
    except chipwright.Error as error:
        row["result"] = "failed"
        row["message"] = str(error)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--part", required=True)
    parser.add_argument("--image", help="firmware image (default: all 0xFF)")
    parser.add_argument("--offset", type=lambda text: int(text, 0), required=True,
                        help="where the serial number goes (0x hex or decimal)")
    parser.add_argument("--first", type=int, default=1, help="serial number of the first chip")
    parser.add_argument("--count", type=int, default=1, help="how many chips")
    parser.add_argument("--prefix", default="SN", help="text before the number")
    parser.add_argument("--width", type=int, default=8, help="digits of the number")
    parser.add_argument("--log", default="serials.csv", help="CSV log, appended to")
    parser.add_argument("--unit", type=int, default=0)
    parser.add_argument("--clock", type=int, help="bus clock in kHz")
    parser.add_argument("--simulate", metavar="FOLDER",
                        help="simulated chips, kept in FOLDER/chip-NNN.bin")
    args = parser.parse_args()

    part = chipwright.part(args.part)
    image = Path(args.image).read_bytes() if args.image else b"\xff" * part.size
    if len(image) > part.size:
        sys.exit("the image holds %d bytes, the part %d" % (len(image), part.size))
    image = image + b"\xff" * (part.size - len(image))
    if args.offset + len(serial_bytes(args.prefix, args.first + args.count - 1, args.width)) > part.size:
        sys.exit("the serial number does not fit at 0x%X" % args.offset)
    if args.simulate:
        Path(args.simulate).mkdir(parents=True, exist_ok=True)

    log = Path(args.log)
    new_log = not log.exists()
    failures = 0
    with log.open("a", newline="") as out:
        writer = csv.DictWriter(out, ["time", "serial", "offset", "jedec_id", "result", "message"])
        if new_log:
            writer.writeheader()
        for index in range(args.count):
            number = args.first + index
            chip_file = Path(args.simulate or ".") / ("chip-%03d.bin" % (index + 1))
            if not args.simulate:
                input("chip %d of %d (serial %s): put it in the clip and press Enter " %
                      (index + 1, args.count, serial_bytes(args.prefix, number, args.width).decode()))
            row = program_one(args, part, image, number, chip_file)
            writer.writerow(row)
            out.flush()
            print("%s  %-6s %s" % (row["serial"], row["result"], row["message"]))
            failures += row["result"] != "ok"
    print("%d of %d chips programmed" % (args.count - failures, args.count))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
