"""A library of photos read or converted on a cluster: one job mapped over a bag of paths with
Dask distributed (Debian's python3-distributed), on worker processes of this machine or on a
running scheduler's workers.

    from parallaxor import cluster
    records = cluster.map_photos("read", "/photos", workers=8)
    made = cluster.map_photos(cluster.export_into("/dd", root="/photos"), "/photos",
                              scheduler="tcp://10.0.0.5:8786")

The workers import parallaxor themselves (the same build on every machine), read the photos by
their paths (a file system every worker sees) and send their results back pickled: records,
findings and Skipped items all pickle.
"""

import os as _os

from . import _core
from ._dataset import Skipped, skipped_by

__all__ = ["map_photos", "export_into", "strip_into", "JOBS"]

JOBS = ("read", "check", "strip")


def _read(path):
    from . import RECORDS, read

    with read(path) as photo:
        return {kind: getattr(photo, kind) for kind in RECORDS}


def _check(path):
    from . import check

    return check(path)


def _strip(path):
    from . import strip

    return strip(path)


_NAMED = dict(zip(JOBS, (_read, _check, _strip)))


class _Into:
    """Writes what ``convert`` makes of each photo below a folder, under the photo's path
    relative to ``root`` (or its file name alone without one). An output that exists is left as
    it is and the photo is Skipped with reason "exists", so a re-run converts only what is
    missing; an output is complete or absent, never half written."""

    def __init__(self, folder, root=None):
        self.folder = _os.fspath(folder)
        self.root = None if root is None else _os.fspath(root)

    def output(self, path):
        if self.root is None:
            return _os.path.join(self.folder, _os.path.basename(path))
        relative = _os.path.relpath(path, self.root)
        if relative == _os.pardir or relative.startswith(_os.pardir + _os.sep):
            raise ValueError(f"{path!r} is not below the root {self.root!r}")
        return _os.path.join(self.folder, relative)

    def __call__(self, path):
        out = self.output(path)
        if _os.path.lexists(out):
            return Skipped(path, "exists", f"{path}: {out} exists")
        data = self.convert(path)
        _os.makedirs(_os.path.dirname(out), exist_ok=True)
        # Written whole, never over what another worker put there meanwhile.
        if not _core.write_new_file(out, data):
            return Skipped(path, "exists", f"{path}: {out} exists")
        return out


class _ExportInto(_Into):
    def __init__(self, folder, root, options):
        super().__init__(folder, root)
        self.options = options

    def convert(self, path):
        from . import export

        return export(path, **self.options).data


class _StripInto(_Into):
    def convert(self, path):
        from . import stripped

        return stripped(path)[0]


def export_into(folder, *, root=None, to="dynamic-depth", profile="android", legacy=True,
                private=True):
    """A job for map_photos: each photo exported (as ``parallaxor.export`` with these options)
    into ``folder``, the tree below ``root`` mirrored (without ``root``: by file name). Each
    result is the output's path, or Skipped (reason "exists" for an output already there,
    "unsupported" for a photo with nothing to convert, ...)."""
    if to not in ("dynamic-depth", "gdepth"):
        raise ValueError(f"to is \"dynamic-depth\" or \"gdepth\", not {to!r}")
    return _ExportInto(folder, root, dict(to=to, profile=profile, legacy=legacy,
                                          private=private))


def strip_into(folder, *, root=None):
    """A job for map_photos: a copy of each photo without the library's stereo data (as
    ``parallaxor.stripped``) written into ``folder``, the tree below ``root`` mirrored."""
    return _StripInto(folder, root)


def _photos(paths):
    """A folder's *.jpg and *.jpeg files, its whole tree in sorted order, or the paths given."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        top = _os.fsdecode(paths)
        if not _os.path.isdir(top):
            return [top]
        found = []
        for here, folders, names in _os.walk(top):
            folders.sort()
            found += [_os.path.join(here, n) for n in sorted(names)
                      if _os.path.splitext(n)[1].lower() in (".jpg", ".jpeg")]
        return found
    return [_os.fsdecode(p) for p in paths]


def _guarded(job):
    def run(path):
        from . import ParallaxorError

        try:
            return job(path)
        except (ParallaxorError, OSError) as e:
            return skipped_by(path, e)

    return run


def map_photos(job, paths, *, workers=None, scheduler=None):
    """The results of ``job`` over the photos, in the order of the paths, computed as a Dask bag
    on a cluster.

    ``job`` is "read" (each photo's five records by kind), "check" (its Findings), "strip" (the
    library's data taken out in place; the count of what went), the job of ``export_into`` or
    ``strip_into``, or any function of one path that Dask can pickle. ``paths`` is a folder
    (every *.jpg and *.jpeg in its tree) or an iterable of paths.

    ``scheduler`` is the address of a running scheduler ("tcp://host:8786"), whose workers do
    the work; without one, a cluster of ``workers`` processes on this machine (default: one per
    core) is started and closed again. ``workers=0`` runs the job here, one photo after the
    other, without Dask. A photo the job can not do (not a JPEG, damaged, unreadable) gives a
    Skipped(path, reason, message) in its place; any other error stops the map and is raised.
    """
    if isinstance(job, str):
        if job not in _NAMED:
            raise ValueError(f"job is one of {', '.join(JOBS)} or a function, not {job!r}")
        job = _NAMED[job]
    elif not callable(job):
        raise TypeError(f"job is one of {', '.join(JOBS)} or a function, not {job!r}")
    if scheduler is not None and workers is not None:
        raise ValueError("a scheduler brings its own workers: give workers or scheduler")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int)
                                or workers < 0):
        raise ValueError(f"workers is a count of processes, 0 or more, not {workers!r}")
    paths = _photos(paths)
    run = _guarded(job)
    if workers == 0:
        return [run(p) for p in paths]
    try:
        import dask.bag
        import distributed
    except ImportError as e:
        raise ImportError("map_photos needs Dask distributed (Debian's python3-distributed)") \
            from e
    if not paths:
        return []
    if scheduler is not None:
        with distributed.Client(scheduler) as client:
            count = len(client.scheduler_info().get("workers", {})) or 1
            return _compute(dask.bag, client, run, paths, count)
    count = workers or _os.cpu_count() or 1
    # Its HTTP port is any free one, so that clusters side by side do not fight over one.
    with distributed.LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as local, \
            distributed.Client(local) as client:
        return _compute(dask.bag, client, run, paths, count)


def _compute(bag, client, run, paths, workers):
    # A few partitions per worker: few enough that scheduling costs little beside the photos,
    # enough that a worker done early takes another.
    partitions = max(1, min(len(paths), 4 * workers))
    # Each partition comes straight from its worker: a bag's compute would first join them all
    # on one worker and send the whole from there, twice the bytes through one link.
    parts = bag.from_sequence(paths, npartitions=partitions).map(run).to_delayed()
    return [result for part in client.gather(client.compute(parts)) for result in part]
