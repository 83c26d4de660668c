# SPDX-License-Identifier: MIT
"""Fixtures of the module's tests: the build's programs, a private folder for each test's
files, and subprocesses of chipwright-cli and of Python with the module, each with the
adapter library's variables of its own."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BIN_DIR = Path(os.environ.get("CHIPWRIGHT_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
SOURCE_DIR = Path(os.environ.get("CHIPWRIGHT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CLI = BIN_DIR / "chipwright-cli"

# Variables through which a process's adapter libraries are told to simulate or capture;
# a subprocess gets only those its test gives it.
ADAPTER_VARIABLES = ("KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE", "TARVIKAPI_SIMULATE", "TARVIKAPI_CAPTURE")


def child_environment(runtime, extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ADAPTER_VARIABLES}
    env["PYTHONPATH"] = str(BIN_DIR)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    env.update(extra or {})
    return env


class Work:
    """A test's folder: its files, an empty settings file, and its subprocesses."""

    def __init__(self, folder):
        self.folder = folder
        self.runtime = folder / "run"
        self.runtime.mkdir(mode=0o700)
        self.settings = folder / "Chipwright.ini"
        self.settings.write_text("")

    def path(self, name):
        return self.folder / name

    def cli(self, *args, env=None, check=True):
        result = subprocess.run([str(CLI), *map(str, args)], cwd=self.folder, capture_output=True, text=True,
                                env=child_environment(self.runtime, env), timeout=120)
        if check and result.returncode != 0:
            raise AssertionError("chipwright-cli %s: status %d\n%s" % (" ".join(map(str, args)), result.returncode,
                                                                       result.stderr))
        return result

    def python(self, script, *args, env=None, check=True):
        result = subprocess.run([sys.executable, "-c", script, *map(str, args)], cwd=self.folder,
                                capture_output=True, text=True, env=child_environment(self.runtime, env),
                                timeout=120)
        if check and result.returncode != 0:
            raise AssertionError("python: status %d\n%s%s" % (result.returncode, result.stdout, result.stderr))
        return result


@pytest.fixture
def work(tmp_path):
    return Work(tmp_path)


def pcap_submissions(data, endpoint):
    """The payloads submitted to an endpoint in a pcap file of usbmon records (64-byte
    headers), in order."""
    out = []
    at = 24
    while at + 16 <= len(data):
        included = int.from_bytes(data[at + 8:at + 12], "little")
        record = at + 16
        if record + included > len(data) or included < 64:
            break
        if data[record + 8:record + 9] == b"S" and data[record + 10] == endpoint:
            out.append(data[record + 64:record + included])
        at = record + included
    return out


def command_blocks(capture_path):
    """The KOR-TARVIK2's bulk OUT payloads (endpoint 0x01): the command blocks sent."""
    return pcap_submissions(Path(capture_path).read_bytes(), 0x01)
