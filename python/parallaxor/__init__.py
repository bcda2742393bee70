"""Depth-mode photos of a dual-camera phone: their stereo, depth and refocus records.

    import parallaxor, numpy as np
    with parallaxor.read("IMG_1.jpg") as photo:   # or read(open(...).read())
        depth = photo.depth.depth_buffer          # uint8 array (height, width)
    parallaxor.write_depth("IMG_1.jpg", touch_coord_x_last=120)

A photo is read once: ``read()`` takes its bytes then, and its records come from them. Records
are typed objects with the fields' names in snake_case, ``to_dict()`` (ready for json.dumps) and
a readable ``repr``; they pickle and copy, so they come back from worker processes.

A field of a record read from a photo that the photo does not hold reads as None (in
``to_dict()`` and ``repr`` too), never as a default that looks like data: a photo without GDepth
gives ``depth_near is None``, not 0.0. ``holds(name)`` and ``found`` say the same per field and
per store. A field set on the record afterwards reads as set. A record made in Python
(``StereoDepthInfo()``) starts from the library's defaults, ready to be filled and written.
``debug_dir``, where the library's debug dumps go, is this process's setting and always set.

Raster buffers of known size are read-only uint8 NumPy arrays of shape (height, width); other
buffers are read-only memoryviews. Both stay valid as long as Python holds them, on any thread.
Without NumPy the module imports and its records (but for their array fields), check, inspect,
strip, export, capture and the writes work; what gives an array raises ImportError naming NumPy.

Failures raise: FileNotFoundError and PermissionError for paths, NotAJpegError,
DamagedMetadataError and WriteError (all ParallaxorError) with the library's reason. The GIL is
released while the library works, so threads over many photos use the cores.
"""

# Under private names, so that dir(parallaxor) shows the module's own.
import binascii as _binascii
import collections as _collections
import errno as _errno
import json as _json
import os as _os

from . import _core, _fields
from ._core import (GoogleStereoInfo, Record, SegmentMaskInfo, StereoBufferInfo,
                    StereoConfigInfo, StereoDepthInfo)
from ._errors import (DamagedMetadataError, DtypeError, NotAJpegError, NotHeldError,
                      NotMetricError, ParallaxorError, WriteError)
from ._dataset import Skipped, iter_photos
from ._pictures import (Converted, DepthCoding, PictureSize, _PhotoPictures, export,
                        render_refocus, strip, stripped)

__all__ = [
    "read", "Photo", "write_depth", "write_segment", "write_google", "write_refocus", "capture",
    "check",
    "inspect", "Finding", "verify_levels", "geo_verify_level", "pho_verify_level",
    "qav_cha_verify_level", "Record", "StereoBufferInfo", "StereoDepthInfo", "SegmentMaskInfo",
    "StereoConfigInfo", "GoogleStereoInfo", "ParallaxorError", "NotAJpegError",
    "DamagedMetadataError", "WriteError", "DtypeError", "NotHeldError", "NotMetricError",
    "DepthCoding", "PictureSize", "Converted", "render_refocus", "export", "strip", "stripped",
    "iter_photos", "Skipped",
]

RECORDS = ("buffer", "depth", "segment", "config", "google")
__version__ = _core.__version__
_CLASSES = dict(zip(RECORDS, (StereoBufferInfo, StereoDepthInfo, SegmentMaskInfo,
                              StereoConfigInfo, GoogleStereoInfo)))


def _to_dict(self):
    """Every field by name, in a form json.dumps takes whole: numbers, text, ``focus_info`` and
    ``fd_info_array`` as dicts, and buffers as base64 text (``base64.b64decode`` gives the bytes
    back)."""
    return {name: _binascii.b2a_base64(value, newline=False).decode("ascii")
            if isinstance(value, bytes) else value
            for name, value in self._values("bytes").items()}


def _record(kind, values, held):
    """A record of that kind with those field values, what a photo held of it and what the
    caller set since (the inverse of __reduce__): a field the photo did not hold reads as None
    again."""
    record = _CLASSES[kind]()
    for name, value in values.items():
        if value is not None:
            setattr(record, name, value)
    record._set_held(*held)
    return record


def _reduce(self):
    """Pickles and copies as the record's fields, every buffer a NumPy array (a raster of known
    size as its (height, width) array; bytes where NumPy is not installed), with what the photo
    held of it."""
    try:
        import numpy
    except ImportError:
        return _record, (self.kind, self._values("bytes", all=True), self._held())
    values = {name: numpy.asarray(value) if isinstance(value, memoryview) else value
              for name, value in self._values("arrays", all=True).items()}
    return _record, (self.kind, values, self._held())


