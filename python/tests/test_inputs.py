"""What the module takes in: files opened as the library opens them, arrays only in a form the
record holds truthfully, any file name the system takes, a depth map written from its raster."""

import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

import parallaxor
from conftest import run_tool, tool_path

# ---- files that are not regular ----

# Each call runs in a child: before the checked open, a FIFO blocked for good and /dev/zero was
# read until memory ran out. The child's address space is bounded so that such a read ends.
CALLS = {
    "read": "parallaxor.read(target).depth",
    "write_depth": "parallaxor.write_depth(target, touch_coord_x_last=1)",
    "verify_levels": "parallaxor.verify_levels(pathlib.Path(target))",
    "capture jpeg": "parallaxor.capture(pathlib.Path(target), '{}')",
    "capture depth_buffer": "parallaxor.capture(jpeg, '{}', depth_buffer=pathlib.Path(target))",
    "write_refocus image": "parallaxor.write_refocus(photo, image=pathlib.Path(target))",
    "check": "parallaxor.check(target)",
}

CHILD = textwrap.dedent("""
    import json, pathlib, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    import parallaxor
    target, photo = sys.argv[1], sys.argv[2]
    jpeg = pathlib.Path(photo).read_bytes()
    try:
        {call}
        print(json.dumps({{"raised": None}}))
    except Exception as e:
        print(json.dumps({{"raised": type(e).__name__, "reason": getattr(e, "reason", None),
                          "message": getattr(e, "message", str(e))}}))
""")


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo.jpg"
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_fifo_or_a_device_is_refused_at_once_as_the_tool_refuses_it(photo, fifo, call, kind):
    target = str(fifo) if kind == "fifo" else "/dev/zero"
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    child = subprocess.run([sys.executable, "-c", CHILD.format(call=CALLS[call]), target,
                            str(photo)], capture_output=True, text=True, timeout=60, env=env)
    assert child.returncode == 0, child.stderr
    raised = json.loads(child.stdout)
    assert raised["raised"] == "ParallaxorError"
    assert raised["reason"] == "not-regular-file"
    # The tool says the same of the same file.
    tool = run_tool("read", "depth", target, check=False)
    assert tool.returncode == 1
    assert raised["message"] in tool.stderr


def test_a_directory_is_refused_by_every_call_that_reads_a_file(photo, tmp_path):
    for call in (lambda: parallaxor.read(tmp_path),
                 lambda: parallaxor.write_depth(tmp_path, touch_coord_x_last=1),
                 lambda: parallaxor.verify_levels(tmp_path),
                 lambda: parallaxor.capture(tmp_path, "{}"),
                 lambda: parallaxor.check(tmp_path)):
        with pytest.raises(IsADirectoryError) as raised:
            call()
        assert raised.value.reason == "not-regular-file"


# ---- arrays ----

def bad_values(raster):
    """(id, value, what the message says of it) that a buffer field refuses."""
    values = [
        ("float", np.zeros((240, 320), np.float32), "not float32"),
        ("uint16", np.zeros((240, 320), np.uint16), "not uint16"),
        ("0-d", np.array(7, np.uint8), "not shape ()"),
    ]
    if raster:
        return values + [
            ("colour", np.zeros((240, 320, 3), np.uint8), "not shape (240, 320, 3)"),
            ("0x0", np.zeros((0, 0), np.uint8), "not shape (0, 0)"),
            ("0 rows", np.zeros((0, 320), np.uint8), "not shape (0, 320)"),
        ]
    return values + [("2-D", np.zeros((2, 8), np.uint8), "not shape (2, 8)")]


WRITE_FIELDS = [  # (write, field, a raster whose size the record states)
    (parallaxor.write_depth, "depth_buffer", True),
    (parallaxor.write_depth, "depth_map", True),
    (parallaxor.write_segment, "mask_buffer", True),
    (parallaxor.write_refocus, "ldc_buffer", True),
    (parallaxor.write_depth, "debug_buffer", False),
    (parallaxor.write_refocus, "clear_image", False),
]
WRITE_CASES = [(write, field, *bad) for write, field, raster in WRITE_FIELDS
               for bad in bad_values(raster) + [("empty", np.zeros(0, np.uint8), "empty"),
                                                ("empty bytes", b"", "empty")]]


