# SPDX-License-Identifier: MIT
"""chip.sfdp() against tables read from a real chip and against the command line's detect;
the jobs as iterators of their progress events (the end, a failure, a break out of the loop,
closing); and the messages in the language chosen, with the process's locale untouched."""

import ctypes
import os
import signal
import threading
import time

import pytest

import chipwright
from conftest import BIN_DIR, SOURCE_DIR

FLASH = "W25X40"  # 512 KiB SPI Flash: SER 4 KB, BER2 64 KB, CER
FLASH_SIZE = 0x80000


def table_bytes(name):
    """The bytes of an xxd listing of SFDP tables read from a chip."""
    out = bytearray()
    for line in (SOURCE_DIR.parent / "shared" / "sfdp" / name).read_text().splitlines():
        if ":" in line:
            out += bytes.fromhex(line.split(":", 1)[1].split("  ")[0].replace(" ", ""))
    return bytes(out)


def resets(unit=0):
    """How often the simulated adapter of the unit (in the order the simulator lists them)
    had its program reset."""
    library = ctypes.CDLL(str(BIN_DIR / "libKORTARVIK2.so"))
    reply = ctypes.create_string_buffer(4096)
    library.tarvik2_sim_control(b"list", reply, len(reply))
    serial = reply.value.decode().split()[1 + unit]
    library.tarvik2_sim_control(("stats " + serial).encode(), reply, len(reply))
    return int(dict(item.split("=") for item in reply.value.decode().split()[1:])["resets"])


# ---- SFDP ----

@pytest.fixture
def issi_table(tmp_path):
    """The tables an IS25WP256 gave (256 Mbit, two parameter headers), as the chip's answer to 5Ah."""
    path = tmp_path / "is25wp256.sfdp"
    path.write_bytes(table_bytes("issi_is25wp256.hex"))
    return path


def test_sfdp_decodes_the_tables_a_real_chip_gave(issi_table):
    chipwright.simulate("W25Q256JV-IQ", chip="W25Q256JV-IQ:sfdp=%s" % issi_table)
    with chipwright.open("W25Q256JV-IQ", simulate=True) as chip:
        sfdp = chip.sfdp()
    assert sfdp.raw == issi_table.read_bytes()[:len(sfdp.raw)] and len(sfdp.raw) >= 0x8C
    # Read by hand from the listing: header "SFDP" 1.6 with two parameter headers (the basic
    # table 1.6 of 16 DWORDs at 30h, and ISSI's own, id 029Dh, at 80h).
    assert sfdp.revision == (1, 6) and sfdp.basic_revision == (1, 6)
    assert sfdp.parameter_ids == [0xFF00, 0x029D]
    assert sfdp.density == 32 << 20                       # DWORD 2: 0FFFFFFFh = 2^28 bits
    assert sfdp.page_size == 256                          # DWORD 11: 2^8
    assert sfdp.erase_types == [(4096, 0x20), (32768, 0x52), (65536, 0xD8)]  # DWORDs 8, 9
    assert sfdp.address_bytes == [3]                      # DWORD 1 bits 18:17 = 00b
    assert sfdp.four_byte_entry == ["b7h", "bank_register", "4byte_instructions"]  # DWORD 16: A9h
    assert not sfdp.four_byte_instructions                # no 4-byte instruction table
    assert sfdp.quad_enable == "sr1_bit6"                 # DWORD 15 bits 22:20 = 010b
    assert sfdp.fast_reads == {"1-1-2": (0x3B, 8), "1-2-2": (0xBB, 4),   # DWORDs 3, 4
                               "1-1-4": (0x6B, 8), "1-4-4": (0xEB, 6)}
    # A 32 MiB part whose table claims three address bytes only.
    assert sfdp.problems == ["The table says three address bytes only, for a part of 32 MiB."]
    # What the basic table says about the size and the addressing, against a 16 MiB part.
    assert sfdp.compare("W25Q128JV-IQ") == [
        "Size: the chip's table says 32 MiB, the database 16 MiB.",
        "Addressing: the database uses three address bytes; the chip's table says the part is above 16 MiB."]


