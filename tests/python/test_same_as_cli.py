# SPDX-License-Identifier: MIT
"""A job through the module sends the same command blocks and leaves the same chip
contents as chipwright-cli with the same options, on an I2C EEPROM, an SPI EEPROM and an
SPI Flash of the simulated KOR-TARVIK2."""

import random
from pathlib import Path

import pytest

from conftest import command_blocks

JOB_SCRIPT = Path(__file__).with_name("job_script.py").read_text()

# (part, size in bytes)
PARTS = [("24LC256", 32768), ("25LC640A", 8192), ("W25X40", 0x80000)]


def run_both(work, part, job, cli_args, script_args, before):
    """Runs the job through chipwright-cli and through the module, each on a chip that
    holds before; returns both chips' contents, command blocks and outputs."""
    results = {}
    for way in ("cli", "python"):
        chip = work.path(way + "-chip.bin")
        chip.write_bytes(before)
        capture = work.path(way + ".pcap")
        env = {"KORTARVIK2_CAPTURE": str(capture)}
        if way == "cli":
            out = work.cli("write" if job == "smart" else job, *cli_args(way), "--part", part, "--simulate", "--image", chip,
                           "--settings", work.settings, env=env, check=False)
        else:
            out = work.python(JOB_SCRIPT, part, chip, work.settings, job, *script_args(way), env=env, check=False)
        results[way] = (chip.read_bytes(), command_blocks(capture), out)
    return results


@pytest.mark.parametrize("part,size", PARTS)
def test_write_read_verify_and_erase_are_the_cli_jobs(work, part, size):
    rng = random.Random(size)
    before = bytes(rng.randrange(256) for _ in range(size))
    image = bytes(rng.randrange(256) for _ in range(size))
    work.path("image.bin").write_bytes(image)
    cases = [
        # job, chipwright-cli's arguments, the script's arguments, the chip before
        # The module's write does not read back; the command line does unless told not to.
        ("write", lambda w: ["image.bin", "--auto-erase", "--no-verify"], lambda w: ["image.bin"], before),
        ("read", lambda w: [w + "-read.bin"], lambda w: [w + "-read.bin"], before),
        ("verify", lambda w: ["image.bin"], lambda w: ["image.bin"], image),
        ("verify", lambda w: ["image.bin"], lambda w: ["image.bin"], before),
        ("erase", lambda w: [], lambda w: [], before),
    ]
    if part == "W25X40":
        # The image with one sector changed: the smart write erases that one unit.
        changed = bytearray(image)
        changed[0x23000:0x24000] = bytes(rng.randrange(256) for _ in range(0x1000))
        work.path("changed.bin").write_bytes(bytes(changed))
        cases.append(("smart", lambda w: ["changed.bin", "--smart"], lambda w: ["changed.bin"], image))
        cases.append(("erase", lambda w: ["--range", "0x1000-0x2FFF", "--range", "0x10000-0x1FFFF"],
                      lambda w: ["0x1000-0x2FFF", "0x10000-0x1FFFF"], before))
    for job, cli_args, script_args, chip_before in cases:
        results = run_both(work, part, job, cli_args, script_args, chip_before)
        cli_chip, cli_blocks, cli_out = results["cli"]
        py_chip, py_blocks, py_out = results["python"]
        assert py_out.returncode == 0, py_out.stderr
        assert cli_out.returncode in (0, 1), cli_out.stderr
        assert len(cli_blocks) > 0
        assert py_blocks == cli_blocks, (part, job)
        assert py_chip == cli_chip, (part, job)
        if job == "write":
            assert py_chip == image
        if job == "smart":
            assert py_chip == work.path("changed.bin").read_bytes()
            assert py_out.stdout.split()[:2] == ["smart", "1"]
            assert "smart write: 1 erase unit erased (1 SER)" in cli_out.stdout
        if job == "read":
            assert work.path("python-read.bin").read_bytes() == before
            assert work.path("cli-read.bin").read_bytes() == before
        if job == "erase" and part != "W25X40" or job == "erase" and len(cli_args("cli")) == 0:
            assert py_chip == b"\xff" * size
        if job == "verify":
            differs = chip_before != image
            assert (cli_out.returncode == 1) == differs
            first = next((i for i in range(size) if chip_before[i] != image[i]), None)
            count = sum(1 for a, b in zip(chip_before, image) if a != b)
            assert py_out.stdout.split() == ["differences", str(count), str(first)]
    # The ranged erase left everything outside its ranges as it was.
    if part == "W25X40":
        expected = bytearray(before)
        expected[0x1000:0x3000] = b"\xff" * 0x2000
        expected[0x10000:0x20000] = b"\xff" * 0x10000
        assert py_chip == bytes(expected)
