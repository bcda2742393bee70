import concurrent.futures
import os
import resource
import shutil

import numpy as np

import parallaxor

THREADS = 8


def test_eight_threads_reading_and_writing_their_photos_get_every_value_right(demo, tmp_path):
    raw = (demo / "input" / "depth-buffer.raw").read_bytes()
    photos = []
    for i in range(THREADS):
        photos.append(tmp_path / f"photo-{i}.jpg")
        shutil.copyfile(demo / "photo.jpg", photos[-1])

    def work(i):
        path = photos[i]
        for round_ in range(6):
            value = i * 100 + round_
            parallaxor.write_depth(path, touch_coord_x_last=value)
            mask = np.full((240, 320), value % 251, dtype=np.uint8)
            parallaxor.write_segment(path, segment_x=value, mask_buffer=mask)
            photo = parallaxor.read(path)
            assert photo.depth.touch_coord_x_last == value
            assert photo.segment.segment_x == value
            assert (photo.segment.mask_buffer == value % 251).all()
            assert photo.depth.depth_buffer.tobytes() == raw
        return photo.depth.depth_buffer

    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        arrays = list(pool.map(work, range(THREADS)))
    # Arrays made on threads that went on working are still the photo's bytes.
    assert all(a.tobytes() == raw for a in arrays)


def test_eight_threads_writing_different_fields_of_one_photo_lose_nothing_and_all_succeed(photo):
    # Each thread owns one field; the others only change theirs, so every read finds the
    # thread's last value, and no write reports a failure it did not have.
    writes = [
        (parallaxor.write_depth, "depth", "touch_coord_x_last"),
        (parallaxor.write_depth, "depth", "touch_coord_y_last"),
        (parallaxor.write_depth, "depth", "depth_of_field_last"),
        (parallaxor.write_segment, "segment", "segment_x"),
        (parallaxor.write_segment, "segment", "segment_y"),
        (parallaxor.write_segment, "segment", "segment_left"),
        (parallaxor.write_refocus, "config", "dof_level"),
        (parallaxor.write_refocus, "config", "touch_coord_x1st"),
    ]
    assert len(writes) == THREADS

    def work(i):
        write, record, field = writes[i]
        lost = []
        for round_ in range(1, 9):
            value = 1000 + i * 10 + round_
            write(photo, **{field: value})
            stored = getattr(getattr(parallaxor.read(photo), record), field)
            if stored != value:
                lost.append((round_, stored))
        return field, lost

    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(work, range(THREADS)))
    assert [r for r in results if r[1]] == []
    final = parallaxor.read(photo)
    for i, (_, record, field) in enumerate(writes):
        assert getattr(getattr(final, record), field) == 1000 + i * 10 + 8, field


def test_captures_on_many_threads_each_keep_their_own_gdepth_setting(demo):
    jpeg = (demo / "input" / "camera.jpg").read_bytes()
    config = demo / "input" / "config.json"
    depth_map = (demo / "input" / "depth-map.raw").read_bytes()
    expected = {g: parallaxor.capture(jpeg, config, depth_map=depth_map, gdepth=g)
                for g in (False, True)}
    assert expected[False] != expected[True]
    flags = [i % 2 == 0 for i in range(32)]
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        photos = list(pool.map(
            lambda g: parallaxor.capture(jpeg, config, depth_map=depth_map, gdepth=g), flags))
    assert all(p == expected[g] for p, g in zip(photos, flags))


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_memory_stays_flat_over_ten_thousand_reads(demo, tmp_path):
    # A small photo keeps the run short: a camera picture with the segment record only.
    config = (demo / "input" / "config.json").read_bytes()
    small = tmp_path / "small.jpg"
    small.write_bytes(parallaxor.capture((demo / "input" / "camera.jpg").read_bytes(), config))
    for _ in range(1000):
        parallaxor.read(small).segment.mask_buffer
    start = resident_kib()
    for _ in range(9000):
        parallaxor.read(small).segment.mask_buffer
    grown = resident_kib() - start
    # Leaking the pool's file buffer alone would cost 9000 x the photo's size (over 1 GiB).
    assert grown < 8 * 1024, f"resident memory grew by {grown} KiB over 9000 reads"


def test_a_fresh_interpreter_whose_first_arrays_come_from_many_threads_does_not_hang(demo):
    # NumPy access inside the binding is set up once; threads racing to do it first once waited
    # for each other forever.
    import subprocess
    import sys
    script = (
        "import concurrent.futures, sys, parallaxor\n"
        "def work(_):\n"
        "    p = parallaxor.read(sys.argv[1])\n"
        "    return p.depth.depth_buffer.shape, len(parallaxor.check(sys.argv[1]))\n"
        "with concurrent.futures.ThreadPoolExecutor(8) as pool:\n"
        "    print(set(pool.map(work, range(32))))\n")
    out = subprocess.run([sys.executable, "-c", script, str(demo / "photo.jpg")],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    assert out.strip() == "{((240, 320), 0)}"


def test_the_gil_is_released_while_the_library_reads_and_writes(photo):
    # The main thread holds the photo's file lock, so a write waits for it inside the library,
    # and a read then waits for that write. Only when the GIL was released can the main thread
    # see the write waiting (in /proc/locks), run on and let both go; otherwise all wait forever.
    import subprocess
    import sys
    script = (
        "import fcntl, os, sys, threading, time\n"
        "import parallaxor\n"
        "path = sys.argv[1]\n"
        "inode = ':%d ' % os.stat(path).st_ino\n"
        "held = open(path, 'rb')\n"
        "fcntl.flock(held, fcntl.LOCK_EX)\n"
        "done = []\n"
        "write = threading.Thread(target=lambda: done.append(\n"
        "    parallaxor.write_depth(path, touch_coord_x_last=77)))\n"
        "write.start()\n"
        "while not any('->' in l and inode in l for l in open('/proc/locks')):\n"
        "    time.sleep(0.001)\n"
        "read = threading.Thread(target=lambda: done.append(\n"
        "    parallaxor.read(path).depth.touch_coord_x_last))\n"
        "read.start()\n"
        "time.sleep(0.2)\n"
        "fcntl.flock(held, fcntl.LOCK_UN)\n"
        "write.join()\n"
        "read.join()\n"
        "print(sorted(map(str, done)))\n")
    out = subprocess.run([sys.executable, "-c", script, str(photo)],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    assert out.strip() == "['77', 'None']"
