# SPDX-License-Identifier: MIT
"""The module without an adapter: its version, the part records, custom parts read from a
settings file, the exceptions, and the type stub beside it."""

import ast
import re

import pytest

import chipwright
from conftest import BIN_DIR, SOURCE_DIR


def test_version_is_the_builds():
    project = (SOURCE_DIR / "CMakeLists.txt").read_text()
    version = re.search(r"project\(Chipwright VERSION ([0-9.]+)", project).group(1)
    assert chipwright.__version__ == version


def test_version_prints_from_the_build_folder(work):
    out = work.python("import chipwright; print(chipwright.__version__)")
    assert out.stdout.strip() == chipwright.__version__


def test_parts_are_the_cli_list(work):
    names = work.cli("parts", "--names").stdout.split("\n")
    names = [n for n in names if n]
    assert [p.name for p in chipwright.parts()] == names
    w25q = work.cli("parts", "--names", "w25q32").stdout.split()
    assert [p.name for p in chipwright.parts("W25Q32")] == w25q
    assert len(w25q) >= 4
    # The filter matches the manufacturer as well as the name.
    assert all(p.manufacturer.startswith("Microchip") for p in chipwright.parts("microchip"))
    assert chipwright.parts("no-such-part-anywhere") == []


def test_a_part_carries_its_fields():
    flash = chipwright.part("w25q32jv-iq")
    assert (flash.name, flash.manufacturer, flash.interface, flash.type) == ("W25Q32JV-IQ", "Winbond", "SPI", "FLASH")
    assert (flash.size, flash.page_size, flash.address_type, flash.custom) == (4 * 1024 * 1024, 256, 3, False)
    assert flash.device_address is None
    assert flash.opcodes == {"read": 0x03, "write": 0x02, "wrdi": 0x04, "wren": 0x06, "rdsr": 0x05, "wrsr": 0x01,
                             "chip_erase": 0xC7}
    assert flash.erase_units == {"CER": 4 * 1024 * 1024, "SER": 4096, "BER1": 32768, "BER2": 65536}
    assert (flash.dual_quad["dor"], flash.dual_quad["qor"], flash.dual_quad["qpp"]) == (0x3B, 0x6B, 0x32)

    eeprom = chipwright.part("24LC256")
    assert (eeprom.interface, eeprom.type, eeprom.size, eeprom.page_size) == ("I2C", "EEPROM", 32768, 64)
    assert eeprom.device_address == 0xA0
    assert eeprom.opcodes == {} and eeprom.erase_units == {}
    # An SPI EEPROM is erased by writing 0xFF: it has no erase units.
    assert chipwright.part("25LC640A").erase_units == {}
    assert "W25Q32JV-IQ" in repr(flash) and "4194304 bytes" in repr(flash)


@pytest.mark.parametrize("name,manufacturer,words", [
    ("NO-SUCH-PART", "", "unknown part 'NO-SUCH-PART'"),
    ("W25Q32JV-IQ", "Macronix", "manufacturer 'Macronix' has no part 'W25Q32JV-IQ'"),
])
def test_an_unknown_part_raises_part_error(name, manufacturer, words):
    with pytest.raises(chipwright.PartError) as raised:
        chipwright.part(name, manufacturer)
    assert words in raised.value.message
    assert isinstance(raised.value, LookupError) and isinstance(raised.value, chipwright.Error)
    assert raised.value.code == 0 and raised.value.name == name


SETTINGS = """[SPICustomDevice]
Device001_Name=MYFLASH
Device001_MemorySize=1048576
Device001_PageSize=256
Device001_AddressType=3
Device001_Inst=03h,02h,04h,06h,05h,01h
Device001_Type=1
Device001_InstErase=20h,52h,D8h,C7h,4,32,64
Device002_Name=MYEEPROM
Device002_MemorySize=4096
Device002_PageSize=32
Device002_AddressType=2
Device002_Inst=03h,02h,04h,06h,05h,01h
[I2CCustomDevice]
Device001_Name=MYI2C
Device001_MemorySize=2048
Device001_PageSize=16
Device001_AddressType=1
Device001_DeviceAddress=A0h
"""


def test_custom_parts_come_from_the_settings_file(work):
    work.settings.write_text(SETTINGS)
    parts = chipwright.custom_parts(str(work.settings))
    assert [(p.name, p.interface, p.type, p.size, p.page_size, p.custom) for p in parts] == [
        ("MYFLASH", "SPI", "FLASH", 1048576, 256, True),
        ("MYEEPROM", "SPI", "EEPROM", 4096, 32, True),
        ("MYI2C", "I2C", "EEPROM", 2048, 16, True),
    ]
    assert parts[0].erase_units == {"SER": 4096, "BER1": 32768, "BER2": 65536, "CER": 1048576}
    assert parts[0].opcodes["read"] == 0x03 and parts[0].opcodes["chip_erase"] is None
    assert parts[2].device_address == 0xA0
    with pytest.raises(chipwright.SettingsError) as raised:
        chipwright.custom_parts(str(work.path("missing.ini")))
    assert raised.value.path == str(work.path("missing.ini"))


def test_a_custom_part_is_written_and_read_on_the_simulator(work):
    work.settings.write_text(SETTINGS)
    flash = chipwright.custom_parts(str(work.settings))[0]
    data = bytes(range(256)) * 64
    with chipwright.open(flash, simulate=True, image=str(work.path("custom.bin")), settings=str(work.settings)) as chip:
        chip.write(data, offset=0x8000)
        assert chip.read(0x8000, len(data)) == data
        assert chip.read(0, 16) == b"\xff" * 16
    assert work.path("custom.bin").read_bytes()[0x8000:0x8000 + len(data)] == data


def test_errors_carry_code_and_message():
    error = chipwright.AdapterError("the read failed", -803)
    assert (error.message, error.code) == ("the read failed", -803)
    assert str(error) == "the read failed (-803)"
    assert issubclass(chipwright.NoChipError, chipwright.AdapterError)
    for name in ("PartError", "SettingsError", "AdapterError", "ProtectedError", "VerifyError", "SimulationError"):
        assert issubclass(getattr(chipwright, name), chipwright.Error)


def test_the_stub_names_what_the_module_has():
    stub = ast.parse((BIN_DIR / "chipwright.pyi").read_text())
    declared = {}
    for node in stub.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            members = set()
            if isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef):
                        members.add(item.name)
                    elif isinstance(item, ast.AnnAssign):
                        members.add(item.target.id)
            declared[node.name] = members
    public = {name for name in dir(chipwright) if not name.startswith("_")}
    assert public == set(declared)
    for name, members in declared.items():
        value = getattr(chipwright, name)
        if isinstance(value, type) and not issubclass(value, BaseException):
            own = {m for m in vars(value) if not m.startswith("_") or m in ("__enter__", "__exit__", "__bool__", "__len__", "__iter__", "__next__")}
            assert own == members - {"__init__"}, name
