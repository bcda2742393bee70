import json

import numpy as np
import pytest

import parallaxor
from conftest import camel_to_snake, run_tool, tool_json

INPUTS = {"jps": "jps.jpg", "depth_buffer": "depth-buffer.raw", "depth_map": "depth-map.raw",
          "clear_image": "clear-image.jpg", "ldc": "ldc.raw", "debug_buffer": "debug-buffer.raw"}


def demo_inputs(demo):
    folder = demo / "input"
    config = json.loads((folder / "config.json").read_text())
    width, height = config["depth_buffer_size"]["width"], config["depth_buffer_size"]["height"]
    buffers = {name: (folder / f).read_bytes() for name, f in INPUTS.items()}
    for name in ("depth_buffer", "depth_map"):
        buffers[name] = np.frombuffer(buffers[name], dtype=np.uint8).reshape(height, width)
    return (folder / "camera.jpg").read_bytes(), config, buffers


@pytest.mark.parametrize("gdepth", [False, True])
def test_capture_from_arrays_is_the_tools_capture_and_passes_its_check(demo, tmp_path, gdepth):
    jpeg, config, buffers = demo_inputs(demo)
    photo = parallaxor.capture(jpeg, config, gdepth=gdepth, **buffers)
    ours = tmp_path / "ours.jpg"
    ours.write_bytes(photo)

    folder = demo / "input"
    args = ["capture", "--jpeg", folder / "camera.jpg", "--config", folder / "config.json"]
    for name, f in INPUTS.items():
        args += ["--" + name.replace("_", "-"), folder / f]
    theirs = tmp_path / "theirs.jpg"
    run_tool(*args, *(["--gdepth"] if gdepth else []), "-o", theirs)
    assert photo == theirs.read_bytes()

    assert tool_json("check", ours, "--json")["ok"]
    read = parallaxor.read(photo)
    assert read.depth.depth_buffer.tobytes() == buffers["depth_buffer"].tobytes()
    assert bytes(read.buffer.jps_buffer) == buffers["jps"]
    assert (read.google.clear_image is not None) == gdepth


def test_capture_takes_the_configuration_as_text_dict_or_path(demo):
    jpeg, config, _ = demo_inputs(demo)
    path = demo / "input" / "config.json"
    photos = {parallaxor.capture(jpeg, c) for c in (config, path.read_text(), path.read_bytes(),
                                                    path)}
    assert len(photos) == 1


@pytest.mark.parametrize("change,error", [
    ({"jpeg": b"\x89PNG\r\n\x1a\n"}, parallaxor.NotAJpegError),
    ({"config": "[1, 2]"}, ValueError),
    ({"config": "{not json"}, ValueError),
    ({"depth_map": np.zeros((2, 2), dtype=np.uint8)}, ValueError),
    ({"depth_buffer": np.zeros((240, 320), dtype=np.uint16)}, TypeError),
    ({"jps": 12}, TypeError),
    ({"jps": b"\x89PNG\r\n\x1a\n" + bytes(32)}, parallaxor.NotAJpegError),
    ({"clear_image": b"\xff\xd8\xff\xd9"}, parallaxor.NotAJpegError),
    ({"depth_buffer": np.zeros((24, 32), dtype=np.uint8)}, ValueError),
])
def test_capture_refuses_bad_inputs(demo, change, error):
    jpeg, config, buffers = demo_inputs(demo)
    args = {"jpeg": jpeg, "config": config, **buffers, **change}
    with pytest.raises(error):
        parallaxor.capture(args.pop("jpeg"), args.pop("config"), **args)


def test_verify_levels_of_a_configuration(demo):
    path = demo / "input" / "config.json"
    expected = {"verify_geo_data": 2, "verify_pho_data": 1, "verify_qav_cha": 3}
    for config in (path, path.read_text(), path.read_bytes(), json.loads(path.read_text())):
        assert parallaxor.verify_levels(config) == expected
    assert parallaxor.geo_verify_level(path) == 2
    assert parallaxor.qav_cha_verify_level(path) == 3
    cases = [({"verify_geo_data": {"quality_level": 2}}, (2, None, None)),
             ({"verify_pho_data": {"quality_level": 2.0}}, (None, None, None))]
    for config, levels in cases:
        assert tuple(parallaxor.verify_levels(config).values()) == levels
    for config in ("", "{broken", b"[2]"):
        with pytest.raises(ValueError):
            parallaxor.verify_levels(config)


def test_check_and_inspect_agree_with_the_tool(demo):
    photo = demo / "photo.jpg"
    assert parallaxor.check(photo) == []
    info = parallaxor.inspect(photo)
    theirs = tool_json("inspect", photo, "--json")
    assert info["size"] == theirs["size"] == photo.stat().st_size
    assert [s["type"] for s in info["segments"]] == [s["type"] for s in theirs["segments"]]
    assert {c["type"] for c in info["customized"]} >= {"DEPTHBF", "JPSDATA"}
    assert info["standard_xmp"]["parses"]


def snake_keys(value):
    if isinstance(value, dict):
        return {camel_to_snake(k): snake_keys(v) for k, v in value.items()}
    if isinstance(value, list):
        return [snake_keys(v) for v in value]
    return value


def test_inspect_gives_all_the_tool_shows_of_every_kind_of_photo(demo, tmp_path):
    dynamic_depth = tmp_path / "dynamic-depth.jpg"
    run_tool("export", "--dynamic-depth", demo / "photo.jpg", "-o", dynamic_depth)
    for photo in (demo / "photo.jpg", demo / "input" / "camera.jpg", dynamic_depth):
        assert parallaxor.inspect(photo) == snake_keys(tool_json("inspect", photo, "--json"))


def test_check_finds_a_missing_section(demo, tmp_path):
    data = (demo / "photo.jpg").read_bytes()
    second = [s for s in parallaxor.inspect(data)["segments"] if s["type"] == "DEPTHBF"][1]
    start, end = second["offset"], second["offset"] + second["length"] + 2
    damaged = data[:start] + data[end:]
    findings = parallaxor.check(damaged)
    assert [f.severity for f in findings] == ["error"]
    assert "DEPTHBF" in findings[0].message


def test_a_grey_png_depth_map_is_stored_as_given_and_a_broken_one_refused(demo, tmp_path):
    import io

    from PIL import Image

    jpeg, config, buffers = demo_inputs(demo)
    grey = Image.fromarray(buffers["depth_map"], "L")
    encoded = io.BytesIO()
    grey.save(encoded, "PNG", compress_level=1)  # not the library's own encoding
    png = encoded.getvalue()
    photo = parallaxor.read(parallaxor.capture(jpeg, config, depth_map=png, gdepth=True))
    assert photo.google.depth_map == png
    assert np.array_equal(photo.depth_map(), buffers["depth_map"])
    for broken in (png[:len(png) // 2], _png_of(grey.resize((8, 6)))):
        with pytest.raises(ValueError):
            parallaxor.capture(jpeg, config, depth_map=broken, gdepth=True)


def _png_of(image):
    import io

    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()
