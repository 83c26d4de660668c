# SPDX-License-Identifier: MIT
"""Jobs through the module on the simulated KOR-TARVIK2 in this process: block protection,
an empty clip, a stop from the progress callback, the GIL released while a job runs, gang
jobs, the adapters, and what open() refuses."""

import ctypes
import threading
import time

import pytest

import chipwright
from conftest import BIN_DIR

FLASH = "W25X40"  # 512 KiB SPI Flash: SER 4 KB, BER2 64 KB, CER
FLASH_SIZE = 0x80000


def simulator(request):
    """A request to the simulated adapters inside the adapter library the module uses."""
    library = ctypes.CDLL(str(BIN_DIR / "libKORTARVIK2.so"))
    reply = ctypes.create_string_buffer(4096)
    library.tarvik2_sim_control(request.encode(), reply, len(reply))
    return reply.value.decode()


def stats(serial):
    reply = simulator("stats " + serial)
    assert reply.startswith("ok"), reply
    return dict(item.split("=") for item in reply.split()[1:])


@pytest.mark.parametrize("protect,status1,bits", [
    ("bp", 0x1C, ["BP0", "BP1", "BP2"]),
    ("srp", 0x9C, ["BP0", "BP1", "BP2", "SRP0"]),
])
def test_a_protected_chip_raises_with_the_bits_named_and_is_left_alone(protect, status1, bits):
    chipwright.simulate(FLASH, chip=FLASH + ":protect=" + protect)
    with chipwright.open(FLASH, simulate=True) as chip:
        before = chip.read()
        assert chip.protection().status1 == status1 and chip.protection().bits == bits
        for job in (lambda: chip.write(b"\x00" * 4096), lambda: chip.erase(),
                    lambda: chip.erase(ranges=[(0x10000, 0x1FFFF)])):
            with pytest.raises(chipwright.ProtectedError) as raised:
                job()
            assert raised.value.status1 == status1 and raised.value.bits == bits
            assert " ".join(bits) in raised.value.message and "unprotect=True" in raised.value.message
        assert chip.read() == before
        # unprotect=True clears the bits first, and the job is done.
        chip.write(b"\x5A" * 4096, unprotect=True)
        assert chip.read(0, 4096) == b"\x5A" * 4096
        assert not chip.protection()


def test_a_status_register_held_by_wp_says_so():
    chipwright.simulate(FLASH, chip=FLASH + ":protect=srp,wp=low")
    with chipwright.open(FLASH, simulate=True) as chip:
        with pytest.raises(chipwright.ProtectedError, match="did not clear") as raised:
            chip.unprotect()
        assert raised.value.bits == ["BP0", "BP1", "BP2", "SRP0"]


@pytest.mark.parametrize("part", [FLASH, "24LC256"])
def test_an_empty_clip_raises_no_chip(part):
    chipwright.simulate(part, chip="none")
    with chipwright.open(part, simulate=True) as chip:
        if chip.part.interface == "I2C":
            with pytest.raises(chipwright.NoChipError) as raised:
                chip.read(0, 256)
            assert raised.value.code != 0
            return
        # An SPI bus has no acknowledge: the status register and the identification read
        # all ones from a floating data line.
        for job in (chip.identify, chip.protection, lambda: chip.read(0, 256), chip.blank_check,
                    lambda: chip.verify(b"\xff" * 256), lambda: chip.write(b"\x00" * 4096), chip.erase):
            with pytest.raises(chipwright.NoChipError, match="no chip answers") as raised:
                job()
            assert raised.value.code == -803


def test_identify_names_the_parts_of_the_identification():
    chipwright.simulate("W25Q32JV-IQ")
    with chipwright.open("W25Q32JV-IQ", simulate=True) as chip:
        identity = chip.identify()
    assert identity.jedec_id == b"\xEF\x40\x16"
    assert (identity.manufacturer_id, identity.device_id) == (0xEF, 0x4016)
    assert "W25Q32JV-IQ" in [p.name for p in identity.parts]
    assert ("Winbond", "W25Q32JV-IQ") in identity.known


