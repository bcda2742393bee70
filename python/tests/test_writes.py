import struct

import numpy as np
import pytest

import parallaxor


def first_dqt(jpeg):
    return jpeg.index(b"\xff\xdb")


WRITES = [
    ("depth", parallaxor.write_depth,
     {"touch_coord_x_last": 120, "touch_coord_y_last": 80, "depth_of_field_last": 6}),
    ("segment", parallaxor.write_segment,
     {"segment_x": 84, "segment_bottom": 200,
      "mask_buffer": np.full((240, 320), 9, dtype=np.uint8)}),
    ("config", parallaxor.write_refocus,
     {"dof_level": 4, "conv_offset": 0.25, "is_face": False, "max_dac": 900,
      "focus_info": {"focus_type": 2, "focus_left": 11},
      "fd_info_array": [{"face_left": 1, "face_rip": 3}]}),
]


def as_read(value):
    if isinstance(value, np.ndarray):
        return value.tobytes()
    return value


def read_value(record, name, want):
    got = getattr(record, name)
    if isinstance(want, dict):
        return {k: got[k] for k in want}
    if isinstance(want, list):
        return [{k: g[k] for k in w} for g, w in zip(got, want)]
    if isinstance(got, (np.ndarray, memoryview)):
        return bytes(got)
    return got


@pytest.mark.parametrize("kind,write,fields", WRITES, ids=[w[0] for w in WRITES])
def test_each_write_round_trips_and_keeps_the_other_records(photo, kind, write, fields):
    before = parallaxor.read(photo)
    others = {k: getattr(before, k).to_dict() for k in parallaxor.RECORDS if k != kind}
    unchanged = {k: v for k, v in getattr(before, kind).to_dict().items()
                 if k not in fields and k not in ("mask_buffer",)}
    write(photo, **fields)
    after = parallaxor.read(photo)
    record = getattr(after, kind)
    for name, want in fields.items():
        assert read_value(record, name, want) == as_read(want), name
    for name, value in unchanged.items():
        assert record.to_dict()[name] == value, name
    for other, values in others.items():
        if kind == "segment" and other == "buffer":
            continue  # the segment mask is the stereo mask
        assert getattr(after, other).to_dict() == values, other
    assert parallaxor.check(photo) == []


def test_an_edited_record_writes_back_whole(photo):
    depth = parallaxor.read(photo).depth
    depth.touch_coord_x_last = 33
    depth.debug_buffer = b"new debug data"
    parallaxor.write_depth(photo, depth, depth_of_field_last=2)
    stored = parallaxor.read(photo).depth
    assert (stored.touch_coord_x_last, stored.depth_of_field_last) == (33, 2)
    assert bytes(stored.debug_buffer) == b"new debug data"
    assert depth.depth_of_field_last == 0  # the caller's record is not changed by fields


def test_refocus_with_an_image_replaces_the_picture(photo, demo):
    image = (demo / "input" / "clear-image.jpg").read_bytes()
    parallaxor.write_refocus(photo, image=image, dof_level=2)
    stored = photo.read_bytes()
    assert stored.endswith(image[first_dqt(image):])
    assert parallaxor.read(photo).config.dof_level == 2


@pytest.mark.parametrize("fields,error", [
    ({"no_such_field": 1}, TypeError),
    ({"touch_coord_x_last": "120"}, TypeError),
    ({"touch_coord_x_last": 2 ** 40}, ValueError),
    ({"depth_buffer": np.zeros(8, dtype=np.float32)}, TypeError),
    ({"debug_dir": "x"}, TypeError),
])
def test_bad_fields_are_refused_before_anything_is_written(photo, fields, error):
    before = photo.read_bytes()
    with pytest.raises(error):
        parallaxor.write_depth(photo, **fields)
    assert photo.read_bytes() == before


