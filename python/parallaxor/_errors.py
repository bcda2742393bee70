"""The exceptions of the parallaxor module."""


class ParallaxorError(Exception):
    """The library could not do what was asked.

    ``reason`` is the library's code for the failure ("not-a-jpeg", "damaged-xmp",
    "access-denied", ...), ``message`` the sentence that says what failed and why, ``path`` the
    photo's path (or None for photos in memory).
    """

    def __init__(self, message, reason=None, path=None):
        super().__init__(message)
        self.message = message
        self.reason = reason
        self.path = path

    def __str__(self):
        if self.reason:
            return f"{self.message} [{self.reason}]"
        return self.message


class NotAJpegError(ParallaxorError):
    """The input is not a JPEG (empty, a PNG, a text file, ...)."""


class DamagedMetadataError(ParallaxorError):
    """The photo's XMP packets or customized sections are damaged: its records can not be trusted."""


class WriteError(ParallaxorError):
    """A write did not land: the photo keeps what it had."""


class DtypeError(ValueError, TypeError):
    """An array of a dtype that the field can not hold (it names the field and the dtype it takes).

    A ValueError, as every array the module refuses is, and a TypeError, which a wrong dtype has
    always raised here.
    """


class NotHeldError(ParallaxorError, LookupError):
    """The photo does not hold what was asked for: no depth map, no Format, Near and Far that
    make its codes distances, no confidence map, no clear image, no JPS (reason "not-held").
    A LookupError too: asking for what is not there."""


class NotMetricError(ParallaxorError, ValueError):
    """The photo's depth is stated in units that are no distance (Dynamic Depth "Diopters" or
    "None"): its codes can not be given in metres (reason "not-metric")."""


def numpy_for(what):
    """NumPy, which ``what`` needs: an ImportError that names it and says how to get it when it
    is not installed (the records, check, strip and export work without it)."""
    try:
        import numpy
    except ImportError as error:
        raise ImportError(
            f"{what} needs NumPy, which this Python does not have: install Debian's "
            f"python3-numpy (a venv made with --system-site-packages sees it) or, where a "
            f"package index is reachable, pip install numpy", name="numpy") from error
    return numpy