class Stop(Exception):
    pass


def test_a_callback_that_raises_stops_the_adapter_and_the_next_job_works():
    chipwright.simulate(FLASH, timing="realistic")
    serial = simulator("list").split()[1]
    with chipwright.open(FLASH, simulate=True, clock_khz=1000) as chip:
        chip.write(bytes(range(256)) * 16, offset=0)
        events = []
        resets = int(stats(serial)["resets"])

        def progress(event):
            events.append(event)
            if event.done >= 8192:
                raise Stop("enough")

        started = time.monotonic()
        with pytest.raises(Stop):
            chip.read(progress=progress)
        # The whole read takes about 4 s at 1 MHz; the stop ends it at once.
        assert time.monotonic() - started < 2.0
        assert all(e.step == "read" and e.total == FLASH_SIZE for e in events)
        assert events[-1].done >= 8192 and events[-1].done < FLASH_SIZE
        # The adapter's program was stopped: the library reset its code.
        assert int(stats(serial)["resets"]) > resets
        assert chip.read(0, 4096) == bytes(range(256)) * 16


def test_two_threads_drive_two_units_at_once():
    chipwright.simulate(FLASH, units=[0, 1], timing="realistic")
    spans = {}
    counter = [0]
    done = threading.Event()

    def job(unit):
        with chipwright.open(FLASH, unit=unit, simulate=True, clock_khz=2000) as chip:
            started = time.monotonic()
            chip.read(0, 0x20000)
            spans[unit] = (started, time.monotonic())

    def count():
        while not done.is_set():
            counter[0] += 1

    counting = threading.Thread(target=count)
    counting.start()
    threads = [threading.Thread(target=job, args=(u,)) for u in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    done.set()
    counting.join()
    (a0, a1), (b0, b1) = spans[0], spans[1]
    overlap = min(a1, b1) - max(a0, b0)
    # Each read takes about half a second on the simulated bus; they ran side by side, and
    # Python went on meanwhile.
    assert overlap > 0.6 * min(a1 - a0, b1 - b0)
    assert counter[0] > 1000


def test_a_gang_job_gives_a_result_per_unit():
    data = bytes((i * 7) & 0xFF for i in range(0x10000))
    results = chipwright.gang(FLASH, units=[0, 1, 2], job="write", data=data, simulate=True, timing="instant")
    assert [r.unit for r in results] == [0, 1, 2]
    assert all(r.ok and r.error is None for r in results)
    reads = chipwright.gang(FLASH, units=[0, 1, 2], job="read", length=0x10000, simulate=True)
    assert [r.data for r in reads] == [data] * 3
    verified = chipwright.gang(FLASH, units=[0, 1, 2], job="verify", data=b"\x01" + data[1:], simulate=True)
    assert [(r.ok, r.differences.count, r.differences.first_address) for r in verified] == [(False, 1, 0)] * 3


def test_gang_units_keep_their_chips_in_files_of_their_own(tmp_path):
    image = tmp_path / "chip.bin"
    data = b"\x5A" * 4096
    results = chipwright.gang(FLASH, units=[0, 2], job="write", data=data, simulate=True, image=str(image))
    assert all(results)
    for unit in (0, 2):
        assert (tmp_path / ("chip-u%d.bin" % unit)).read_bytes()[:4096] == data
    assert not image.exists() and not (tmp_path / "chip-u1.bin").exists()


def test_a_smart_write_of_one_changed_sector_touches_one_erase_unit():
    chipwright.simulate(FLASH)
    image = bytes((i * 13 + 5) & 0xFF for i in range(FLASH_SIZE))
    with chipwright.open(FLASH, simulate=True) as chip:
        assert chip.write(image) is None
        changed = bytearray(image)
        changed[0x41000:0x41010] = b"\x00" * 16   # programming alone does it
        changed[0x52000:0x52004] = b"\xFF" * 4    # bits back to 1: its sector is erased
        done = chip.write(changed, smart=True)
        assert (done.erased_units, done.erases) == (1, {"SER": 1})
        # The erased sector's 16 pages, and the one page of the other change.
        assert done.programmed_pages == 17
        assert chip.read() == bytes(changed)
        with pytest.raises(ValueError, match="whole part"):
            chip.write(changed[:4096], offset=4096, smart=True)
    results = chipwright.gang(FLASH, units=[0, 1], job="write", data=image, smart=True, simulate=True)
    assert all(results)


def test_a_gang_unit_that_fails_fails_alone():
    chipwright.simulate(FLASH, units=[0, 1, 2])
    # Units without a configured serial are bound by place: the last adapter's unit loses it.
    assert simulator("unplug CWSIM-0003") == "ok"
    try:
        results = chipwright.gang(FLASH, units=[0, 1, 2], job="write", data=b"\x42" * 4096, simulate=True)
    finally:
        simulator("plug CWSIM-0003")
    assert [bool(r) for r in results] == [True, True, False]
    assert isinstance(results[2].error, chipwright.AdapterError) and results[2].error.code != 0
    reads = chipwright.gang(FLASH, units=[0, 1], job="read", length=4096, simulate=True)
    assert [r.data for r in reads] == [b"\x42" * 4096] * 2


def test_adapters_are_the_simulated_units():
    chipwright.simulate(FLASH, units=[0, 1, 2])
    units = chipwright.adapters()
    # The library gives the last five characters of the adapter's serial ("CWSIM-0002").
    assert [(a.unit, a.serial) for a in units] == [(0, "-0001"), (1, "-0002"), (2, "-0003")]


def test_open_refuses_bad_arguments():
    chipwright.simulate(FLASH)
    for kwargs, words in [
        (dict(clock_khz=60000), "clock_khz for SPI on the KOR-TARVIK2 must be 1-50000"),
        (dict(mode="octal"), "mode for SPI must be"),
        (dict(voltage=4.2), "voltage must be"),
        (dict(unit=300), "unit must be 0-255"),
        (dict(adapter="other"), "adapter must be"),
        (dict(image="x.bin", simulate=False), "belong to simulate=True"),
    ]:
        with pytest.raises(ValueError, match=words):
            chipwright.open(FLASH, **{"simulate": True, **kwargs})
    with chipwright.open(FLASH, simulate=True) as chip:
        with pytest.raises(ValueError, match="do not fit"):
            chip.read(FLASH_SIZE - 16, 32)
        with pytest.raises(ValueError, match="do not fit"):
            chip.write(b"\x00" * 32, offset=FLASH_SIZE - 16)
        with pytest.raises(ValueError, match="does not lie on SER boundaries"):
            chip.erase(ranges=[(0x100, 0x1FFF)])
        with pytest.raises(ValueError, match="has no BER1"):
            chip.erase(ranges=[(0, 0x7FFF)], unit="BER1")
        # Another unit's simulation cannot change while a chip is open.
        with pytest.raises(chipwright.SimulationError, match="in use"):
            chipwright.open("24LC256", unit=1, simulate=True)
    with pytest.raises(ValueError, match="closed"):
        chip.read()


def test_buffers_of_any_kind_are_written():
    chipwright.simulate(FLASH)
    with chipwright.open(FLASH, simulate=True) as chip:
        for data in (bytearray(b"\x11" * 4096), memoryview(b"\x22" * 4096), bytes(b"\x33" * 4096)):
            chip.write(data, offset=0x1000)
            assert chip.read(0x1000, 4096) == bytes(data)
            assert not chip.verify(data, offset=0x1000)


def test_the_legacy_adapter_is_driven_as_well():
    data = bytes((i * 3) & 0xFF for i in range(0x8000))
    with chipwright.open("24LC256", adapter="tarvik", simulate=True) as chip:
        chip.write(data)
        assert chip.read() == data
        assert not chip.verify(data)
    with pytest.raises(ValueError, match="unit 0 only"):
        chipwright.open("24LC256", adapter="tarvik", unit=1, simulate=True)