def test_a_raster_written_as_a_2d_array_brings_its_size(photo):
    mask = np.arange(120 * 160, dtype=np.uint32).astype(np.uint8).reshape(120, 160)
    parallaxor.write_segment(photo, mask_buffer=mask)
    segment = parallaxor.read(photo).segment
    assert (segment.mask_height, segment.mask_width) == (120, 160)
    assert (segment.mask_buffer == mask).all()
    parallaxor.write_segment(photo, mask_buffer=mask.reshape(160, 120), mask_width=120)
    segment = parallaxor.read(photo).segment
    assert (segment.mask_height, segment.mask_width) == (160, 120)
    before = photo.read_bytes()
    with pytest.raises(ValueError, match="mask_width=160"):
        parallaxor.write_segment(photo, mask_buffer=mask.reshape(160, 120), mask_width=160)
    assert photo.read_bytes() == before


def test_numpy_numbers_are_taken_like_python_ones(photo):
    parallaxor.write_refocus(photo, dof_level=np.int64(5), conv_offset=np.float32(0.5),
                             is_face=np.bool_(False))
    config = parallaxor.read(photo).config
    assert (config.dof_level, config.conv_offset, config.is_face) == (5, 0.5, False)


def test_a_record_of_another_kind_is_refused(photo):
    with pytest.raises(TypeError):
        parallaxor.write_depth(photo, parallaxor.read(photo).segment)


def mpf_segment(primary_size, header_at, second_at, second_size):
    """An MPF APP2 segment (Intel order) listing the primary and one appended image."""
    ifd = struct.pack("<H", 3)
    ifd += struct.pack("<HHI4s", 0xB000, 7, 4, b"0100")
    ifd += struct.pack("<HHII", 0xB001, 4, 1, 2)
    ifd += struct.pack("<HHII", 0xB002, 7, 32, 8 + 2 + 3 * 12 + 4)
    ifd += struct.pack("<I", 0)
    entries = struct.pack("<IIIHH", 0x20030000, primary_size, 0, 0, 0)
    entries += struct.pack("<IIIHH", 0x00020002, second_size, second_at - header_at, 0, 0)
    payload = b"MPF\0" + b"II*\0" + struct.pack("<I", 8) + ifd + entries
    return b"\xff\xe2" + struct.pack(">H", len(payload) + 2) + payload


def mp_entries(jpeg):
    """(header offset, [(size, offset)]) of the MPF segment of a JPEG."""
    header = jpeg.index(b"MPF\0II*\0") + 4
    count, = struct.unpack_from("<H", jpeg, header + 8)
    fields = [struct.unpack_from("<HHII", jpeg, header + 10 + 12 * i) for i in range(count)]
    listed = next(f for f in fields if f[0] == 0xB002)
    entries = [struct.unpack_from("<IIIHH", jpeg, header + listed[3] + 16 * i)
               for i in range(listed[2] // 16)]
    return header, [(e[1], e[2]) for e in entries]


def test_refocus_with_an_image_keeps_what_other_phones_put_behind_the_picture(photo, demo):
    # The demo photo as a phone that appends an MPF image and a video would leave it.
    ours = photo.read_bytes()
    second = (demo / "input" / "jps.jpg").read_bytes()
    video = b"\0\0\0\x14ftypisom\0\0\2\0isom" + bytes(range(256)) * 8
    size = len(mpf_segment(0, 0, 0, 0))
    primary_size = len(ours) + size
    segment = mpf_segment(primary_size, 2 + 8, primary_size, len(second))
    photo.write_bytes(ours[:2] + segment + ours[2:] + second + video)

    image = (demo / "input" / "clear-image.jpg").read_bytes()
    parallaxor.write_refocus(photo, image=image, dof_level=2)
    stored = photo.read_bytes()
    assert stored.endswith(image[first_dqt(image):] + second + video)
    header, entries = mp_entries(stored)
    assert entries[0] == (len(stored) - len(second) - len(video), 0)
    assert stored[header + entries[1][1]:][:len(second)] == second
    assert entries[1][0] == len(second)