def test_sfdp_disagreements_are_the_command_lines(work):
    """A chip whose table gives another size than its part, through chipwright-cli detect: the
    summary and the disagreements with the part are the module's str() and disagreements."""
    chip_option = "W25Q128JV-IQ:sfdp-size=32M"
    detect = work.cli("detect", "--simulate", "--sim-chip", chip_option, "--settings", work.settings, "--quiet").stdout
    chipwright.simulate("W25Q128JV-IQ", chip=chip_option)
    with chipwright.open("W25Q128JV-IQ", simulate=True) as chip:
        sfdp = chip.sfdp()
    assert str(sfdp) in detect
    assert sfdp.disagreements == [
        "Size: the chip's table says 32 MiB, the database 16 MiB.",
        "Addressing: the database uses three address bytes; the chip's table says the part is above 16 MiB."]
    listed = detect.split("Winbond W25Q128JV-IQ against the chip's table: disagrees\n", 1)[1].splitlines()
    assert listed[:len(sfdp.disagreements)] == ["  " + d for d in sfdp.disagreements]
    assert sfdp.compare("W25Q128JV-IQ") == sfdp.disagreements
    # A part of the size the table claims agrees on the size, not on its 4-byte opcodes.
    other = sfdp.compare("W25Q256JV-IQ")
    assert other and not [d for d in other if d.startswith("Size:")]


def test_a_chip_with_its_own_tables_agrees_with_its_part():
    chipwright.simulate("W25Q128JV-IQ")
    with chipwright.open("W25Q128JV-IQ", simulate=True) as chip:
        sfdp = chip.sfdp()
    assert sfdp.density == 16 << 20 and sfdp.disagreements == [] and sfdp.problems == []
    assert "Density: 128 Mbit (16 MiB)" in str(sfdp)
    assert sfdp.compare("W25Q256JV-IQ")[0].startswith("Size: the chip's table says 16 MiB")


def test_no_sfdp_is_none_and_an_empty_clip_raises():
    chipwright.simulate("W25Q128JV-IQ", chip="W25Q128JV-IQ:sfdp=none")
    with chipwright.open("W25Q128JV-IQ", simulate=True) as chip:
        assert chip.sfdp() is None
    chipwright.simulate("W25Q128JV-IQ", chip="none")
    with chipwright.open("W25Q128JV-IQ", simulate=True) as chip:
        with pytest.raises(chipwright.NoChipError, match="no chip answers"):
            chip.sfdp()
    chipwright.simulate("24LC256")
    with chipwright.open("24LC256", simulate=True) as chip:
        with pytest.raises(ValueError, match="SPI"):
            chip.sfdp()


# ---- The erase choice the command line makes ----

def test_the_erase_choice_is_the_command_lines_in_the_modules_words(work):
    chipwright.simulate(FLASH)
    with chipwright.open(FLASH, simulate=True) as chip:
        with pytest.raises(ValueError) as unit:
            chip.erase(unit="CER")
        assert str(unit.value) == "unit must be SER, BER1 or BER2, not 'CER'"
        with pytest.raises(ValueError) as block:
            chip.erase(ranges=[(0, 0x7FFF)], unit="BER1")
        assert str(block.value) == "the part 'W25X40' has no BER1; it offers SER, BER2"
        # A range beyond the part's end: the units below it are erased, with a warning.
        chip.write(b"\x00" * 0x2000, offset=FLASH_SIZE - 0x2000)
        with pytest.warns(UserWarning, match="reaches beyond the end of the part"):
            chip.erase(ranges=[(FLASH_SIZE - 0x1000, FLASH_SIZE + 0xFFF)])
        assert chip.read(FLASH_SIZE - 0x2000) == b"\x00" * 0x1000 + b"\xff" * 0x1000
    cli = work.cli("erase", "--part", FLASH, "--simulate", "--unit-type", "CER", "--settings", work.settings,
                   check=False)
    assert "--unit-type must be SER, BER1 or BER2, not 'CER'" in cli.stderr
    chipwright.simulate("24LC256")
    with chipwright.open("24LC256", simulate=True) as chip:
        with pytest.raises(ValueError) as i2c:
            chip.erase(ranges=[(0, 0xFF)])
        assert str(i2c.value) == "I2C parts are erased whole (by writing 0xFF); unit and ranges do not apply"


# ---- Jobs as iterators ----

def test_iterating_a_job_gives_its_progress_and_then_its_result():
    chipwright.simulate(FLASH, timing="realistic")
    data = bytes((i * 5 + 1) & 0xFF for i in range(0x10000))
    with chipwright.open(FLASH, simulate=True, clock_khz=4000) as chip:
        write = chip.jobs.write(data, offset=0x10000)
        steps = [(event.step, event.done, event.total) for event in write]
        assert write.done and write.result is None
        # The status check before the job shows as a read; then the job's own steps in turn.
        assert list(dict.fromkeys(step for step, _, _ in steps))[-3:] == ["erase", "write", "verify"]
        for name in ("write", "verify"):
            figures = [done for step, done, total in steps if step == name]
            assert figures == sorted(figures) and figures[-1] == 0x10000
        read = chip.jobs.read(0x10000, 0x10000)
        events = list(read)
        assert events and all(e.step == "read" and e.total == 0x10000 and e.unit == 0 for e in events)
        assert read.result == data
        verify = chip.jobs.verify(b"\x00" + data[1:], offset=0x10000)
        assert {e.step for e in verify} == {"verify"}
        assert verify.result.count == 1 and verify.result.first_address == 0x10000


