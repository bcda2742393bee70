"""Types of the native part; the package's own stubs (__init__.pyi) say what each is for.

A field of a record read from a photo reads as None where the photo does not hold it (a record
made in Python starts from the library's defaults); it is set from a value, never None."""
from typing import Any, Dict, List, Optional, Tuple

import numpy
import numpy.typing

__version__: str

# A buffer that is no raster: a read-only memoryview (None: not held); set from bytes or a uint8
# array.
_View = Any
# A raster: a read-only uint8 array (None: not held), of shape (height, width) where the record
# gives its size.
_Raster = Optional[numpy.typing.NDArray[numpy.uint8]]

class Record:
    @property
    def kind(self) -> str: ...
    @property
    def found(self) -> List[str]: ...
    @property
    def absent(self) -> List[str]: ...
    @property
    def damaged(self) -> List[str]: ...
    def holds(self, field: str) -> bool: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def _values(self, buffers: str, all: bool = ...) -> Dict[str, Any]: ...
    def _held(self) -> Tuple[List[Tuple[str, str, str]], List[str], List[str]]: ...
    def _set_held(self, stores: List[Tuple[str, str, str]], fields: List[str],
                  given: List[str] = ...) -> None: ...

class StereoBufferInfo(Record):
    def __init__(self) -> None: ...
    debug_dir: str
    jps_buffer: _View
    mask_buffer: _View

class StereoDepthInfo(Record):
    def __init__(self) -> None: ...
    debug_buffer: _View
    debug_dir: str
    depth_buffer: _Raster
    depth_buffer_height: Optional[int]
    depth_buffer_width: Optional[int]
    depth_map: _Raster
    depth_map_height: Optional[int]
    depth_map_width: Optional[int]
    depth_of_field_last: Optional[int]
    meta_buffer_height: Optional[int]
    meta_buffer_width: Optional[int]
    touch_coord_x_last: Optional[int]
    touch_coord_y_last: Optional[int]

class SegmentMaskInfo(Record):
    def __init__(self) -> None: ...
    debug_dir: str
    mask_buffer: _Raster
    mask_height: Optional[int]
    mask_width: Optional[int]
    segment_bottom: Optional[int]
    segment_left: Optional[int]
    segment_right: Optional[int]
    segment_top: Optional[int]
    segment_x: Optional[int]
    segment_y: Optional[int]

class StereoConfigInfo(Record):
    def __init__(self) -> None: ...
    clear_image: _View
    conv_offset: Optional[float]
    cur_dac: Optional[int]
    debug_dir: str
    depth_orientation: Optional[int]
    dof_level: Optional[int]
    face_count: Optional[int]
    face_ratio: Optional[float]
    fd_info_array: Optional[List[Optional[Dict[str, int]]]]
    focus_info: Optional[Dict[str, int]]
    image_orientation: Optional[int]
    is_face: Optional[bool]
    jps_height: Optional[int]
    jps_width: Optional[int]
    ldc_buffer: _Raster
    ldc_height: Optional[int]
    ldc_width: Optional[int]
    main_cam_pos: Optional[int]
    mask_height: Optional[int]
    mask_width: Optional[int]
    max_dac: Optional[int]
    min_dac: Optional[int]
    pos_x: Optional[int]
    pos_y: Optional[int]
    touch_coord_x1st: Optional[int]
    touch_coord_y1st: Optional[int]
    view_height: Optional[int]
    view_width: Optional[int]

class GoogleStereoInfo(Record):
    def __init__(self) -> None: ...
    clear_image: _View
    debug_dir: str
    depth_buffer: _Raster
    depth_buffer_height: Optional[int]
    depth_buffer_width: Optional[int]
    depth_far: Optional[float]
    depth_format: Optional[str]
    depth_map: _View
    depth_mime: Optional[str]
    depth_near: Optional[float]
    extended_xmp_guid: Optional[str]
    focus_blur_at_infinity: Optional[float]
    focus_focal_distance: Optional[float]
    focus_focal_point_x: Optional[float]
    focus_focal_point_y: Optional[float]
    image_mime: Optional[str]
    jpg_buffer: _View

class Snapshot:
    @staticmethod
    def open(path: bytes) -> "Snapshot": ...
    @staticmethod
    def from_bytes(data: Any, shown: str) -> "Snapshot": ...
    def read(self, kind: str) -> Record: ...
    def check(self) -> List[Tuple[str, Optional[int], str]]: ...
    def inspect(self) -> Dict[str, Any]: ...
    def pictures(self) -> "Pictures": ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def size(self) -> int: ...

_Coding = Tuple[str, Optional[str], Optional[float], Optional[float], Optional[str]]

class Pictures:
    def depth_map(self, at_picture_size: bool) -> Tuple[numpy.ndarray, _Coding]: ...
    def distances(self, at_picture_size: bool) -> numpy.typing.NDArray[numpy.float32]: ...
    def confidence(self, at_picture_size: bool) -> numpy.ndarray: ...
    def picture_size(self) -> Tuple[int, int, int]: ...
    def picture(self, denominator: int) -> numpy.typing.NDArray[numpy.uint8]: ...
    def clear_image(self, denominator: int) -> numpy.typing.NDArray[numpy.uint8]: ...
    def jps(self, denominator: int) -> Tuple[numpy.typing.NDArray[numpy.uint8], numpy.typing.NDArray[numpy.uint8]]: ...
    def refocus(self, at: Optional[Tuple[float, float]], fractions: bool, distance: Optional[float], aperture_unit: str, aperture: float) -> Tuple[numpy.typing.NDArray[numpy.uint8], Dict[str, Any]]: ...
    def to_dynamic_depth(self, profile: str, legacy: bool, keep_private: bool) -> Tuple[bytes, List[str]]: ...
    def to_gdepth(self, keep_private: bool) -> Tuple[bytes, List[str]]: ...
    def strip(self) -> Tuple[bytes, int]: ...

def write(kind: str, path: bytes, record: Optional[Record], fields: Dict[str, Any], image: Any = ..., timeout: Optional[float] = ...) -> None: ...
def capture(jpeg: Any, config: Any, jps: Any, depth_buffer: Any, depth_map: Any, clear_image: Any, ldc: Any, debug_buffer: Any, gdepth: bool) -> bytes: ...
def check_replaceable(path: bytes) -> None: ...
def verify_levels(config: Any) -> Tuple[int, int, int]: ...
def read_file(path: bytes) -> bytes: ...
def write_new_file(path: str, data: bytes) -> bool: ...
def probe(path: bytes) -> None: ...
def check_jpeg_head(data: Any, where: bytes) -> None: ...
def describe_content(head: Any) -> str: ...
def strip_file(path: bytes) -> int: ...
