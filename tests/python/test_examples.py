# SPDX-License-Identifier: MIT
"""The scripts of examples/python, run as a user runs them, on simulated chips."""

import csv
import random

from conftest import SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples" / "python"


def script(name):
    return (EXAMPLES / name).read_text()


def test_the_serial_batch_programs_ten_chips_each_with_its_serial(work):
    firmware = random.Random(7).randbytes(0x10000)
    work.path("firmware.bin").write_bytes(firmware)
    offset = 0x3F0000
    out = work.python(script("serial_batch.py"), "--part", "W25Q32JV-IQ", "--image", "firmware.bin",
                      "--offset", hex(offset), "--first", "1000", "--count", "10", "--log", "batch.csv",
                      "--simulate", "chips")
    assert "10 of 10 chips programmed" in out.stdout
    rows = list(csv.DictReader(work.path("batch.csv").open()))
    serials = ["SN%08d" % n for n in range(1000, 1010)]
    assert [r["serial"] for r in rows] == serials
    assert all(r["result"] == "ok" and r["jedec_id"] == "EF4016" and r["offset"] == "0x3F0000" for r in rows)
    for index, serial in enumerate(serials):
        chip = work.path("chips/chip-%03d.bin" % (index + 1)).read_bytes()
        assert len(chip) == 4 * 1024 * 1024
        assert chip[:len(firmware)] == firmware
        assert chip[offset:offset + 10] == serial.encode()
        assert chip[offset + 10:offset + 16] == b"\xff" * 6


def test_a_second_batch_goes_on_in_the_same_log(work):
    args = ["--part", "24LC256", "--offset", "0x7FF0", "--count", "2", "--log", "batch.csv", "--simulate", "chips"]
    work.python(script("serial_batch.py"), *args, "--first", "1")
    out = work.python(script("serial_batch.py"), *args, "--first", "3")
    assert "2 of 2 chips programmed" in out.stdout
    lines = work.path("batch.csv").read_text().splitlines()
    assert lines[0] == "time,serial,offset,jedec_id,result,message" and len(lines) == 5
    rows = list(csv.DictReader(work.path("batch.csv").open()))
    # An I2C EEPROM has no identification to read.
    assert [(r["serial"], r["jedec_id"], r["result"]) for r in rows] == [
        ("SN00000001", "", "ok"), ("SN00000002", "", "ok"), ("SN00000003", "", "ok"), ("SN00000004", "", "ok")]
    assert work.path("chips/chip-002.bin").read_bytes()[0x7FF0:0x7FFA] == b"SN00000004"


def test_dump_twice_saves_what_both_reads_agree_on(work):
    chip = random.Random(3).randbytes(0x80000)
    work.path("chip.bin").write_bytes(chip)
    out = work.python(script("dump_twice.py"), "--part", "W25X40", "--simulate", "chip.bin", "dump.bin")
    assert "524288 bytes read twice alike" in out.stdout
    assert work.path("dump.bin").read_bytes() == chip


def test_the_gang_write_prints_a_line_per_unit(work):
    image = random.Random(5).randbytes(0x20000)
    work.path("image.bin").write_bytes(image)
    out = work.python(script("gang_write.py"), "--part", "W25X40", "--units", "0,1,2", "--simulate", "units",
                      "image.bin")
    lines = out.stdout.splitlines()
    assert lines[0].split() == ["unit", "serial", "result", "seconds", "message"]
    assert [line.split()[:3] for line in lines[1:4]] == [["0", "-0001", "ok"], ["1", "-0002", "ok"],
                                                        ["2", "-0003", "ok"]]
    assert lines[4] == "3 of 3 units written and verified"
    for unit in range(3):
        written = work.path("units/unit-%d.bin" % unit).read_bytes()
        assert written[:len(image)] == image and written[len(image):] == b"\xff" * (0x80000 - len(image))
