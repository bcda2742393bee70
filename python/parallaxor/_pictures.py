"""The pictures a photo holds as NumPy arrays, the refocus render, and export and strip."""

import collections as _collections
import numbers as _numbers

from ._errors import numpy_for as _numpy_for

DepthCoding = _collections.namedtuple("DepthCoding", "store format near far units")
DepthCoding.__doc__ = """How a photo's depth map codes distance, as the photo states it.

``store`` is "GDepth" or "DynamicDepth" (where the map was found); ``format`` "RangeInverse" or
"RangeLinear"; ``near`` and ``far`` the distances of code 0 and of the largest code, in
``units``; ``units`` as stated: GDepth "m" or "mm", Dynamic Depth "Meters", "Diopters" or
"None" (None: not stated, which both formats read as metres). Every value the photo does not
state is None, never a default.
"""

PictureSize = _collections.namedtuple("PictureSize", "width height orientation")
PictureSize.__doc__ = """The picture's stored width and height in pixels (its frame header, the grid a
depth map covers) and its Exif orientation (1 to 8 as TIFF defines it, 6 meaning turned 90
degrees clockwise for display; 1 when the picture states none). Arrays are given as stored:
``numpy.rot90`` and ``numpy.flip`` turn them for display."""

Converted = _collections.namedtuple("Converted", "data notes")
Converted.__doc__ = """A photo made by export: ``data`` its JPEG bytes, ``notes`` one sentence for
each choice the conversion made (a lossy depth map, a re-coded range, ...)."""

_SCALES = {1: 1, 0.5: 2, 0.25: 4, 0.125: 8}


def _denominator(scale):
    """1, 1/2, 1/4 or 1/8 (numbers, or fractions.Fraction) as libjpeg-turbo's DCT scale."""
    try:
        return _SCALES[float(scale)]
    except (KeyError, TypeError, ValueError):
        raise ValueError(f"scale is 1, 1/2, 1/4 or 1/8, not {scale!r}") from None


class _PhotoPictures:
    """The decoded rasters of a Photo. Each call decodes anew and returns arrays the caller owns
    (writable, not shared with the photo); the GIL is released while the library decodes."""

    def _pictures(self):
        return self._snapshot.pictures()

    def _arrays(self, what):
        """The pictures, for a call that gives arrays (ImportError naming NumPy without it)."""
        _numpy_for(what)
        return self._pictures()

    def depth_map(self, at_picture_size=False):
        """The depth map's codes as stored: a (height, width) uint8 array (uint16 for a 16-bit
        map), code 0 at Near and the largest code at Far (see ``depth_coding``).

        ``at_picture_size`` resamples it (nearest code) to the picture's grid. NotHeldError when
        the photo holds no depth map; DamagedMetadataError for a Dynamic Depth container that
        can not be trusted; ParallaxorError (reason "bad-image") when the map does not decode.
        """
        return self._arrays("depth_map()").depth_map(bool(at_picture_size))[0]

    @property
    def depth_coding(self):
        """DepthCoding: how the depth map's codes stand for distances (None where the photo does
        not say). NotHeldError when it holds no depth map."""
        return DepthCoding(*self._arrays("depth_coding").depth_map(False)[1])

    def distances(self, at_picture_size=False):
        """Distances along the optical axis in metres: a (height, width) float32 array decoded
        from the depth map by its Format, Near, Far and Units.

        ``at_picture_size`` resamples bilinearly to the picture's grid (``size``). NotHeldError
        when the photo holds no depth map or does not state Format, Near and Far (its codes are
        then no distances); NotMetricError for units that are no length (Diopters, None);
        DamagedMetadataError for a range that holds no distances (Near not below Far).
        """
        return self._arrays("distances()").distances(bool(at_picture_size))

    def confidence(self, at_picture_size=False):
        """A Dynamic Depth photo's confidence map: (height, width) uint8 or uint16, 0 no
        confidence to the largest code full confidence. NotHeldError when there is none."""
        return self._arrays("confidence()").confidence(bool(at_picture_size))

    @property
    def size(self):
        """PictureSize: the picture's width and height in pixels and its Exif orientation."""
        return PictureSize(*self._pictures().picture_size())

    @property
    def orientation(self):
        """The picture's Exif orientation, 1 to 8 (1: as stored, or not stated)."""
        return self.size.orientation

    def picture(self, scale=1):
        """The photo's picture (the refocused one other viewers show): a (height, width, 3) uint8
        RGB array, as stored (before any Exif orientation).

        ``scale`` 1/2, 1/4 or 1/8 decodes smaller in the DCT (each side rounded up), much quicker
        than decoding whole.
        """
        return self._arrays("picture()").picture(_denominator(scale))

    def clear_image(self, scale=1):
        """The all-in-focus clear image (the refocus configuration's, else GImage's) as a
        (height, width, 3) uint8 RGB array; ``scale`` as for ``picture``. NotHeldError when the
        photo holds none."""
        return self._arrays("clear_image()").clear_image(_denominator(scale))

    def jps(self, scale=1):
        """The side-by-side stereo (JPS) image as its two views, (left, right): the left and the
        right half as stored, each (height, width / 2, 3) uint8 RGB (this library's captures
        put the left camera's view on the left). ``scale`` as for ``picture``. NotHeldError when
        the photo holds no JPS."""
        return self._arrays("jps()").jps(_denominator(scale))