@pytest.mark.parametrize("write,field,name,value,says", WRITE_CASES,
                         ids=[f"{c[1]}-{c[2]}" for c in WRITE_CASES])
def test_a_write_refuses_an_array_the_record_can_not_hold(photo, write, field, name, value,
                                                          says):
    before = photo.read_bytes()
    with pytest.raises(ValueError) as raised:
        write(photo, **{field: value})
    assert field in str(raised.value) and says in str(raised.value)
    assert isinstance(raised.value, parallaxor.DtypeError) == (name in ("float", "uint16"))
    assert photo.read_bytes() == before


RECORD_FIELDS = [(parallaxor.StereoDepthInfo, "depth_buffer", True),
                 (parallaxor.StereoDepthInfo, "depth_map", True),
                 (parallaxor.SegmentMaskInfo, "mask_buffer", True),
                 (parallaxor.StereoConfigInfo, "ldc_buffer", True),
                 (parallaxor.GoogleStereoInfo, "depth_buffer", True),
                 (parallaxor.StereoBufferInfo, "jps_buffer", False)]
RECORD_CASES = [(cls, field, raster, *bad) for cls, field, raster in RECORD_FIELDS
                for bad in bad_values(raster)]


@pytest.mark.parametrize("cls,field,raster,name,value,says", RECORD_CASES,
                         ids=[f"{c[0].__name__}.{c[1]}-{c[3]}" for c in RECORD_CASES])
def test_a_record_refuses_an_array_it_can_not_hold(cls, field, raster, name, value, says):
    record = cls()
    held = np.arange(6, dtype=np.uint8)
    setattr(record, field, held.reshape(2, 3) if raster else held)
    before = record.to_dict()
    with pytest.raises(ValueError) as raised:
        setattr(record, field, value)
    assert field in str(raised.value) and says in str(raised.value)
    assert record.to_dict() == before


def test_a_raw_buffer_must_agree_with_the_sizes_that_describe_it(photo):
    before = photo.read_bytes()
    with pytest.raises(ValueError, match=r"mask_buffer is 100 bytes, but .* 320x240"):
        parallaxor.write_segment(photo, mask_buffer=bytes(100))
    with pytest.raises(ValueError, match="depth_buffer is 76800 bytes"):
        parallaxor.write_depth(photo, depth_buffer=bytes(320 * 240), depth_buffer_width=100)
    record = parallaxor.read(photo).segment
    record.mask_width = 10
    with pytest.raises(ValueError, match="mask_buffer"):
        parallaxor.write_segment(photo, record)
    assert photo.read_bytes() == before
    parallaxor.write_segment(photo, mask_buffer=np.full(320 * 240, 3, np.uint8))
    assert (parallaxor.read(photo).segment.mask_buffer == 3).all()


def capture_inputs(demo):
    folder = demo / "input"
    config = json.loads((folder / "config.json").read_text())
    size = config["depth_buffer_size"]
    raster = np.frombuffer((folder / "depth-buffer.raw").read_bytes(), np.uint8)
    return (folder / "camera.jpg").read_bytes(), config, raster.reshape(size["height"],
                                                                        size["width"])


@pytest.mark.parametrize("field", ["depth_buffer", "depth_map"])
def test_a_capture_takes_a_raster_only_of_the_size_the_configuration_declares(demo, field):
    jpeg, config, raster = capture_inputs(demo)
    with pytest.raises(ValueError, match=rf"{field} is an array of shape \(320, 240\)"):
        parallaxor.capture(jpeg, config, **{field: raster.reshape(320, 240)})
    with pytest.raises(ValueError, match=rf"{field} takes .* not shape \(240, 320, 1\)"):
        parallaxor.capture(jpeg, config, **{field: raster.reshape(240, 320, 1)})
    with pytest.raises(ValueError, match="jps takes bytes or a 1-D uint8 array"):
        parallaxor.capture(jpeg, config, jps=np.zeros((4, 4), np.uint8))
    photo = parallaxor.read(parallaxor.capture(jpeg, config, **{field: raster}))
    assert photo.depth.depth_buffer_width == 320


