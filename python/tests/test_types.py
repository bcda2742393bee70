"""The type stubs: Debian's mypy accepts the examples, the README's Python snippets and a use of
the arrays API that a wrong type must fail."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import parallaxor
from conftest import ROOT
from test_examples import EXAMPLES

PACKAGE = pathlib.Path(parallaxor.__file__).resolve().parent

pytestmark = pytest.mark.skipif(shutil.which("mypy") is None and
                                subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                               capture_output=True).returncode != 0,
                                reason="mypy is not installed (Debian's package mypy)")


def mypy(*files, extra=()):
    # The package as the tests import it (the build tree or an install), its stubs included.
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir",
                           os.devnull, "--ignore-missing-imports", *extra, *map(str, files)],
                          capture_output=True, text=True, env=env)


def readme_snippets():
    text = (ROOT / "README.md").read_text()
    section = text[text.index("## Using the library from Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_stubs_and_examples_type_check(tmp_path):
    assert (PACKAGE / "py.typed").exists() and (PACKAGE / "__init__.pyi").exists()
    run = mypy(PACKAGE / "__init__.pyi", PACKAGE / "_core.pyi", *sorted(EXAMPLES.glob("*.py")))
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_readmes_python_snippets_type_check(tmp_path):
    snippets = readme_snippets()
    assert snippets
    files = []
    for i, code in enumerate(snippets):
        files.append(tmp_path / f"snippet{i}.py")
        files[-1].write_text(code)
    # The snippets use names they do not define (a photo's path, the camera's bytes).
    run = mypy(*files, extra=("--disable-error-code", "name-defined"))
    assert run.returncode == 0, run.stdout + run.stderr


def test_a_wrong_type_fails_the_check(tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text("import parallaxor\n"
                   "with parallaxor.read('p.jpg') as photo:\n"
                   "    size: str = photo.size.width\n"
                   "    photo.depth.touch_coord_x_last = 'left'\n"
                   "parallaxor.render_refocus(photo, at=(1, 2), aperture=[1])\n")
    run = mypy(bad)
    assert run.returncode == 1
    assert run.stdout.count("error:") == 3, run.stdout
