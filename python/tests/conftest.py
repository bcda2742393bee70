"""Photos for the tests: the tool's demo capture, made once, and copies the tests may change."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def tool_path():
    path = os.environ.get("PARALLAXOR_TOOL") or str(ROOT / "build" / "tools" / "parallaxor")
    assert os.access(path, os.X_OK), f"the parallaxor tool is needed at {path} (PARALLAXOR_TOOL)"
    return path


def run_tool(*args, check=True):
    return subprocess.run([tool_path(), *map(str, args)], capture_output=True, text=True,
                          check=check)


def tool_json(*args):
    return json.loads(run_tool(*args).stdout)


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    """The demo's folder: photo.jpg and its capture inputs in input/."""
    folder = tmp_path_factory.mktemp("demo")
    run_tool("demo", folder)
    return folder


@pytest.fixture
def photo(demo, tmp_path):
    """A copy of the demo photo that a test may rewrite."""
    copy = tmp_path / "photo.jpg"
    shutil.copyfile(demo / "photo.jpg", copy)
    return copy


def camel_to_snake(name):
    import re
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name).lower()
