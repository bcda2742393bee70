import copy
import json
import os
import pathlib
import pickle
import threading

import numpy as np
import pytest

import parallaxor
from conftest import camel_to_snake, run_tool, tool_json


def expected_value(value):
    """The tool's JSON value as the record gives it."""
    if isinstance(value, dict) and set(value) == {"size"}:
        return ("buffer of", value["size"])
    if isinstance(value, dict):
        return {camel_to_snake(k): v for k, v in value.items()}
    if isinstance(value, list):
        return [expected_value(v) for v in value]
    return value


def record_value(value):
    if isinstance(value, (np.ndarray, memoryview)):
        return ("buffer of", np.asarray(value).size)
    return value


STORES = ("found", "absent", "damaged")
# The demo photo as a Dynamic Depth photo without GDepth values: its Google record comes from
# the appended items.
DYNAMIC_DEPTH = "photo-dd.jpg"


@pytest.mark.parametrize("kind", parallaxor.RECORDS)
@pytest.mark.parametrize("photo_name", ["photo.jpg", "input/camera.jpg", DYNAMIC_DEPTH])
def test_every_record_matches_the_tools_read_json(demo, kind, photo_name):
    photo = demo / photo_name
    if photo_name == DYNAMIC_DEPTH and not photo.exists():
        run_tool("export", "--dynamic-depth", demo / "photo.jpg", "-o", photo,
                 "--profile", "lossless", "--no-legacy")
    # The tool shows the fields the photo holds, and the stores it found, lacks or finds damaged.
    expected = tool_json("read", kind, photo, "--json")
    record = getattr(parallaxor.read(photo), kind)
    for name, value in expected.items():
        if name in STORES:
            assert getattr(record, name) == value, name
            continue
        assert record.holds(camel_to_snake(name)), name
        got = record_value(getattr(record, camel_to_snake(name)))
        if name == "fdInfoArray":  # the faces the photo holds
            got = [f for i, f in enumerate(got) if record.holds(f"fd_info_array[{i}]")]
        assert got == expected_value(value), name
    shown = {camel_to_snake(n) for n in expected if n not in STORES}
    assert shown <= set(record.to_dict())
    for name in set(record.to_dict()) - shown - {"debug_dir"}:
        assert not record.holds(name), name
    if photo_name == DYNAMIC_DEPTH and kind == "google":
        assert "Dynamic Depth items" in record.found
        assert record.holds("depth_format") and record.depth_format == "RangeInverse"
        assert record.holds("depth_mime") and record.depth_mime == "image/png"


def test_rasters_are_uint8_arrays_of_their_stated_shape_and_the_captured_bytes(demo):
    inputs = demo / "input"
    photo = parallaxor.read(demo / "photo.jpg")
    depth, segment, config = photo.depth, photo.segment, photo.config
    cases = [
        (depth.depth_buffer, (depth.depth_buffer_height, depth.depth_buffer_width),
         (inputs / "depth-buffer.raw").read_bytes()),
        (config.ldc_buffer, (config.ldc_height, config.ldc_width),
         (inputs / "ldc.raw").read_bytes()),
        (segment.mask_buffer, (segment.mask_height, segment.mask_width),
         bytes(photo.buffer.mask_buffer)),
    ]
    for array, shape, raw in cases:
        assert isinstance(array, np.ndarray) and array.dtype == np.uint8
        assert array.shape == shape and shape[0] > 0
        assert array.tobytes() == raw
        assert not array.flags.writeable
    assert (np.asarray(depth.depth_buffer) == depth.depth_buffer).all()


def test_other_buffers_are_memoryviews_of_the_captured_bytes(demo):
    inputs = demo / "input"
    photo = parallaxor.read(demo / "photo.jpg")
    cases = [
        (photo.buffer.jps_buffer, "jps.jpg"),
        (photo.depth.debug_buffer, "debug-buffer.raw"),
        (photo.config.clear_image, "clear-image.jpg"),
        (photo.google.clear_image, "clear-image.jpg"),
    ]
    for view, name in cases:
        assert isinstance(view, memoryview) and view.readonly
        assert bytes(view) == (inputs / name).read_bytes(), name
    # The depth map stored in GDepth is a PNG of the depth.
    assert bytes(photo.depth.depth_map[:8]) == b"\x89PNG\r\n\x1a\n"


def test_buffers_outlive_their_record_and_the_pools_of_every_thread(demo):
    raw = (demo / "input" / "depth-buffer.raw").read_bytes()
    results = {}

    def read_in_worker():
        results["array"] = parallaxor.read(demo / "photo.jpg").depth.depth_buffer
        results["jps"] = parallaxor.read(demo / "photo.jpg").buffer.jps_buffer
        # More calls on the same thread end the pool buffers of the first ones.
        for _ in range(5):
            parallaxor.read(demo / "photo.jpg").config.clear_image

    worker = threading.Thread(target=read_in_worker)
    worker.start()
    worker.join()
    for _ in range(5):
        parallaxor.read(demo / "photo.jpg").depth.depth_buffer
    assert results["array"].tobytes() == raw
    assert bytes(results["jps"]) == (demo / "input" / "jps.jpg").read_bytes()