# ---- file names that are not UTF-8 ----

def test_a_file_name_that_is_not_utf8_is_read_and_written(photo, tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.jpg"
    shutil.copyfile(photo, raw)
    decoded = os.fsdecode(raw)  # 'caf\udce9-\udcff.jpg'
    parallaxor.write_depth(raw, touch_coord_x_last=11)
    parallaxor.write_segment(pathlib.Path(decoded), segment_x=12)
    parallaxor.write_refocus(decoded, dof_level=3)
    entry = next(e for e in os.scandir(os.fsencode(tmp_path)) if e.name == os.path.basename(raw))
    for name in (decoded, pathlib.Path(decoded), entry):
        read = parallaxor.read(name)
        assert (read.depth.touch_coord_x_last, read.segment.segment_x, read.config.dof_level) \
            == (11, 12, 3)
        assert parallaxor.check(name) == []
    assert parallaxor.read(entry).path == decoded
    # The tool, given the same bytes, reads the same values.
    tool = subprocess.run([tool_path(), "read", "depth", "--json", raw], capture_output=True,
                          check=True)
    assert json.loads(tool.stdout)["touchCoordXLast"] == 11
    # A NUL would cut the name short where the system reads it: another file would be opened.
    with pytest.raises(ValueError, match="NUL"):
        parallaxor.read(str(photo) + "\0.jpg")
    missing = os.fsdecode(os.fsencode(tmp_path) + b"/gone-\xe9.jpg")
    with pytest.raises(FileNotFoundError) as raised:
        parallaxor.read(missing)
    assert raised.value.filename == missing
    config = os.fsencode(tmp_path) + b"/config-\xe9.json"
    with open(config, "w") as f:
        json.dump({"verify_geo_data": {"quality_level": 2}}, f)
    assert parallaxor.verify_levels(pathlib.Path(os.fsdecode(config)))["verify_geo_data"] == 2


# ---- the depth map from its raster ----

def exiftool_depth_map(photo):
    """The GDepth Data a reader of ours plays no part in: ExifTool's, decoded by Pillow."""
    data = subprocess.run(["exiftool", "-b", "-XMP-GDepth:DepthImage", str(photo)],
                          capture_output=True, check=True).stdout
    return np.asarray(Image.open(io.BytesIO(data)))


@pytest.mark.skipif(shutil.which("exiftool") is None, reason="ExifTool is not installed")
@pytest.mark.parametrize("how", ["field", "record"])
def test_a_depth_map_written_from_a_2d_array_reads_back_pixel_for_pixel(photo, how):
    raster = (np.arange(120 * 160, dtype=np.uint32) * 37 % 251).astype(np.uint8).reshape(120, 160)
    if how == "field":
        parallaxor.write_depth(photo, depth_map=raster)
    else:
        depth = parallaxor.read(photo).depth
        depth.depth_map = raster
        parallaxor.write_depth(photo, depth)
    stored = exiftool_depth_map(photo)
    assert stored.dtype == np.uint8 and (stored == raster).all()
    depth = parallaxor.read(photo).depth
    assert (depth.depth_map_height, depth.depth_map_width) == (120, 160)
    assert parallaxor.check(photo) == []

    # Encoded PNG bytes are stored as they are, 16-bit ones included.
    deep = (np.arange(120 * 160, dtype=np.uint32) * 409 % 65536).astype(np.uint16)
    png = io.BytesIO()
    Image.fromarray(deep.reshape(120, 160)).save(png, "PNG")
    parallaxor.write_depth(photo, depth_map=png.getvalue())
    assert bytes(parallaxor.read(photo).depth.depth_map) == png.getvalue()
    assert (exiftool_depth_map(photo) == deep.reshape(120, 160)).all()
