"""Builds the native part with the project's CMake build (the library's sources are one level up)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import types

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DPARALLAXOR_BUILD_TESTS=OFF", "-DPARALLAXOR_BUILD_TOOLS=OFF",
            "-DPARALLAXOR_BUILD_PYTHON=ON", "-DPARALLAXOR_PYTHON_LIBRARY_BESIDE=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "parallaxor_python",
                               "-j", jobs])
        package = build / "python" / "parallaxor"
        built = next(package.glob("_core*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        # The module loads the shared library from its own folder ($ORIGIN); the build's link
        # there names it by its soname, and the file itself goes in under that name.
        for library in package.glob("libparallaxor.so.*"):
            shutil.copyfile(library.resolve(), target.parent / library.name)


# Where Debian's python3-wheel keeps the package: setuptools before 70.1 builds a wheel only
# with it, and a venv without the system's packages (python3 -m venv) has pip and setuptools
# alone, offline.
DEBIAN_WHEEL = pathlib.Path("/usr/lib/python3/dist-packages/wheel")


def bdist_wheel_command():
    """The bdist_wheel command: the build environment's wheel package, else Debian's, loaded on
    its own (the rest of the system's packages stay out of the build); None without either."""
    try:
        from wheel.bdist_wheel import bdist_wheel
        return bdist_wheel
    except ImportError:
        pass
    if not (DEBIAN_WHEEL / "bdist_wheel.py").is_file():
        return None
    # A package whose path is that folder alone: its submodules load from there, nothing else
    # of the system's comes along.
    package = types.ModuleType("wheel")
    package.__path__ = [str(DEBIAN_WHEEL)]
    package.__file__ = str(DEBIAN_WHEEL / "__init__.py")
    sys.modules["wheel"] = package
    exec(compile(pathlib.Path(package.__file__).read_text(), package.__file__, "exec"), package.__dict__)
    from wheel.bdist_wheel import bdist_wheel
    return bdist_wheel


commands = {"build_ext": CMakeBuild}
BDIST_WHEEL = bdist_wheel_command()
if BDIST_WHEEL is not None:
    commands["bdist_wheel"] = BDIST_WHEEL

# One version for the library, the tool and the package: the CMake project's.
VERSION = re.search(r"project\(parallaxor VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)

setup(version=VERSION, ext_modules=[Extension("parallaxor._core", sources=[])],
      cmdclass=commands)
