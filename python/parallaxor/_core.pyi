"""Types of the native part; the package's own stubs (__init__.pyi) say what each is for."""
from typing import Any, Dict, List, Optional, Tuple

import numpy
import numpy.typing

__version__: str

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
    def _values(self, buffers: str) -> Dict[str, Any]: ...
    def _held(self) -> Tuple[List[Tuple[str, str, str]], List[str]]: ...
    def _set_held(self, stores: List[Tuple[str, str, str]], fields: List[str]) -> None: ...

class StereoBufferInfo(Record):
    def __init__(self) -> None: ...
    debug_dir: str
    jps_buffer: Any  # a read-only memoryview; set from bytes or a uint8 array
    mask_buffer: Any  # a read-only memoryview; set from bytes or a uint8 array

class StereoDepthInfo(Record):
    def __init__(self) -> None: ...
    debug_buffer: Any  # a read-only memoryview; set from bytes or a uint8 array
    debug_dir: str
    depth_buffer: numpy.typing.NDArray[numpy.uint8]
    depth_buffer_height: int
    depth_buffer_width: int
    depth_map: numpy.typing.NDArray[numpy.uint8]
    depth_map_height: int
    depth_map_width: int
    depth_of_field_last: int
    meta_buffer_height: int
    meta_buffer_width: int
    touch_coord_x_last: int
    touch_coord_y_last: int

class SegmentMaskInfo(Record):
    def __init__(self) -> None: ...
    debug_dir: str
    mask_buffer: numpy.typing.NDArray[numpy.uint8]
    mask_height: int
    mask_width: int
    segment_bottom: int
    segment_left: int
    segment_right: int
    segment_top: int
    segment_x: int
    segment_y: int

class StereoConfigInfo(Record):
    def __init__(self) -> None: ...
    clear_image: Any  # a read-only memoryview; set from bytes or a uint8 array
    conv_offset: float
    cur_dac: int
    debug_dir: str
    depth_orientation: int
    dof_level: int
    face_count: int
    face_ratio: float
    fd_info_array: Optional[List[Optional[Dict[str, int]]]]
    focus_info: Optional[Dict[str, int]]
    image_orientation: int
    is_face: bool
    jps_height: int
    jps_width: int
    ldc_buffer: numpy.typing.NDArray[numpy.uint8]
    ldc_height: int
    ldc_width: int
    main_cam_pos: int
    mask_height: int
    mask_width: int
    max_dac: int
    min_dac: int
    pos_x: int
    pos_y: int
    touch_coord_x1st: int
    touch_coord_y1st: int
    view_height: int
    view_width: int

class GoogleStereoInfo(Record):
    def __init__(self) -> None: ...
    clear_image: Any  # a read-only memoryview; set from bytes or a uint8 array
    debug_dir: str
    depth_buffer: numpy.typing.NDArray[numpy.uint8]
    depth_buffer_height: int
    depth_buffer_width: int
    depth_far: float
    depth_format: str
    depth_map: Any  # a read-only memoryview; set from bytes or a uint8 array
    depth_mime: str
    depth_near: float
    extended_xmp_guid: str
    focus_blur_at_infinity: float
    focus_focal_distance: float
    focus_focal_point_x: float
    focus_focal_point_y: float
    image_mime: str
    jpg_buffer: Any  # a read-only memoryview; set from bytes or a uint8 array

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
def probe(path: bytes) -> None: ...
def check_jpeg_head(data: Any, where: bytes) -> None: ...
def describe_content(head: Any) -> str: ...
def strip_file(path: bytes) -> int: ...