def test_a_job_that_fails_raises_from_its_loop():
    chipwright.simulate(FLASH, chip=FLASH + ":protect=bp")
    with chipwright.open(FLASH, simulate=True) as chip:
        job = chip.jobs.erase(ranges=[(0, 0xFFFF)])
        with pytest.raises(chipwright.ProtectedError) as raised:
            for _ in job:
                pass
        assert raised.value.bits == ["BP0", "BP1", "BP2"] and job.done and job.result is None
        with pytest.raises(StopIteration):
            next(job)
        # A bad range is found as the job starts, on its worker, and raised from the loop.
        with pytest.raises(ValueError, match="does not lie on SER boundaries"):
            list(chip.jobs.erase(ranges=[(0x800, 0x17FF)], unprotect=True))


def test_breaking_out_of_the_loop_stops_the_adapter_and_the_next_job_works():
    chipwright.simulate(FLASH, timing="realistic")
    with chipwright.open(FLASH, simulate=True, clock_khz=1000) as chip:
        chip.write(bytes(range(256)) * 16, offset=0)
        before = resets()
        counter = [0]
        running = threading.Event()
        running.set()

        def count():
            while running.is_set():
                counter[0] += 1

        counting = threading.Thread(target=count)
        counting.start()
        started = time.monotonic()
        seen = []
        for event in chip.jobs.read():      # about 4 s at 1 MHz
            seen.append(event.done)
            if event.done >= 8192:
                break
        stopped = time.monotonic() - started
        running.clear()
        counting.join()
        assert seen[-1] >= 8192 and seen[-1] < FLASH_SIZE
        # Leaving the loop dropped the job: it was stopped at once, the adapter's program reset.
        assert stopped < 2.0
        assert resets() > before
        assert counter[0] > 1000, "the job ran without the GIL while the loop waited"
        assert chip.read(0, 4096) == bytes(range(256)) * 16
        # close() of a running job, and a job after it.
        job = chip.jobs.read()
        next(job)
        job.close()
        assert job.done and job.result is None
        with chip.jobs.blank_check(0x1000, 0x1000) as blank:
            for event in blank:
                assert event.total == 0x1000
        assert blank.result.blank


def test_ctrl_c_during_a_loop_stops_the_job():
    """Ctrl-C comes while the loop waits for the next event, or while its body runs: either
    way the KeyboardInterrupt leaves the loop, and the job is stopped."""
    chipwright.simulate(FLASH, timing="realistic")
    with chipwright.open(FLASH, simulate=True, clock_khz=1000) as chip:
        chip.write(b"\xA5" * 4096)
        for pause in (0.0, 0.2):
            before = resets()
            timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
            started = time.monotonic()
            timer.start()
            with pytest.raises(KeyboardInterrupt):
                for _ in chip.jobs.read():     # about 4 s at 1 MHz
                    time.sleep(pause)
            timer.join()
            assert time.monotonic() - started < 2.0
            assert resets() > before
            # The chip is free again: a job still running would refuse this read.
            assert chip.read(0, 4096) == b"\xA5" * 4096


def test_one_job_at_a_time_and_closing_the_chip_stops_its_job():
    chipwright.simulate(FLASH, timing="realistic")
    chip = chipwright.open(FLASH, simulate=True, clock_khz=1000)
    job = chip.jobs.read()
    next(job)
    with pytest.raises(chipwright.Error, match="another job runs on this chip"):
        chip.read(0, 16)
    started = time.monotonic()
    chip.close()
    assert time.monotonic() - started < 2.0 and job.done and chip.closed
    with pytest.raises(StopIteration):
        next(job)


class Enough(Exception):
    pass


def test_a_gang_callback_that_raises_stops_every_unit_and_the_next_gang_works():
    chipwright.simulate(FLASH, units=[0, 1], timing="realistic")
    data = bytes(range(256)) * 16
    assert all(chipwright.gang(FLASH, units=[0, 1], job="write", data=data, simulate=True))
    before = [resets(0), resets(1)]

    def progress(event):
        if event.unit == 0 and event.done >= 8192:
            raise Enough()

    started = time.monotonic()
    with pytest.raises(Enough):
        chipwright.gang(FLASH, units=[0, 1], job="read", simulate=True, clock_khz=1000, progress=progress)
    # Each read takes about 4 s at 1 MHz: both were stopped.
    assert time.monotonic() - started < 2.0
    assert resets(0) > before[0] and resets(1) > before[1]
    reads = chipwright.gang(FLASH, units=[0, 1], job="read", length=len(data), simulate=True)
    assert [r.data for r in reads] == [data, data]


