# SPDX-License-Identifier: MIT
"""The module as installed: into a scratch prefix, imported from outside the build with
nothing of the build on any search path, it finds its adapter library and the device
database by itself."""

import os
import subprocess
import sys

import pytest

BUILD_DIR = os.environ.get("CHIPWRIGHT_BUILD_DIR")


@pytest.mark.skipif(not BUILD_DIR, reason="needs the build folder (run through ctest)")
def test_the_installed_module_imports_and_works(tmp_path):
    prefix = tmp_path / "prefix"
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    subprocess.run([cmake, "--install", BUILD_DIR, "--prefix", str(prefix)], check=True, capture_output=True)
    packages = prefix / "lib" / "python3" / "dist-packages"
    # The module is a component of its own, left out of the default install.
    assert not packages.exists()
    subprocess.run([cmake, "--install", BUILD_DIR, "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True)
    modules = list(packages.glob("chipwright*.so"))
    assert len(modules) == 1 and (packages / "chipwright.pyi").is_file()
    readelf = subprocess.run(["readelf", "-d", str(modules[0])], capture_output=True, text=True, check=True)
    assert BUILD_DIR not in readelf.stdout
    home = tmp_path / "home"
    runtime = tmp_path / "run"
    home.mkdir()
    runtime.mkdir(mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
           "XDG_RUNTIME_DIR": str(runtime), "PYTHONPATH": str(packages), "LD_DEBUG": "libs"}
    script = ("import chipwright\n"
              "print(chipwright.__version__)\n"
              "with chipwright.open('W25Q32JV-IQ', simulate=True) as chip:\n"
              "    chip.write(b'installed', offset=0, erase=False)\n"
              "    print(chip.read(0, 9).decode())\n")
    out = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr[-3000:]
    import chipwright
    assert out.stdout.split() == [chipwright.__version__, "installed"]
    loaded = [line for line in out.stderr.splitlines() if "calling init:" in line and "libKORTARVIK2.so" in line]
    assert loaded and all(str(prefix) in line for line in loaded), loaded
