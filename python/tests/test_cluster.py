"""Jobs mapped over a tree of photos on a local Dask cluster of worker processes: the same results
as one photo after the other in this process, a broken file skipped with its reason, and outputs
that a re-run leaves alone."""

import os
import shutil

import pytest

import parallaxor

distributed = pytest.importorskip("distributed", reason="Debian's python3-distributed")
from parallaxor import cluster  # noqa: E402


@pytest.fixture
def tree(demo, tmp_path):
    top = tmp_path / "photos"
    (top / "2026" / "june").mkdir(parents=True)
    for name in ("a.jpg", "2026/b.jpg", "2026/june/c.JPEG", "2026/june/d.jpg"):
        shutil.copyfile(demo / "photo.jpg", top / name)
    shutil.copyfile(demo / "input" / "camera.jpg", top / "2026" / "plain.jpg")
    (top / "2026" / "broken.jpg").write_bytes(b"not a photo")
    (top / "2026" / "notes.txt").write_text("not a photo")
    return top


@pytest.fixture(scope="module")
def scheduler():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as local:
        yield local.scheduler_address


def test_a_read_on_four_worker_processes_gives_the_serial_records_and_skips_the_broken_file(
        tree, scheduler):
    paths = cluster._photos(tree)
    assert [os.path.relpath(p, tree) for p in paths] == [
        "a.jpg", "2026/b.jpg", "2026/broken.jpg", "2026/plain.jpg", "2026/june/c.JPEG",
        "2026/june/d.jpg"]
    mapped = cluster.map_photos("read", tree, scheduler=scheduler)
    for path, result in zip(paths, mapped):
        if path.endswith("broken.jpg"):
            assert result == parallaxor.Skipped(path, "not-a-jpeg", result.message)
            continue
        with parallaxor.read(path) as photo:
            assert {k: r.to_dict() for k, r in result.items()} == photo.to_dict()
            assert result["depth"].found == photo.depth.found
    findings = cluster.map_photos("check", paths, scheduler=scheduler)
    assert findings[0] == parallaxor.check(paths[0])


def test_an_export_into_a_mirrored_tree_matches_the_serial_export_and_a_rerun_skips_it_all(
        tree, tmp_path, scheduler):
    out = tmp_path / "dynamic-depth"
    job = cluster.export_into(out, root=tree)
    made = cluster.map_photos(job, tree, scheduler=scheduler)
    paths = cluster._photos(tree)
    reasons = {os.path.basename(p): (r.reason if isinstance(r, parallaxor.Skipped) else "made")
               for p, r in zip(paths, made)}
    assert reasons == {"a.jpg": "made", "b.jpg": "made", "c.JPEG": "made", "d.jpg": "made",
                       "broken.jpg": "not-a-jpeg", "plain.jpg": "unsupported"}
    for path, result in zip(paths, made):
        if not isinstance(result, parallaxor.Skipped):
            assert result == str(out / os.path.relpath(path, tree))
            with open(result, "rb") as f:
                assert f.read() == parallaxor.export(path).data
    assert not [n for _, _, names in os.walk(out) for n in names if n.endswith(".tmp")]

    again = cluster.map_photos(job, tree, workers=4)
    assert [r.reason for r, first in zip(again, made)
            if not isinstance(first, parallaxor.Skipped)] == ["exists"] * 4


def test_strip_in_place_and_into_a_folder_take_out_what_the_serial_strip_does(tree, tmp_path,
                                                                           scheduler):
    paths = [str(tree / "a.jpg"), str(tree / "2026" / "b.jpg")]
    expected, removed = parallaxor.stripped(paths[0])
    copies = cluster.map_photos(cluster.strip_into(tmp_path / "plain"), paths,
                                scheduler=scheduler)
    assert copies == [str(tmp_path / "plain" / "a.jpg"), str(tmp_path / "plain" / "b.jpg")]
    assert (tmp_path / "plain" / "a.jpg").read_bytes() == expected
    assert cluster.map_photos("strip", paths, scheduler=scheduler) == [removed, removed]
    assert (tree / "a.jpg").read_bytes() == expected


def test_the_settings_are_the_worker_count_or_the_scheduler_and_the_job_is_named_or_callable(
        tree):
    with pytest.raises(ValueError, match="workers or scheduler"):
        cluster.map_photos("read", tree, workers=2, scheduler="tcp://127.0.0.1:1")
    with pytest.raises(ValueError, match="read, check, strip"):
        cluster.map_photos("convert", tree, workers=0)
    with pytest.raises(ValueError, match="count of processes"):
        cluster.map_photos("read", tree, workers=-1)
    sizes = cluster.map_photos(os.path.getsize, [tree / "a.jpg"], workers=0)
    assert sizes == [os.path.getsize(tree / "a.jpg")]
    with pytest.raises(ValueError, match="not below the root"):
        cluster.export_into(tree / "out", root=tree / "2026")(str(tree / "a.jpg"))


def test_an_output_gets_a_new_files_mode_and_an_output_there_by_the_write_stays(tree, tmp_path):
    umask = os.umask(0o022)
    try:
        made = cluster.strip_into(tmp_path / "plain")(str(tree / "a.jpg"))
        assert os.stat(made).st_mode & 0o777 == 0o644
    finally:
        os.umask(umask)
    # One that lands between the job's look and its write is kept, and the photo skipped.
    job = cluster.strip_into(tmp_path / "raced")
    (tmp_path / "raced").mkdir()
    job.convert = lambda path: ((tmp_path / "raced" / "a.jpg").write_bytes(b"theirs"),
                                parallaxor.stripped(path)[0])[1]
    skipped = job(str(tree / "a.jpg"))
    assert skipped == parallaxor.Skipped(str(tree / "a.jpg"), "exists", skipped.message)
    assert (tmp_path / "raced" / "a.jpg").read_bytes() == b"theirs"
    assert os.listdir(tmp_path / "raced") == ["a.jpg"]
