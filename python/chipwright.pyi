# SPDX-License-Identifier: MIT
"""Serial memory chips through the KOR-TARVIK2 and KOR-TARVIK adapters, or their simulation."""

from typing_extensions import Buffer as _Buffer
from typing import Any, Callable, Iterable, Literal, Mapping, Optional, Sequence, Union

__version__: str

# ---- Exceptions ----

class Error(Exception):
    message: str
    code: int
    def __init__(self, message: str, code: int = 0, **details: Any) -> None: ...

class PartError(Error, LookupError):
    name: str

class SettingsError(Error):
    path: str

class AdapterError(Error): ...
class NoChipError(AdapterError): ...

class ProtectedError(Error):
    status1: int
    bits: list[str]

class VerifyError(Error): ...
class SimulationError(Error): ...

# ---- Parts ----

class Part:
    @property
    def name(self) -> str: ...
    @property
    def manufacturer(self) -> str: ...
    @property
    def interface(self) -> Literal["SPI", "I2C"]: ...
    @property
    def type(self) -> Literal["EEPROM", "FLASH"]: ...
    @property
    def size(self) -> int: ...
    @property
    def page_size(self) -> int: ...
    @property
    def address_type(self) -> int: ...
    @property
    def bit_width(self) -> int: ...
    @property
    def device_address(self) -> Optional[int]: ...
    @property
    def custom(self) -> bool: ...
    @property
    def opcodes(self) -> dict[str, Optional[int]]: ...
    @property
    def erase_units(self) -> dict[str, int]: ...
    @property
    def dual_quad(self) -> dict[str, int]: ...

def parts(filter: Optional[str] = None) -> list[Part]: ...
def part(name: str, manufacturer: str = "") -> Part: ...
def custom_parts(settings: Optional[str] = None) -> list[Part]: ...

# ---- Adapters ----

class Adapter:
    unit: int
    serial: str

def adapters() -> list[Adapter]: ...

# ---- Jobs ----

class Progress:
    step: Literal["read", "write", "verify", "erase", "status", "identify"]
    done: int
    total: int
    unit: int

ProgressCallback = Callable[[Progress], Any]
# (start, end) with both ends inclusive, or range(start, end + 1).
AddressRange = Union[tuple[int, int], range]

class Differences:
    count: int
    ranges: list[tuple[int, int]]
    range_count: int
    first_address: Optional[int]
    first_byte: Optional[int]
    def __bool__(self) -> bool: ...
    def __len__(self) -> int: ...

class SmartWrite:
    erased_units: int
    programmed_pages: int
    erases: dict[str, int]

class BlankCheck:
    blank: bool
    first_used: Optional[int]
    used_bytes: int
    def __bool__(self) -> bool: ...

class Protection:
    status1: int
    @property
    def bits(self) -> list[str]: ...
    @property
    def protected(self) -> bool: ...
    def __bool__(self) -> bool: ...

class Identity:
    @property
    def jedec_id(self) -> bytes: ...
    @property
    def manufacturer_id(self) -> int: ...
    @property
    def device_id(self) -> int: ...
    @property
    def parts(self) -> list[Part]: ...
    known: list[tuple[str, str]]

class Chip:
    @property
    def part(self) -> Part: ...
    @property
    def unit(self) -> int: ...
    @property
    def simulated(self) -> bool: ...
    @property
    def closed(self) -> bool: ...
    @property
    def size(self) -> int: ...
    def __enter__(self) -> "Chip": ...
    def __exit__(self, *exc: Any) -> None: ...
    def close(self) -> None: ...
    def read(self, offset: int = 0, length: Optional[int] = None,
             progress: Optional[ProgressCallback] = None) -> bytes: ...
    def write(self, data: _Buffer, offset: int = 0, erase: bool = True, verify: bool = True,
              smart: bool = False, unprotect: bool = False,
              progress: Optional[ProgressCallback] = None) -> Optional[SmartWrite]: ...
    def verify(self, data: _Buffer, offset: int = 0,
               progress: Optional[ProgressCallback] = None) -> Differences: ...
    def erase(self, ranges: Optional[Iterable[AddressRange]] = None,
              unit: Optional[Literal["SER", "BER1", "BER2"]] = None, unprotect: bool = False,
              progress: Optional[ProgressCallback] = None) -> None: ...
    def blank_check(self, offset: int = 0, length: Optional[int] = None,
                    progress: Optional[ProgressCallback] = None) -> BlankCheck: ...
    def identify(self) -> Identity: ...
    def protection(self) -> Protection: ...
    def unprotect(self) -> Protection: ...

ImagePaths = Union[str, Mapping[int, str]]

def open(part: Union[str, Part], adapter: Literal["tarvik2", "tarvik"] = "tarvik2", unit: int = 0,
         clock_khz: Optional[int] = None, mode: Optional[str] = None,
         voltage: Optional[float] = None, supply: Optional[bool] = None,
         interval_us: Optional[int] = None, simulate: bool = False,
         image: Optional[ImagePaths] = None, timing: Optional[str] = None,
         settings: Optional[str] = None, manufacturer: str = "") -> Chip: ...

def simulate(part: Union[str, Part], units: Sequence[int] = (0,),
             image: Optional[ImagePaths] = None, timing: Optional[str] = None,
             chip: Optional[str] = None, adapter: Literal["tarvik2", "tarvik"] = "tarvik2",
             manufacturer: str = "") -> None: ...

class UnitResult:
    unit: int
    error: Optional[Error]
    data: Optional[bytes]
    differences: Optional[Differences]
    blank: Optional[BlankCheck]
    seconds: float
    @property
    def ok(self) -> bool: ...
    def __bool__(self) -> bool: ...

def gang(part: Union[str, Part], units: Sequence[int],
         job: Literal["read", "write", "verify", "erase", "blank_check"],
         data: Optional[_Buffer] = None, offset: int = 0, length: Optional[int] = None,
         erase: bool = True, verify: bool = True, smart: bool = False, unprotect: bool = False,
         ranges: Optional[Iterable[AddressRange]] = None,
         unit: Optional[Literal["SER", "BER1", "BER2"]] = None,
         adapter: Literal["tarvik2", "tarvik"] = "tarvik2", clock_khz: Optional[int] = None,
         mode: Optional[str] = None, voltage: Optional[float] = None,
         supply: Optional[bool] = None, interval_us: Optional[int] = None,
         simulate: bool = False, image: Optional[ImagePaths] = None,
         timing: Optional[str] = None, settings: Optional[str] = None,
         manufacturer: str = "", progress: Optional[ProgressCallback] = None) -> list[UnitResult]: ...
