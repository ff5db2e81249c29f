"""Bundles libvuro.so into the package when one is at hand: $VURO_LIBRARY,
or a CMake build folder beside this one (build, build-release). Without
one the package finds the library at run time ($VURO_LIBRARY or the
system's search path)."""
import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def built_library():
    env = os.environ.get("VURO_LIBRARY")
    if env:
        return Path(env)
    for folder in ("build", "build-release"):
        lib = HERE.parent / folder / "libvuro.so"
        if lib.exists():
            return lib
    return None


class build_py_with_library(build_py):
    def run(self):
        super().run()
        lib = built_library()
        if lib is None:
            print("no libvuro.so found to bundle: set VURO_LIBRARY, or install the library")
            return
        # The real file under the name the package looks for first.
        shutil.copyfile(lib.resolve(), Path(self.build_lib) / "vuro" / "libvuro.so")


setup(cmdclass={"build_py": build_py_with_library})