# ---- Languages ----

NO_CHIP = {
    "en": "no chip answers (status register 1 reads 0xFF): is a chip in the clip and supplied?",
    "ja": "チップが応答しません (ステータスレジスタ 1 の読み出し値 0xFF)。クリップにチップがあり、電源が供給されていますか?",
}


def no_chip_message(**open_arguments):
    with chipwright.open(FLASH, simulate=True, **open_arguments) as chip:
        with pytest.raises(chipwright.NoChipError) as raised:
            chip.read(0, 16)
    return raised.value.message


def test_messages_follow_set_language_and_lang():
    chipwright.simulate(FLASH, chip="none")
    try:
        assert chipwright.language() == ""          # the tests' C locale: the texts as written
        assert no_chip_message() == NO_CHIP["en"]
        chipwright.set_language("ja")
        assert chipwright.language() == "ja"
        assert no_chip_message() == NO_CHIP["ja"]
        assert no_chip_message(lang="en") == NO_CHIP["en"]
        chipwright.set_language("en")
        assert no_chip_message(lang="ja") == NO_CHIP["ja"]
        # An I2C chip that does not acknowledge: the result code's text, written in Japanese.
        chipwright.simulate("24LC256", chip="none")
        with chipwright.open("24LC256", simulate=True, lang="ja") as chip:
            with pytest.raises(chipwright.NoChipError) as japanese:
                chip.read(0, 16)
        with chipwright.open("24LC256", simulate=True, lang="en") as chip:
            with pytest.raises(chipwright.NoChipError) as english:
                chip.read(0, 16)
        assert japanese.value.code == english.value.code != 0
        assert japanese.value.message.startswith("読み出しに失敗しました: ")
        assert english.value.message.startswith("the read failed: ")
        assert japanese.value.message.encode().isascii() is False and english.value.message.isascii()
        # A gang's units speak the language too, though the engine runs them on workers of its own.
        chipwright.simulate(FLASH, units=[0, 1], chip="none")
        results = chipwright.gang(FLASH, units=[0, 1], job="read", length=16, simulate=True, lang="ja")
        assert [r.error.message for r in results] == [NO_CHIP["ja"]] * 2
        # Calls that belong to no chip speak the module's language.
        chipwright.set_language("ja")
        with pytest.raises(chipwright.PartError) as unknown:
            chipwright.part("NO-SUCH-PART")
        assert unknown.value.message == "不明な部品 'NO-SUCH-PART'"
        chipwright.set_language("en")
        with pytest.raises(chipwright.PartError) as unknown:
            chipwright.part("NO-SUCH-PART")
        assert unknown.value.message == "unknown part 'NO-SUCH-PART'"
        with pytest.raises(ValueError, match="'en' or 'ja'"):
            chipwright.set_language("fr")
    finally:
        chipwright.set_language(None)
    assert chipwright.language() == ""


LANGUAGE_SCRIPT = r"""
import locale, os, sys
import chipwright
before = (locale.setlocale(locale.LC_MESSAGES), os.environ.get("LANGUAGE"), os.environ.get("LC_ALL"))
chipwright.simulate("W25X40", chip="none")
with chipwright.open("W25X40", simulate=True) as chip:
    try:
        chip.read(0, 16)
    except chipwright.NoChipError as error:
        print(chipwright.language())
        print(error.message)
after = (locale.setlocale(locale.LC_MESSAGES), os.environ.get("LANGUAGE"), os.environ.get("LC_ALL"))
print(before == after)
"""


@pytest.mark.parametrize("variables,language", [
    ({"LANGUAGE": "ja", "LC_ALL": ""}, "ja"),
    ({"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "ja_JP.UTF-8"}, "ja"),
    ({"LANGUAGE": "", "LC_ALL": "", "LANG": "en_GB.UTF-8"}, "en"),
])
def test_the_environment_chooses_the_language_and_stays_as_it_was(work, variables, language):
    """The module reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG as the programs do, changes
    neither them nor the locale, and says what chipwright-cli says in that language."""
    env = dict(variables, KORTARVIK2_SIMULATE="", XDG_CONFIG_HOME=str(work.folder))
    shown = work.python(LANGUAGE_SCRIPT, env=env).stdout.splitlines()
    assert shown[0] == language and shown[1] == NO_CHIP[language] and shown[2] == "True"
    cli = work.cli("read", "out.bin", "--part", FLASH, "--simulate", "--sim-chip", "none", "--settings",
                   work.settings, "--quiet", env=env, check=False)
    assert cli.returncode != 0 and NO_CHIP[language] in cli.stderr
