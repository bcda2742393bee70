"""Depth-mode photos of a dual-camera phone: their stereo, depth and refocus records.

    import parallaxor, numpy as np
    photo = parallaxor.read("IMG_1.jpg")          # or read(open(...).read())
    depth = photo.depth.depth_buffer              # uint8 array (height, width)
    parallaxor.write_depth("IMG_1.jpg", touch_coord_x_last=120)

Records are typed objects with the fields' names in snake_case, ``to_dict()`` and a readable
``repr``. Raster buffers of known size are read-only uint8 NumPy arrays of shape (height,
width); other buffers are read-only memoryviews. Both stay valid as long as Python holds them, on
any thread. Failures raise: FileNotFoundError and PermissionError for paths, NotAJpegError,
DamagedMetadataError and WriteError (all ParallaxorError) with the library's reason. The GIL is
released while the library works, so threads over many photos use the cores.
"""

import collections
import errno
import json
import os
import re

from . import _core
from ._core import (GoogleStereoInfo, Record, SegmentMaskInfo, StereoBufferInfo,
                    StereoConfigInfo, StereoDepthInfo)
from ._errors import (DamagedMetadataError, DtypeError, NotAJpegError, ParallaxorError,
                      WriteError)

__all__ = [
    "read", "Photo", "write_depth", "write_segment", "write_refocus", "capture", "check",
    "inspect", "Finding", "verify_levels", "geo_verify_level", "pho_verify_level",
    "qav_cha_verify_level", "Record", "StereoBufferInfo", "StereoDepthInfo", "SegmentMaskInfo",
    "StereoConfigInfo", "GoogleStereoInfo", "ParallaxorError", "NotAJpegError",
    "DamagedMetadataError", "WriteError", "DtypeError",
]

RECORDS = ("buffer", "depth", "segment", "config", "google")
_BYTES_LIKE = (bytes, bytearray, memoryview)


def _path(path):
    """A file name (str, bytes or os.PathLike) as the module shows it: a str, with the bytes of a
    name that is not UTF-8 kept as surrogate escapes (os.fsdecode)."""
    return os.fsdecode(os.fspath(path))


def _native(path):
    """The name as the bytes the system takes."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError(f"{path!r}: a file name can not hold a NUL byte")
    return name


def _read_file(path):
    """The bytes of a file, read as the library reads files: a regular file only (a FIFO or a
    device is refused at once with reason "not-regular-file"), below 4 GiB."""
    return _core.read_file(_native(_path(path)))


def _check_jpeg_head(data, where):
    _core.check_jpeg_head(data, _native(where))


def _probe(path):
    """Opens the photo as the library will: FileNotFoundError, PermissionError, IsADirectoryError,
    NotAJpegError, or ParallaxorError for a file that is not regular."""
    _core.probe(_native(path))


def _load(source):
    """The bytes of a photo given as bytes or a path, and the name to show for it."""
    if isinstance(source, _BYTES_LIKE):
        data = bytes(source)
        _check_jpeg_head(data, "<memory>")
        return data, "<memory>"
    path = _path(source)
    data = _read_file(path)
    _check_jpeg_head(data, path)
    return data, path


class Photo:
    """A photo's five records, each read when first asked for."""

    def __init__(self, source):
        if isinstance(source, _BYTES_LIKE):
            self._memory = bytes(source)
            self.path = None
            _check_jpeg_head(self._memory[:64], "<memory>")
        else:
            self._memory = None
            self.path = _path(source)
            _probe(self.path)
        self._records = {}

    def _record(self, kind):
        if kind not in self._records:
            if self._memory is not None:
                self._records[kind] = _core.read(kind, "<memory>", self._memory)
            else:
                _probe(self.path)
                self._records[kind] = _core.read(kind, _native(self.path))
        return self._records[kind]

    buffer = property(lambda self: self._record("buffer"), doc="StereoBufferInfo: JPS and mask")
    depth = property(lambda self: self._record("depth"), doc="StereoDepthInfo")
    segment = property(lambda self: self._record("segment"), doc="SegmentMaskInfo")
    config = property(lambda self: self._record("config"), doc="StereoConfigInfo")
    google = property(lambda self: self._record("google"), doc="GoogleStereoInfo")

    def to_dict(self):
        return {kind: self._record(kind).to_dict() for kind in RECORDS}

    def __repr__(self):
        return f"Photo({self.path!r})" if self.path is not None else \
            f"Photo(<{len(self._memory)} bytes>)"


def read(source):
    """A Photo from a path (str or os.PathLike, whose name may be bytes) or from the bytes of a
    JPEG (bytes, bytearray, memoryview)."""
    return Photo(source)


