import os
import shutil

import pytest

import parallaxor


def damage_standard_packet(path):
    data = path.read_bytes()
    at = data.index(b"<rdf:RDF")
    path.write_bytes(data[:at] + b"<rdf:RDX" + data[at + 8:])


def drop_second_depth_section(path):
    data = path.read_bytes()
    second = [s for s in parallaxor.inspect(data)["segments"] if s["type"] == "DEPTHBF"][1]
    start, end = second["offset"], second["offset"] + second["length"] + 2
    path.write_bytes(data[:start] + data[end:])


def drop_second_extended_chunk(path):
    data = path.read_bytes()
    second = [s for s in parallaxor.inspect(data)["segments"] if s["type"] == "extendedXmp"][1]
    start, end = second["offset"], second["offset"] + second["length"] + 2
    path.write_bytes(data[:start] + data[end:])


def make_png(path):
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(64))


def make_missing(path):
    path.unlink()


def make_empty(path):
    path.write_bytes(b"")


def make_read_only(path):
    os.chmod(path, 0o444)


READ_FAULTS = [
    ("missing", make_missing, FileNotFoundError, None),
    ("png", make_png, parallaxor.NotAJpegError, "not-a-jpeg"),
    ("empty", make_empty, parallaxor.NotAJpegError, "empty-file"),
    ("damaged packet", damage_standard_packet, parallaxor.DamagedMetadataError, "damaged-xmp"),
    ("missing section", drop_second_depth_section, parallaxor.DamagedMetadataError,
     "damaged-store"),
]


@pytest.mark.parametrize("name,spoil,error,reason", READ_FAULTS, ids=[f[0] for f in READ_FAULTS])
def test_reads_and_writes_of_a_faulty_file_raise_and_leave_it_as_it_was(photo, name, spoil, error,
                                                                        reason):
    spoil(photo)
    before = photo.read_bytes() if photo.exists() else None
    with pytest.raises(error) as raised:
        parallaxor.read(photo).depth
    with pytest.raises(error):
        parallaxor.write_depth(photo, touch_coord_x_last=1)
    assert (photo.read_bytes() if photo.exists() else None) == before
    if isinstance(raised.value, parallaxor.ParallaxorError):
        assert raised.value.path == str(photo)
        assert raised.value.reason == reason
    if name == "damaged packet":
        assert "can not be parsed" in raised.value.message
        assert any(f.severity == "error" for f in parallaxor.check(photo))
    if name == "png":
        assert "a PNG image" in str(raised.value)


def test_damaged_sections_fail_only_the_records_read_from_them_and_survive_writes(photo):
    drop_second_depth_section(photo)
    with pytest.raises(parallaxor.DamagedMetadataError) as raised:
        parallaxor.read(photo).depth
    assert raised.value.reason == "damaged-store"
    assert "DEPTHBF" in raised.value.message
    parallaxor.write_segment(photo, segment_x=1)
    assert parallaxor.read(photo).segment.segment_x == 1
    assert [f.severity for f in parallaxor.check(photo)] == ["error"]
    with pytest.raises(parallaxor.DamagedMetadataError):
        parallaxor.read(photo).depth


def test_extended_chunks_that_do_not_join_fail_only_the_records_read_from_them(photo):
    before = parallaxor.read(photo)
    drop_second_extended_chunk(photo)
    after = parallaxor.read(photo)
    assert after.segment.segment_x == before.segment.segment_x
    assert bytes(after.buffer.jps_buffer) == bytes(before.buffer.jps_buffer)
    for kind in ("depth", "config", "google"):
        with pytest.raises(parallaxor.DamagedMetadataError) as raised:
            getattr(after, kind)
        assert raised.value.reason == "damaged-xmp"
    # The read no longer stops a segment write; the write itself refuses and keeps the chunks.
    damaged = photo.read_bytes()
    with pytest.raises(parallaxor.DamagedMetadataError) as raised:
        parallaxor.write_segment(photo, segment_x=42)
    assert raised.value.reason == "damaged-xmp"
    assert photo.read_bytes() == damaged


def test_a_read_only_photo_is_not_written(photo):
    make_read_only(photo)
    before = photo.read_bytes()
    with pytest.raises(PermissionError):
        parallaxor.write_segment(photo, segment_x=3)
    assert photo.read_bytes() == before
    assert parallaxor.read(photo).segment.segment_x != 3


def test_a_refused_write_raises_write_error_with_the_librarys_reason(photo):
    before = photo.read_bytes()
    # Starts like a JPEG but has no quantisation table to take the picture from.
    with pytest.raises(parallaxor.WriteError) as raised:
        parallaxor.write_refocus(photo, image=b"\xff\xd8\xff\xd9", dof_level=1)
    assert raised.value.reason == "bad-image"
    assert "not written" in raised.value.message
    assert photo.read_bytes() == before


def test_a_directory_is_not_a_photo(tmp_path):
    with pytest.raises(IsADirectoryError):
        parallaxor.read(tmp_path)


def test_check_and_inspect_raise_like_reads(tmp_path):
    png = tmp_path / "a.png"
    make_png(png)
    for call in (parallaxor.check, parallaxor.inspect):
        with pytest.raises(FileNotFoundError):
            call(tmp_path / "missing.jpg")
        with pytest.raises(parallaxor.NotAJpegError):
            call(png)


def test_every_error_is_a_parallaxor_error():
    for cls in (parallaxor.NotAJpegError, parallaxor.DamagedMetadataError, parallaxor.WriteError):
        assert issubclass(cls, parallaxor.ParallaxorError)