@pytest.mark.parametrize("source", ["str", "pathlike", "bytes", "memoryview"])
def test_a_photo_reads_the_same_from_a_path_or_from_memory(demo, source):
    path = demo / "photo.jpg"
    given = {"str": str(path), "pathlike": path, "bytes": path.read_bytes(),
             "memoryview": memoryview(path.read_bytes())}[source]
    expected = parallaxor.read(path)
    photo = parallaxor.read(given)
    for kind in parallaxor.RECORDS:
        got = getattr(photo, kind).to_dict()
        want = getattr(expected, kind).to_dict()
        got.pop("debug_dir"), want.pop("debug_dir")
        assert got == want, kind


def test_a_photo_is_read_once_and_its_records_come_from_that_snapshot(photo):
    lazy = parallaxor.read(photo)
    segment_before = parallaxor.read(photo).segment.segment_x
    parallaxor.write_depth(photo, touch_coord_x_last=77)
    parallaxor.write_segment(photo, segment_x=segment_before + 5)
    photo.write_bytes(b"no longer a photo")
    # Records first asked for after the writes still come from the bytes read() took.
    assert lazy.depth.touch_coord_x_last != 77
    assert lazy.segment.segment_x == segment_before
    assert lazy.depth is lazy.depth


def test_a_photo_in_a_with_block_frees_its_bytes_and_keeps_the_records_read(demo):
    with parallaxor.read(demo / "photo.jpg") as photo:
        depth = photo.depth
        assert not photo.closed
    assert photo.closed
    assert depth.depth_buffer.shape == (240, 320)
    assert photo.depth is depth
    with pytest.raises(ValueError, match="closed"):
        photo.segment
    # An error inside the block is not swallowed.
    with pytest.raises(KeyError):
        with parallaxor.read((demo / "photo.jpg").read_bytes()) as photo:
            raise KeyError("inside")
    assert photo.closed


def test_repr_names_the_class_and_every_field(demo):
    segment = parallaxor.read(demo / "photo.jpg").segment
    text = repr(segment)
    assert text.startswith("SegmentMaskInfo(")
    for name in segment.to_dict():
        assert name + "=" in text
    assert "mask_buffer=<76800 bytes>" in text


def test_a_record_made_in_python_holds_typed_values():
    depth = parallaxor.StereoDepthInfo()
    depth.touch_coord_x_last = 5
    depth.depth_buffer = np.arange(6, dtype=np.uint8)
    assert depth.depth_buffer.shape == (6,)
    depth.depth_buffer_width, depth.depth_buffer_height = 3, 2
    assert depth.depth_buffer.shape == (2, 3)
    depth.depth_buffer = np.zeros((4, 5), dtype=np.uint8)  # a 2-D array brings its size
    assert (depth.depth_buffer_height, depth.depth_buffer_width) == (4, 5)
    cases = [("touch_coord_x_last", "5"), ("touch_coord_x_last", 2 ** 31),
             ("depth_buffer", np.zeros(4, dtype=np.uint16))]
    for name, value in cases:
        with pytest.raises((TypeError, ValueError)):
            setattr(depth, name, value)
    assert depth.touch_coord_x_last == 5


@pytest.mark.parametrize("kind", parallaxor.RECORDS)
def test_a_field_the_photo_does_not_hold_reads_as_none_through_copies_and_json(demo, kind):
    lacking = getattr(parallaxor.read(demo / "input" / "camera.jpg"), kind)
    holding = getattr(parallaxor.read(demo / "photo.jpg"), kind)
    assert lacking.found == [] and holding.found
    for record in (lacking, pickle.loads(pickle.dumps(lacking)), copy.deepcopy(lacking)):
        values = record.to_dict()
        # Where debug dumps go is this process's setting, not the photo's.
        assert values.pop("debug_dir") == "camera.jpg"
        assert set(values.values()) == {None}, values
        assert json.loads(json.dumps(values)) == values
        for name in values:
            assert getattr(record, name) is None and not record.holds(name), name
            assert f"{name}=None" in repr(record), name
    held = {name for name in holding.to_dict() if holding.holds(name)}
    assert held
    for record in (holding, pickle.loads(pickle.dumps(holding))):
        for name, value in record.to_dict().items():
            assert (value is not None) == (name in held or name == "debug_dir"), name


def test_a_read_record_shows_what_the_caller_sets_and_a_new_one_starts_from_defaults(demo):
    google = parallaxor.read(demo / "input" / "camera.jpg").google
    google.depth_near = 0.5
    google.depth_map = b"\x89PNG"
    for record in (google, pickle.loads(pickle.dumps(google)), copy.deepcopy(google)):
        assert record.depth_near == 0.5 and bytes(record.depth_map) == b"\x89PNG"
        assert record.depth_far is None and not record.holds("depth_near")
    config = parallaxor.read(demo / "photo.jpg").config
    faces = config.fd_info_array
    unheld = [i for i in range(len(faces)) if not config.holds(f"fd_info_array[{i}]")]
    assert unheld and all(faces[i] is None for i in unheld)
    assert all(faces[i] is not None for i in set(range(len(faces))) - set(unheld))
    # Records built to be written start from the values the library fills in.
    fresh = parallaxor.GoogleStereoInfo()
    assert (fresh.depth_format, fresh.depth_near, fresh.depth_far) == ("RangeLinear", 0.0, 255.0)
    assert parallaxor.StereoDepthInfo().touch_coord_x_last == 0
