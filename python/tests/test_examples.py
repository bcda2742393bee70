import os
import pathlib
import shutil
import subprocess
import sys

from conftest import ROOT, run_tool

EXAMPLES = pathlib.Path(os.environ.get("PARALLAXOR_EXAMPLES", ROOT / "python" / "examples"))


def run_example(name, *args):
    return subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)],
                          capture_output=True, text=True, check=True)


def test_show_depth_writes_a_png_figure(demo, tmp_path):
    # The demo's photo, a plain camera picture whose panels say the data is not there, and a
    # Dynamic Depth photo whose only depth is its appended depth map.
    dynamic_depth = tmp_path / "dynamic-depth.jpg"
    run_tool("export", "--dynamic-depth", demo / "photo.jpg", "-o", dynamic_depth,
             "--no-legacy", "--strip-private")
    for photo, drawn in ((demo / "photo.jpg", "photo, depth, segment"),
                         (demo / "input" / "camera.jpg", "photo"),
                         (dynamic_depth, "photo, depth")):
        out = tmp_path / (photo.stem + "-depth.png")
        printed = run_example("show_depth.py", photo, out).stdout
        assert printed.strip() == f"wrote {out}: {drawn}"
        data = out.read_bytes()
        assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 20_000


def test_library_stats_prints_a_row_per_photo(demo, tmp_path):
    shutil.copyfile(demo / "photo.jpg", tmp_path / "a.jpg")
    shutil.copyfile(demo / "input" / "camera.jpg", tmp_path / "plain.jpg")
    (tmp_path / "broken.jpg").write_bytes(b"not a photo")
    lines = run_example("library_stats.py", tmp_path, "-j", 4).stdout.splitlines()
    rows = {line.split()[0]: line.split() for line in lines[1:-1]}
    assert rows["a.jpg"][1:] == ["86", "KiB", "320x240", "320x240", "1", "yes", "OK"]
    assert rows["broken.jpg"][-1] == "NotAJpegError"
    assert rows["plain.jpg"][-1] == "OK"
    assert lines[-1] == "3 photos"
