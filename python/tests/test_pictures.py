"""A photo's pictures as arrays: every raster against an independent decode of the bytes it came
from (Pillow), the DCT scales, distances against the tool's PFM, the refusals, the refocus
render, export and strip."""

import io
import math
import shutil
import struct

import numpy as np
import pytest
from PIL import Image

import parallaxor
from conftest import run_tool


def pillow(data, size=None):
    image = Image.open(io.BytesIO(bytes(data)))
    if size is not None:
        image.draft("RGB", size)
    return np.asarray(image.convert("RGB") if image.mode not in ("L", "I;16") else image)


def item_bytes(photo_path, uri_end):
    """An item of a Dynamic Depth container, cut out by the offset and length the layout gives."""
    data = open(photo_path, "rb").read()
    for item in parallaxor.inspect(photo_path)["dynamic_depth"]["items"]:
        if item["data_uri"].endswith(uri_end):
            return data[item["offset"]:item["offset"] + item["length"]]
    raise AssertionError(f"no item {uri_end}")


@pytest.fixture(scope="module")
def dynamic_depth(demo, tmp_path_factory):
    """The demo exported to Dynamic Depth without the GDepth copy, so that its depth and
    confidence come from the container."""
    path = tmp_path_factory.mktemp("dd") / "dd.jpg"
    path.write_bytes(parallaxor.export(demo / "photo.jpg", legacy=False).data)
    return path


def test_every_decoded_raster_is_the_decode_of_the_bytes_it_came_from(demo, dynamic_depth):
    path = demo / "photo.jpg"
    with parallaxor.read(path) as photo:
        left, right = photo.jps()
        jps = pillow(photo.buffer.jps_buffer)
        cases = [
            ("picture", photo.picture(), pillow(path.read_bytes())),
            ("clear image", photo.clear_image(), pillow(photo.config.clear_image)),
            ("jps", np.concatenate([left, right], axis=1), jps),
            ("depth map", photo.depth_map(), pillow(photo.google.depth_map)),
        ]
    with parallaxor.read(dynamic_depth) as photo:
        cases += [
            ("dd depth map", photo.depth_map(), pillow(item_bytes(dynamic_depth, "depthmap"))),
            ("dd confidence", photo.confidence(), pillow(item_bytes(dynamic_depth, "confidencemap"))),
        ]
    for name, got, want in cases:
        assert got.shape == want.shape, name
        assert got.dtype == want.dtype, name
        assert np.array_equal(got, want), name
    assert left.shape == (480, 640, 3) and right.shape == left.shape
    assert not np.array_equal(left, right), "two views, not one twice"


def test_a_sixteen_bit_depth_map_reads_as_uint16(tmp_path):
    depth = (np.arange(40 * 30, dtype=np.uint16).reshape(30, 40) * 50)
    png = io.BytesIO()
    Image.fromarray(depth).save(png, "PNG")
    jpeg = io.BytesIO()
    Image.new("RGB", (80, 60), (90, 120, 30)).save(jpeg, "JPEG")
    photo = parallaxor.capture(jpeg.getvalue(), {}, gdepth=True)
    path = tmp_path / "p.jpg"
    path.write_bytes(photo)
    parallaxor.write_depth(path, depth_map=np.frombuffer(png.getvalue(), np.uint8))
    with parallaxor.read(path) as read:
        got = read.depth_map()
        assert got.dtype == np.uint16 and np.array_equal(got, depth)
        assert read.depth_map(at_picture_size=True).shape == (60, 80)