def _aperture(aperture):
    """The renderer's aperture unit and value: a number is a fraction of the width; text as the
    tool's --aperture: "1.5%", "12px", "dof:8"."""
    if isinstance(aperture, str):
        text = aperture.strip()
        try:
            if text.startswith("dof:"):
                return "dof", float(text[4:])
            if text.endswith("px"):
                return "px", float(text[:-2])
            if text.endswith("%"):
                return "fraction", float(text[:-1]) / 100
            return "fraction", float(text)
        except ValueError:
            pass
        raise ValueError(f"aperture takes a fraction of the width (0.01 or \"1%\"), pixels "
                         f"(\"12px\") or a depth-of-field level (\"dof:8\"), not {aperture!r}")
    if isinstance(aperture, bool) or not isinstance(aperture, _numbers.Real):
        raise TypeError(f"aperture takes a number or text, not {type(aperture).__name__}")
    return "fraction", float(aperture)


def render_refocus(photo, at=None, aperture=0.01, *, distance=None, details=False):
    """The photo refocused: a (height, width, 3) uint8 RGB array of the picture's size.

    What lies at the distance found at ``at`` stays sharp; the rest is blurred with a disc, as a
    thin lens of that aperture would blur it, nearer things over farther ones. The source is
    the all-in-focus picture (the clear image, else the picture) and the depth in metres.

    ``photo`` is a Photo, a path or JPEG bytes. ``at=(x, y)``: picture pixels when given as
    ints, fractions of the width and height (0 to 1) when both are floats, as the tool's
    ``--at 940,490`` and ``--at 0.33,0.7``. ``distance`` (metres) focuses there instead.
    ``aperture`` is GFocus's BlurAtInfinity, the radius a point at infinity gets: a fraction of
    the width (0 < a <= 0.05; default 0.01), or text as the tool takes it ("1.5%", "12px",
    "dof:8" for the refocus configuration's depth-of-field level, 1 to 50).
    ``details=True`` returns (image, focus) with focus a dict of focal_distance (metres),
    blur_at_infinity (fraction of the width), focal_point (fractions) and pixel.

    NotHeldError or NotMetricError when the photo's depth gives no distances; ValueError for
    a point outside the picture or an aperture out of range.
    """
    from . import Photo, read  # the package's, which imports this module

    if (at is None) == (distance is None):
        raise ValueError("give one of at=(x, y) and distance=metres")
    fractions = False
    if at is not None:
        at = tuple(at)
        if len(at) != 2:
            raise ValueError(f"at takes (x, y), not {at!r}")
        if not all(isinstance(v, _numbers.Real) and not isinstance(v, bool) for v in at):
            raise TypeError(f"at takes two numbers, not {at!r}")
        fractions = not any(isinstance(v, _numbers.Integral) for v in at)
    unit, value = _aperture(aperture)
    _numpy_for("render_refocus()")
    if isinstance(photo, Photo):
        image, focus = photo._pictures().refocus(at, fractions, distance, unit, value)
    else:
        with read(photo) as opened:
            image, focus = opened._pictures().refocus(at, fractions, distance, unit, value)
    return (image, focus) if details else image


def export(source, to="dynamic-depth", *, profile="android", legacy=True, private=True):
    """A new photo converted from one (a Photo, a path or JPEG bytes), as the tool's export.

    ``to="dynamic-depth"``: a Dynamic Depth 1.0 photo from the GDepth data; ``profile``
    "android" (grey JPEG depth and confidence maps, RangeInverse, metres: what Android's own
    validator accepts) or "lossless" (the depth map's PNG and range coding); ``legacy=False``
    drops the GDepth and GImage properties. ``to="gdepth"``: back, a photo with GDepth and
    GImage values from a Dynamic Depth photo. ``private=False`` drops our refocus and segment
    data. Returns Converted(data, notes); the source is not changed. ParallaxorError (reason
    "unsupported") when the photo has nothing to convert.
    """
    from . import Photo, read

    if to not in ("dynamic-depth", "gdepth"):
        raise ValueError(f"to is \"dynamic-depth\" or \"gdepth\", not {to!r}")

    def run(photo):
        pictures = photo._pictures()
        if to == "gdepth":
            return Converted(*pictures.to_gdepth(bool(private)))
        return Converted(*pictures.to_dynamic_depth(profile, bool(legacy), bool(private)))

    if isinstance(source, Photo):
        return run(source)
    with read(source) as photo:
        return run(photo)


def stripped(source):
    """The photo's bytes with every piece of the library's stereo data taken out (the camera's
    JPEG comes back; other writers' segments and the picture stay byte for byte), and the count
    of what went: (data, removed). ``source`` is a Photo, a path or JPEG bytes."""
    from . import Photo, read

    if isinstance(source, Photo):
        return source._pictures().strip()
    with read(source) as photo:
        return photo._pictures().strip()


def strip(path):
    """Takes the library's stereo data out of the photo at ``path`` in place, as the tool's
    strip does, under the photo's write lock; the count of what went (0: the file is left as it
    was). The file's owner, mode and extended attributes stay. WriteError when it can not be
    rewritten (the photo is then unchanged)."""
    from . import _check_writable, _core, _native, _path

    path = _path(path)
    _check_writable(path)
    return _core.strip_file(_native(path))
