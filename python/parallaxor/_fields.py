"""What each record field means and its units, added to the fields' docstrings."""

_SIZE = "pixels"
UNITS = {
    "depth_near": "the distance of depth code 0: metres, or the GDepth Units the photo states "
                  "(mm)",
    "depth_far": "the distance of the largest depth code: metres, or the GDepth Units (mm)",
    "depth_format": "GDepth Format: \"RangeInverse\" or \"RangeLinear\"",
    "focus_focal_distance": "GFocus FocalDistance: metres",
    "focus_blur_at_infinity": "GFocus BlurAtInfinity: a fraction of the picture's width",
    "focus_focal_point_x": "GFocus FocalPointX: a fraction (0 to 1) of the picture's width",
    "focus_focal_point_y": "GFocus FocalPointY: a fraction (0 to 1) of the picture's height",
    "touch_coord_x_last": "the last touch point: picture pixels",
    "touch_coord_y_last": "the last touch point: picture pixels",
    "touch_coord_x1st": "the touch point: picture pixels",
    "touch_coord_y1st": "the touch point: picture pixels",
    "dof_level": "depth-of-field level, 1 to 50 (each a thousandth of the width of blur)",
    "depth_of_field_last": "the last depth-of-field level",
    "image_orientation": "degrees (0, 90, 180, 270)",
    "depth_orientation": "degrees (0, 90, 180, 270)",
    "cur_dac": "lens position: the focus actuator's DAC steps",
    "min_dac": "lens position: the focus actuator's DAC steps",
    "max_dac": "lens position: the focus actuator's DAC steps",
    "face_ratio": "face size as a fraction of the picture",
    "conv_offset": "convergence offset: pixels of the JPS",
}
for _name in ("depth_buffer_width", "depth_buffer_height", "depth_map_width", "depth_map_height",
              "meta_buffer_width", "meta_buffer_height", "mask_width", "mask_height",
              "jps_width", "jps_height", "ldc_width", "ldc_height", "view_width", "view_height"):
    UNITS[_name] = _SIZE
for _name in ("segment_x", "segment_y", "segment_left", "segment_top", "segment_right",
              "segment_bottom", "pos_x", "pos_y"):
    UNITS[_name] = "pixels of the mask's grid"


def document(classes):
    """Appends each field's meaning and units to its property's docstring."""
    for cls in classes:
        for name, units in UNITS.items():
            prop = cls.__dict__.get(name)
            if isinstance(prop, property) and units not in (prop.__doc__ or ""):
                prop.__doc__ = f"{prop.__doc__}; {units}"