@pytest.mark.parametrize("size", [(1280, 960), (101, 75)])
def test_dct_scales_give_libjpeg_turbos_sizes_and_pixels(demo, tmp_path, size):
    if size == (1280, 960):
        data = (demo / "photo.jpg").read_bytes()
    else:
        rng = np.random.default_rng(4)
        buffer = io.BytesIO()
        Image.fromarray(rng.integers(0, 255, (size[1], size[0], 3), np.uint8)).save(buffer, "JPEG")
        data = buffer.getvalue()
    with parallaxor.read(data) as photo:
        for scale, denominator in ((1, 1), (0.5, 2), (1 / 4, 4), (0.125, 8)):
            want = (math.ceil(size[1] / denominator), math.ceil(size[0] / denominator))
            got = photo.picture(scale=scale)
            assert got.shape == want + (3,), scale
            # Pillow's draft picks the largest DCT scale that gives at least the size asked.
            draft = (size[0] // denominator, size[1] // denominator)
            assert np.array_equal(got, pillow(data, draft)), scale
        for bad in (3, 0.3, 0, "half", None):
            with pytest.raises(ValueError):
                photo.picture(scale=bad)


def read_pfm(path):
    with open(path, "rb") as f:
        assert f.readline().strip() == b"Pf"
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        values = np.frombuffer(f.read(), "<f4" if scale < 0 else ">f4")
    return values.reshape(height, width)[::-1]


def test_distances_are_the_tools_depth_metres_pfm(demo, tmp_path):
    run_tool("read", "google", demo / "photo.jpg", "--extract", tmp_path / "x")
    want = read_pfm(tmp_path / "x" / "depth-metres.pfm")
    with parallaxor.read(demo / "photo.jpg") as photo:
        got = photo.distances()
        assert got.dtype == np.float32 and got.shape == want.shape == (240, 320)
        assert np.array_equal(got, want)
        assert photo.distances(at_picture_size=True).shape == (960, 1280)
        assert photo.size == (1280, 960, 1)
        coding = photo.depth_coding
        assert (coding.store, coding.format, coding.near, coding.far, coding.units) == \
            ("GDepth", "RangeInverse", 17.0, 112.0, None)


def with_units(photo_bytes, units):
    """The Dynamic Depth photo with DepthMap:Units changed in place (same length, padded)."""
    old = b'DepthMap:Units="Meters"'
    new = f'DepthMap:Units="{units}"'.encode()
    assert old in photo_bytes and len(new) <= len(old)
    return photo_bytes.replace(old, new + b" " * (len(old) - len(new)))


def test_what_the_photo_does_not_hold_raises_its_own_exception(demo, dynamic_depth):
    plain = io.BytesIO()
    Image.new("RGB", (64, 48), (10, 20, 30)).save(plain, "JPEG")
    not_held = parallaxor.NotHeldError
    cases = [
        (plain.getvalue(), "depth_map", not_held),
        (plain.getvalue(), "distances", not_held),
        (plain.getvalue(), "clear_image", not_held),
        (plain.getvalue(), "jps", not_held),
        (plain.getvalue(), "confidence", not_held),
        ((demo / "photo.jpg").read_bytes(), "confidence", not_held),
        (with_units(dynamic_depth.read_bytes(), "None"), "distances", parallaxor.NotMetricError),
    ]
    for data, call, error in cases:
        with parallaxor.read(data) as photo:
            with pytest.raises(error) as raised:
                getattr(photo, call)()
            assert isinstance(raised.value, parallaxor.ParallaxorError)
            assert raised.value.reason == ("not-held" if error is not_held else "not-metric")
    # The codes of a non-metric map still read, with the units as stated.
    with parallaxor.read(with_units(dynamic_depth.read_bytes(), "None")) as photo:
        assert photo.depth_map().shape == (240, 320)
        assert photo.depth_coding.units == "None"
    with parallaxor.read(plain.getvalue()) as photo:
        assert photo.picture().shape == (48, 64, 3)
    closed = parallaxor.read(demo / "photo.jpg")
    closed.close()
    with pytest.raises(ValueError):
        closed.picture()


def detail(image, box):
    """High-frequency energy of a region: the mean magnitude of the luma's Laplacian."""
    x, y, w, h = box
    grey = image[y:y + h, x:x + w].astype(np.float32) @ np.array([0.299, 0.587, 0.114], np.float32)
    laplacian = (grey[1:-1, :-2] + grey[1:-1, 2:] + grey[:-2, 1:-1] + grey[2:, 1:-1]
                 - 4 * grey[1:-1, 1:-1])
    return float(np.abs(laplacian).mean())


BALL, BOX, HILLS = (330, 580, 190, 190), (780, 410, 280, 330), (0, 400, 190, 75)


@pytest.mark.parametrize("at, sharp, blurred", [
    ((0.33, 0.7), BALL, HILLS),
    ((922, 480), BOX, BALL),  # pixels: 0.72, 0.5 of the width and height
])
def test_render_refocus_keeps_what_it_focuses_on_sharp_and_blurs_the_rest(demo, at, sharp,
                                                                         blurred):
    with parallaxor.read(demo / "photo.jpg") as photo:
        source = photo.clear_image()
        image = parallaxor.render_refocus(photo, at=at, aperture="1.5%")
    assert image.shape == source.shape and image.dtype == np.uint8
    assert detail(image, sharp) == pytest.approx(detail(source, sharp), rel=0.05)
    assert detail(image, blurred) < 0.5 * detail(source, blurred)


def test_render_refocus_reports_its_focus_and_refuses_what_it_can_not_render(demo):
    path = demo / "photo.jpg"
    image, focus = parallaxor.render_refocus(path, at=(0.72, 0.5), aperture=0.01, details=True)
    assert focus["focal_distance"] == pytest.approx(29.1, abs=0.5)  # the box
    assert focus["pixel"] == (921, 480) and focus["blur_at_infinity"] == pytest.approx(0.01)
    by_distance = parallaxor.render_refocus(path, distance=focus["focal_distance"])
    assert np.array_equal(by_distance, image)
    assert parallaxor.render_refocus(path.read_bytes(), at=(0.72, 0.5), aperture="12.8px").shape \
        == image.shape
    for kwargs, error in [
        (dict(at=(1280, 10)), ValueError),           # outside the picture
        (dict(at=(0.5, 1.5)), ValueError),
        (dict(at=(0.5, 0.5), aperture=0.06), ValueError),
        (dict(at=(0.5, 0.5), aperture="dof:51"), ValueError),
        (dict(at=(0.5, 0.5), aperture="wide"), ValueError),
        (dict(), ValueError),                        # neither at nor distance
        (dict(at=("a", "b")), TypeError),
    ]:
        with pytest.raises(error):
            parallaxor.render_refocus(path, **kwargs)
    plain = io.BytesIO()
    Image.new("RGB", (64, 48)).save(plain, "JPEG")
    with pytest.raises(parallaxor.NotHeldError):
        parallaxor.render_refocus(plain.getvalue(), at=(0.5, 0.5))


def test_export_goes_to_dynamic_depth_and_back_as_the_tool_does(demo, tmp_path):
    path = demo / "photo.jpg"
    for args, kwargs in [(["--dynamic-depth"], {}),
                         (["--dynamic-depth", "--profile", "lossless", "--no-legacy"],
                          dict(profile="lossless", legacy=False))]:
        out = tmp_path / "tool.jpg"
        run_tool("export", *args, path, "-o", out, "--force")
        converted = parallaxor.export(path, **kwargs)
        assert converted.data == out.read_bytes()
        assert converted.notes or kwargs
        back = parallaxor.export(converted.data, to="gdepth")
        with parallaxor.read(back.data) as photo, parallaxor.read(path) as original:
            assert photo.google.holds("depth_format")
            step = (112.0 - 17.0) / 255 * 2
            assert np.allclose(photo.distances(), original.distances(), atol=step)
    with pytest.raises(ValueError):
        parallaxor.export(path, profile="ios")
    with pytest.raises(parallaxor.ParallaxorError) as raised:
        parallaxor.export(path, to="gdepth")  # nothing to convert: no container
    assert raised.value.reason == "unsupported"


def test_strip_takes_our_data_out_as_the_tool_does(demo, tmp_path):
    ours, tools = tmp_path / "ours.jpg", tmp_path / "tools.jpg"
    shutil.copyfile(demo / "photo.jpg", ours)
    shutil.copyfile(demo / "photo.jpg", tools)
    run_tool("strip", tools)
    data, removed = parallaxor.stripped(demo / "photo.jpg")
    assert data == tools.read_bytes() and removed > 0
    assert parallaxor.strip(ours) == removed
    assert ours.read_bytes() == tools.read_bytes()
    assert parallaxor.strip(ours) == 0
    assert parallaxor.check(ours) == []
    with parallaxor.read(ours) as photo, pytest.raises(parallaxor.NotHeldError):
        photo.depth_map()
    with pytest.raises(FileNotFoundError):
        parallaxor.strip(tmp_path / "missing.jpg")


def test_arrays_are_the_callers_and_outlive_the_photo(demo):
    photo = parallaxor.read(demo / "photo.jpg")
    depth, picture = photo.distances(), photo.picture(scale=0.125)
    photo.close()
    depth[0, 0] = 1.5
    picture[:] = 0
    assert depth[0, 0] == np.float32(1.5) and not picture.any()
    with parallaxor.read(demo / "photo.jpg") as again:
        assert again.distances()[0, 0] != np.float32(1.5)
    assert struct.calcsize("f") == depth.itemsize


def test_field_docstrings_give_their_units():
    for cls, name, says in [(parallaxor.GoogleStereoInfo, "depth_near", "metres"),
                            (parallaxor.GoogleStereoInfo, "depth_far", "mm"),
                            (parallaxor.GoogleStereoInfo, "focus_focal_distance", "metres"),
                            (parallaxor.StereoDepthInfo, "depth_map_width", "pixels"),
                            (parallaxor.StereoConfigInfo, "touch_coord_x1st", "picture pixels"),
                            (parallaxor.SegmentMaskInfo, "mask_height", "pixels")]:
        assert says in getattr(cls, name).__doc__, name
