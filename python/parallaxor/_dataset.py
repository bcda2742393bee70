"""A loop over a folder of depth photos that yields their decoded arrays, on many cores."""

import collections as _collections
import concurrent.futures as _futures
import logging as _logging
import os as _os

_LOG = _logging.getLogger("parallaxor")

ARRAYS = ("picture", "clear_image", "depth_map", "distances", "confidence", "jps")
RECORD_KINDS = ("buffer", "depth", "segment", "config", "google")
_SCALED = ("picture", "clear_image", "jps")
_RESAMPLED = ("depth_map", "distances", "confidence")

Skipped = _collections.namedtuple("Skipped", "path reason message")
Skipped.__doc__ = """A photo the loop could not give: its path, the library's reason ("not-a-jpeg",
"not-held", "damaged-xmp", ... or the errno name of a file error) and the sentence why."""


def _paths(folder_or_paths):
    if isinstance(folder_or_paths, (str, bytes, _os.PathLike)):
        folder = _os.fsdecode(folder_or_paths)
        if _os.path.isdir(folder):
            names = sorted(n for n in _os.listdir(folder)
                           if _os.path.splitext(n)[1].lower() in (".jpg", ".jpeg"))
            return [_os.path.join(folder, n) for n in names]
        return [folder]
    return [_os.fsdecode(p) for p in folder_or_paths]


def _load(path, wanted, scale, at_picture_size):
    """One photo's arrays and records by name, or Skipped; runs in a worker thread or process."""
    from . import ParallaxorError, read

    try:
        with read(path) as photo:
            item = {"path": path}
            for name in wanted:
                if name in RECORD_KINDS:
                    item[name] = getattr(photo, name)
                elif name in _SCALED:
                    item[name] = getattr(photo, name)(scale=scale)
                else:
                    item[name] = getattr(photo, name)(at_picture_size=at_picture_size)
            return item
    except (ParallaxorError, OSError) as e:
        return skipped_by(path, e)


def skipped_by(path, error):
    """The Skipped of a photo a ParallaxorError or an OSError stopped: the library's reason, or
    the errno name of a file error."""
    from . import ParallaxorError

    if isinstance(error, ParallaxorError):
        return Skipped(path, error.reason, str(error))
    import errno
    return Skipped(path, errno.errorcode.get(error.errno, "io-error"), str(error))


def iter_photos(folder_or_paths, records=("picture", "distances"), *, workers=None,
                processes=False, scale=1, at_picture_size=False, skipped="log"):
    """Yields each photo's decoded arrays as a dict, in the order of the paths, decoding ahead on
    ``workers`` threads (default: the machine's cores).

    ``folder_or_paths`` is a folder (its *.jpg and *.jpeg files, sorted by name, not its
    subfolders) or an iterable of paths. ``records`` names what each dict carries besides
    "path": arrays ("picture", "clear_image", "jps" at ``scale``; "depth_map", "distances",
    "confidence" at the map's own size or, with ``at_picture_size``, the picture's) and records
    ("buffer", "depth", "segment", "config", "google"). Threads are the default because the
    library decodes without the GIL, so they scale with the cores and hand the arrays over
    without a copy; ``processes=True`` uses worker processes instead (each array is then
    pickled back).

    A photo that can not give what was asked for (not a JPEG, damaged, without depth when
    "distances" is asked for, unreadable) is skipped and the loop goes on: with
    ``skipped="log"`` (the default) as a warning on the "parallaxor" logger that names the path
    and the reason; with ``skipped="yield"`` as a Skipped(path, reason, message) item in its
    place.
    """
    wanted = tuple(records)
    for name in wanted:
        if name not in ARRAYS and name not in RECORD_KINDS:
            raise ValueError(f"records names {', '.join(ARRAYS + RECORD_KINDS)}, not {name!r}")
    if skipped not in ("log", "yield"):
        raise ValueError(f"skipped is \"log\" or \"yield\", not {skipped!r}")
    from ._pictures import _denominator

    _denominator(scale)  # refused here, before any work
    paths = _paths(folder_or_paths)
    workers = workers or _os.cpu_count() or 1
    pool = (_futures.ProcessPoolExecutor if processes else _futures.ThreadPoolExecutor)(workers)
    with pool:
        pending = _collections.deque()
        ahead = 2 * workers  # bounds the arrays held at once
        at = 0
        while pending or at < len(paths):
            while at < len(paths) and len(pending) < ahead:
                pending.append(pool.submit(_load, paths[at], wanted, scale, at_picture_size))
                at += 1
            item = pending.popleft().result()
            if isinstance(item, Skipped) and skipped == "log":
                _LOG.warning("skipped %s", item.message)
                continue
            yield item