def _check_writable(path):
    _probe(path)
    # The file is replaced by a new one renamed over it, which needs the directory; a file
    # marked read-only is refused even where the system would let it be replaced.
    _core.check_replaceable(_native(path))
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise PermissionError(errno.EACCES, "the photo's directory is not writable", directory)


def _write(kind, path, record, fields, image=None, timeout=None):
    path = _path(path)
    _check_writable(path)
    if timeout is not None and not timeout >= 0:
        raise ValueError(f"timeout must be a number of seconds, 0 or more, not {timeout!r}")
    _core.write(kind, _native(path), record, fields, image, timeout)


def write_depth(path, record=None, *, timeout=None, **fields):
    """Writes the depth record into the photo in place.

    Without ``record`` the photo's own record is changed by ``fields`` (snake_case names, e.g.
    ``touch_coord_x_last=120`` or ``depth_buffer=array``); with a StereoDepthInfo that record is
    written, changed by ``fields``. ``depth_map`` takes a 2-D uint8 raster, stored as a grey PNG,
    or PNG bytes. ``path`` is a str, bytes or os.PathLike. ValueError for a value the record can
    not hold; WriteError unless every changed value lands. ``timeout`` (seconds) bounds the wait
    for the photo's lock while another writer holds it: TimeoutError then, the photo untouched;
    None waits for ever.
    """
    _write("depth", path, record, fields, timeout=timeout)


def write_segment(path, record=None, *, timeout=None, **fields):
    """Writes the segment record (``segment_x=84``, ``mask_buffer=array``, ...) in place."""
    _write("segment", path, record, fields, timeout=timeout)


def write_refocus(path, image=None, record=None, *, timeout=None, **fields):
    """Writes the refocus configuration and, with ``image`` (JPEG bytes), a new picture.

    ``focus_info={"focus_type": 2}`` and ``fd_info_array=[{"face_left": 10}, ...]`` set the
    focus and face members.
    """
    if image is not None and not isinstance(image, _BYTES_LIKE):
        image = _load(image)[0]
    _write("config", path, record, fields, image, timeout)


def _bytes_arg(value):
    if value is None or isinstance(value, _BYTES_LIKE) or hasattr(value, "__array__"):
        return value
    return _read_file(value)


def capture(jpeg, config, *, jps=None, depth_buffer=None, depth_map=None, clear_image=None,
            ldc=None, debug_buffer=None, gdepth=False):
    """Builds a depth photo from the camera's JPEG, its buffers and the capture configuration.

    Buffers are bytes, uint8 NumPy arrays or paths; ``config`` is the JSON text (str or bytes), a
    dict or a path. Returns the new JPEG as bytes. ``gdepth`` also writes GDepth/GImage.
    """
    if isinstance(config, dict):
        config = json.dumps(config)
    elif not isinstance(config, (str,) + _BYTES_LIKE):
        config = _bytes_arg(config)
    return _core.capture(_bytes_arg(jpeg), config, _bytes_arg(jps), _bytes_arg(depth_buffer),
                         _bytes_arg(depth_map), _bytes_arg(clear_image), _bytes_arg(ldc),
                         _bytes_arg(debug_buffer), bool(gdepth))


Finding = collections.namedtuple("Finding", "severity offset message")
Finding.__doc__ = (
    "One fault ('error'), what some readers fail on ('warning') or remark ('note') at a segment's "
    "offset (None: the file)."
)


def check(source):
    """Validates a photo's stereo layout; a list of Findings, empty for a sound photo."""
    data, _ = _load(source)
    return [Finding(*f) for f in _core.check(data)]


def _snake(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).lower()


def _snake_keys(value):
    if isinstance(value, dict):
        return {_snake(k): _snake_keys(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_snake_keys(v) for v in value]
    return value


def inspect(source):
    """The photo's segments, XMP packets with their properties and customized sections."""
    data, name = _load(source)
    return _snake_keys(json.loads(_core.inspect_json(_native(name), data)))


def _config_bytes(config):
    if isinstance(config, dict):
        return json.dumps(config)
    if isinstance(config, (str,) + _BYTES_LIKE):
        return config
    return _bytes_arg(config)


def verify_levels(config):
    """The three verification levels of a capture configuration (JSON text, bytes, dict or path).

    A dict with "verify_geo_data", "verify_pho_data" and "verify_qav_cha"; None where the
    configuration has no integer level. ValueError when it is not a JSON object.
    """
    levels = _core.verify_levels(_config_bytes(config))
    names = ("verify_geo_data", "verify_pho_data", "verify_qav_cha")
    return {n: (None if v == -1 else v) for n, v in zip(names, levels)}


def geo_verify_level(config):
    return verify_levels(config)["verify_geo_data"]


def pho_verify_level(config):
    return verify_levels(config)["verify_pho_data"]


def qav_cha_verify_level(config):
    return verify_levels(config)["verify_qav_cha"]
