"""Without NumPy the module imports, its records, check, inspect, strip, export, capture and writes
work, and what gives an array raises an ImportError that names NumPy and how to get it."""

import shutil
import subprocess
import sys

from conftest import ROOT

CHILD = r"""
import pickle, sys
sys.modules["numpy"] = None  # as in an interpreter without NumPy: importing it fails
import parallaxor

path, copy, camera = sys.argv[1:4]
photo = parallaxor.read(path)
jps = photo.buffer.jps_buffer
assert isinstance(jps, memoryview) and jps.readonly and bytes(jps[:2]) == b"\xff\xd8"
assert photo.google.depth_near == 17.0 and photo.depth.touch_coord_x_last is not None
assert pickle.loads(pickle.dumps(photo.depth)).to_dict() == photo.depth.to_dict()
assert parallaxor.check(path) == [] and parallaxor.inspect(path)["segments"]
assert parallaxor.export(path).data[:2] == b"\xff\xd8"
assert parallaxor.stripped(path)[1] > 0

# A raster buffer set from a 2-D memoryview brings its size, as an array does.
segment = parallaxor.SegmentMaskInfo()
segment.mask_buffer = memoryview(bytes(range(6))).cast("B", (2, 3))
assert (segment.mask_height, segment.mask_width) == (2, 3)
parallaxor.write_segment(copy, mask_buffer=bytes(240 * 320), segment_x=5)
assert parallaxor.read(copy).segment.segment_x == 5
assert parallaxor.strip(copy) > 0 and parallaxor.read(copy).depth.found == []

calls = {
    "depth_buffer": lambda: photo.depth.depth_buffer,
    "distances()": lambda: photo.distances(),
    "picture()": lambda: photo.picture(),
    "render_refocus()": lambda: parallaxor.render_refocus(photo, at=(0.5, 0.5)),
}
for what, call in calls.items():
    try:
        call()
    except ImportError as error:
        assert error.name == "numpy" and what in str(error), (what, str(error))
        assert "NumPy" in str(error) and "python3-numpy" in str(error), str(error)
    else:
        raise AssertionError(what + " gave a result without NumPy")
print("ok")
"""


def test_records_check_strip_and_export_work_without_numpy_and_arrays_name_it(demo, photo):
    run = subprocess.run([sys.executable, "-c", CHILD, str(demo / "photo.jpg"), str(photo),
                          str(demo / "input" / "camera.jpg")], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stdout + run.stderr