_fields.document(_CLASSES.values())
Record.to_dict = _to_dict
Record.__reduce__ = _reduce
_BYTES_LIKE = (bytes, bytearray, memoryview)


def _path(path):
    """A file name (str, bytes or os.PathLike) as the module shows it: a str, with the bytes of a
    name that is not UTF-8 kept as surrogate escapes (os.fsdecode)."""
    return _os.fsdecode(_os.fspath(path))


def _native(path):
    """The name as the bytes the system takes."""
    name = _os.fsencode(path)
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


class Photo(_PhotoPictures):
    """A photo read once: its five records, each parsed when first asked for, and its pictures
    as arrays (``depth_map()``, ``distances()``, ``picture()``, ...).

    ``read()`` takes the photo's bytes as they are at that moment (a snapshot held by the Photo)
    and every record comes from those bytes, so the records of one Photo always belong together.
    A write to the file afterwards (by this process or another) is seen by a new ``read()``, not
    by this Photo. Used in a ``with`` block, or after ``close()``, the snapshot is freed; records
    already read stay valid, others raise ValueError.
    """

    def __init__(self, source):
        if isinstance(source, _BYTES_LIKE):
            self.path = None
            self._snapshot = _core.Snapshot.from_bytes(source, "<memory>")
        else:
            self.path = _path(source)
            self._snapshot = _core.Snapshot.open(_native(self.path))
        self._records = {}

    def _record(self, kind):
        if kind not in self._records:
            self._records[kind] = self._snapshot.read(kind)
        return self._records[kind]

    buffer = property(lambda self: self._record("buffer"), doc="StereoBufferInfo: JPS and mask")
    depth = property(lambda self: self._record("depth"), doc="StereoDepthInfo")
    segment = property(lambda self: self._record("segment"), doc="SegmentMaskInfo")
    config = property(lambda self: self._record("config"), doc="StereoConfigInfo")
    google = property(lambda self: self._record("google"), doc="GoogleStereoInfo")

    def to_dict(self):
        return {kind: self._record(kind).to_dict() for kind in RECORDS}

    def close(self):
        """Frees the photo's bytes; the records read so far stay valid."""
        self._snapshot.close()

    @property
    def closed(self):
        return self._snapshot.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return f"Photo({self.path!r})" if self.path is not None else \
            f"Photo(<{self._snapshot.size} bytes>)"


def read(source):
    """A Photo from a path (str or os.PathLike, whose name may be bytes) or from the bytes of a
    JPEG (bytes, bytearray, memoryview)."""
    return Photo(source)


def _check_writable(path):
    _probe(path)
    # The file is replaced by a new one renamed over it, which needs the directory; a file
    # marked read-only is refused even where the system would let it be replaced.
    _core.check_replaceable(_native(path))
    directory = _os.path.dirname(_os.path.abspath(path))
    if not _os.access(directory, _os.W_OK | _os.X_OK):
        raise PermissionError(_errno.EACCES, "the photo's directory is not writable", directory)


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


def write_google(path, record=None, *, timeout=None, **fields):
    """Writes the focus a gallery moves after capture: the GFocus values
    (``focus_focal_point_x=0.25``, ``focus_focal_point_y``, ``focus_focal_distance``,
    ``focus_blur_at_infinity``) in place. A moved focal point moves the refocus configuration's
    touch point with it, in the same write under the photo's lock; the depth map and every other
    store keep their bytes. The other fields are the capture's: TypeError when one is named.
    ValueError for a focal point outside 0 to 1, a focal distance not above 0 or a blur below 0.
    """
    _write("google", path, record, fields, timeout=timeout)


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
        config = _json.dumps(config)
    elif not isinstance(config, (str,) + _BYTES_LIKE):
        config = _bytes_arg(config)
    return _core.capture(_bytes_arg(jpeg), config, _bytes_arg(jps), _bytes_arg(depth_buffer),
                         _bytes_arg(depth_map), _bytes_arg(clear_image), _bytes_arg(ldc),
                         _bytes_arg(debug_buffer), bool(gdepth))


Finding = _collections.namedtuple("Finding", "severity offset message")
Finding.__doc__ = (
    "One fault ('error'), what some readers fail on ('warning') or remark ('note') at a segment's "
    "offset (None: the file)."
)


def check(source):
    """Validates a photo's stereo layout; a list of Findings, empty for a sound photo."""
    with read(source) as photo:
        return [Finding(*f) for f in photo._snapshot.check()]


def inspect(source):
    """The photo's segments, XMP packets with their properties and customized sections."""
    with read(source) as photo:
        return photo._snapshot.inspect()


def _config_bytes(config):
    if isinstance(config, dict):
        return _json.dumps(config)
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
