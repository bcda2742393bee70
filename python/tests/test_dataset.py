"""The dataset loop: a folder with a broken file and a photo without depth, on threads and on
processes, and the example that feeds a dataset or plots the folder's depth."""

import logging
import shutil

import numpy as np
import pytest

import parallaxor
from test_examples import run_example


@pytest.fixture
def folder(demo, tmp_path):
    for name in ("a.jpg", "c.JPEG"):
        shutil.copyfile(demo / "photo.jpg", tmp_path / name)
    shutil.copyfile(demo / "input" / "camera.jpg", tmp_path / "b-plain.jpg")
    (tmp_path / "b-broken.jpg").write_bytes(b"not a photo")
    (tmp_path / "notes.txt").write_text("not a photo either, and not a .jpg")
    (tmp_path / "sub").mkdir()
    shutil.copyfile(demo / "photo.jpg", tmp_path / "sub" / "d.jpg")
    return tmp_path


@pytest.mark.parametrize("processes", [False, True])
def test_iter_photos_yields_each_photos_arrays_and_skips_a_broken_file_with_its_reason(
        folder, processes, demo):
    with parallaxor.read(demo / "photo.jpg") as photo:
        want_picture, want_depth = photo.picture(scale=0.5), photo.distances()
    items = list(parallaxor.iter_photos(folder, records=("picture", "distances", "google"),
                                        workers=3, processes=processes, scale=0.5,
                                        skipped="yield"))
    names = [str(item["path"] if isinstance(item, dict) else item.path) for item in items]
    assert names == [str(folder / n) for n in ("a.jpg", "b-broken.jpg", "b-plain.jpg", "c.JPEG")]
    broken, plain = items[1], items[2]
    assert isinstance(broken, parallaxor.Skipped) and broken.reason == "not-a-jpeg"
    assert isinstance(plain, parallaxor.Skipped) and plain.reason == "not-held"
    for item in (items[0], items[3]):
        assert np.array_equal(item["picture"], want_picture)
        assert np.array_equal(item["distances"], want_depth)
        assert item["google"].depth_near == pytest.approx(17.0)


def test_iter_photos_logs_what_it_skips_by_default_and_takes_a_list_of_paths(folder, caplog):
    paths = [folder / "b-broken.jpg", folder / "missing.jpg", folder / "a.jpg"]
    with caplog.at_level(logging.WARNING, logger="parallaxor"):
        items = list(parallaxor.iter_photos(paths, records=("depth_map",), workers=2))
    assert [item["path"] for item in items] == [str(folder / "a.jpg")]
    assert items[0]["depth_map"].shape == (240, 320)
    logged = [r.getMessage() for r in caplog.records]
    assert len(logged) == 2
    assert "b-broken.jpg" in logged[0] and "not-a-jpeg" in logged[0]
    assert "missing.jpg" in logged[1]
    for bad in (dict(records=("pictures",)), dict(scale=0.3), dict(skipped="raise")):
        with pytest.raises(ValueError):
            next(parallaxor.iter_photos(folder, **bad))


def test_depth_dataset_example_plots_the_folders_depth_without_torch(folder, tmp_path):
    out = tmp_path / "stats.png"
    run = run_example("depth_dataset.py", folder, out, "--no-torch")
    assert run.stdout.startswith(f"wrote {out}: 2 photos, median ")
    assert "b-broken.jpg" in run.stderr and "not-held" in run.stderr
    assert out.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
