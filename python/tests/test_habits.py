"""What a well-kept imaging module does: records that pickle, copy and go to JSON, the package's
version, and a namespace of its own names."""

import base64
import concurrent.futures
import copy
import json
import multiprocessing
import pickle
import re
import types

import numpy as np
import pytest

import parallaxor
from conftest import ROOT


def buffers_of(record):
    return {k: v for k, v in record._values("arrays").items()
            if isinstance(v, (np.ndarray, memoryview))}


def assert_same_record(got, want):
    assert type(got) is type(want)
    assert got.to_dict() == want.to_dict()
    for store in ("found", "absent", "damaged"):
        assert getattr(got, store) == getattr(want, store), store
    for name in want.to_dict():
        assert got.holds(name) == want.holds(name), name
    for name, value in buffers_of(want).items():
        # Rasters keep their (height, width) shape; the copy owns its bytes.
        assert np.asarray(getattr(got, name)).shape == np.asarray(value).shape, name


def made_in_python():
    depth = parallaxor.StereoDepthInfo()
    depth.touch_coord_x_last = 7
    depth.depth_buffer = np.arange(12, dtype=np.uint8).reshape(3, 4)
    return depth


@pytest.mark.parametrize("kind", parallaxor.RECORDS + ("made in python",))
def test_records_pickle_and_deepcopy_to_the_same_fields_and_holdings(demo, kind):
    record = made_in_python() if kind == "made in python" else \
        getattr(parallaxor.read(demo / "photo.jpg"), kind)
    for copied in (pickle.loads(pickle.dumps(record)), copy.deepcopy(record), copy.copy(record)):
        assert copied is not record
        assert_same_record(copied, record)
    state = record.__reduce__()[1][1]
    for name in buffers_of(record):
        assert isinstance(state[name], np.ndarray) and state[name].dtype == np.uint8, name


def read_depth_in_a_worker(path):
    return parallaxor.read(path).depth


def test_records_come_back_from_worker_processes(demo):
    path = demo / "photo.jpg"
    raw = (demo / "input" / "depth-buffer.raw").read_bytes()
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        records = list(pool.map(read_depth_in_a_worker, [path] * 3))
    for record in records:
        assert record.depth_buffer.shape == (240, 320)
        assert record.depth_buffer.tobytes() == raw
        assert "DEPTHBF" in record.found
    # What came back is written like any record: its arrays are uint8 ones.
    assert_same_record(records[0], parallaxor.read(path).depth)


def test_an_array_that_went_through_pickle_is_taken_as_uint8(photo):
    mask = pickle.loads(pickle.dumps(np.full((240, 320), 5, np.uint8)))
    segment = parallaxor.SegmentMaskInfo()
    segment.mask_buffer = mask
    assert segment.mask_buffer.shape == (240, 320)
    parallaxor.write_segment(photo, mask_buffer=mask)
    assert (parallaxor.read(photo).segment.mask_buffer == 5).all()


def test_to_dict_goes_to_json_whole_with_buffers_as_base64(demo):
    photo = parallaxor.read(demo / "photo.jpg")
    loaded = json.loads(json.dumps(photo.to_dict()))
    assert set(loaded) == set(parallaxor.RECORDS)
    config = loaded["config"]
    assert base64.b64decode(config["clear_image"]) == bytes(photo.config.clear_image)
    assert base64.b64decode(loaded["depth"]["depth_buffer"]) == photo.depth.depth_buffer.tobytes()
    assert config["focus_info"] == photo.config.focus_info
    assert config["dof_level"] == photo.config.dof_level
    assert loaded["segment"]["mask_buffer"] != ""
    assert parallaxor.StereoBufferInfo().to_dict()["jps_buffer"] == ""


def test_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    project = re.search(r"project\(parallaxor VERSION (\S+)", cmake).group(1)
    assert parallaxor.__version__ == project


def test_dir_shows_the_modules_own_names_only():
    public = [n for n in dir(parallaxor) if not n.startswith("_")]
    assert not {"os", "re", "json", "errno", "collections", "stat", "np", "numpy"} & set(public)
    # parallaxor.cluster is a public submodule of its own (it needs Dask), once imported.
    assert not [n for n in public if isinstance(getattr(parallaxor, n), types.ModuleType)
                and n != "cluster"]
    assert set(parallaxor.__all__) <= set(public)
