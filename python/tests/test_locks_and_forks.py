"""A write that waits for another process's lock, a fork taken while threads write, and the
photos every write refuses (read-only, cut short)."""

import os
import subprocess
import sys
import threading
import time

import pytest

import parallaxor

# Holds the photo's flock (as another writer of the library would) until its stdin closes.
HOLDER = (
    "import fcntl, sys\n"
    "f = open(sys.argv[1], 'rb')\n"
    "fcntl.flock(f, fcntl.LOCK_EX)\n"
    "print('held', flush=True)\n"
    "sys.stdin.read()\n"
)


def hold_lock(path):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_a_write_whose_photo_another_process_holds_raises_timeout_error_and_keeps_it(photo):
    before = photo.read_bytes()
    holder = hold_lock(photo)
    try:
        with pytest.raises(TimeoutError) as raised:
            parallaxor.write_depth(photo, touch_coord_x_last=5, timeout=0.3)
        assert raised.value.reason == "timed-out"
        assert "lock" in str(raised.value)
        for write in (lambda: parallaxor.write_segment(photo, segment_x=3, timeout=0),
                      lambda: parallaxor.write_refocus(photo, dof_level=2, timeout=0.1)):
            with pytest.raises(TimeoutError):
                write()
        assert photo.read_bytes() == before
    finally:
        holder.stdin.close()
        holder.wait()
    # Once the other writer lets go, the same write lands.
    parallaxor.write_depth(photo, touch_coord_x_last=5, timeout=5)
    assert parallaxor.read(photo).depth.touch_coord_x_last == 5


@pytest.mark.parametrize("bad", [-1, float("nan")])
def test_a_timeout_that_is_not_a_duration_is_a_value_error(photo, bad):
    with pytest.raises(ValueError):
        parallaxor.write_depth(photo, touch_coord_x_last=1, timeout=bad)


def test_children_forked_while_a_thread_writes_can_read_and_write(photo, tmp_path):
    # The children's own photo; the parent's thread keeps writing the other one.
    theirs = tmp_path / "theirs.jpg"
    theirs.write_bytes(photo.read_bytes())
    stop = threading.Event()

    def writer():
        i = 0
        while not stop.is_set():
            i += 1
            parallaxor.write_depth(photo, touch_coord_x_last=i)

    thread = threading.Thread(target=writer)
    thread.start()
    children = []
    try:
        for k in range(10):
            time.sleep(0.01)
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    parallaxor.write_depth(theirs, touch_coord_y_last=100 + k, timeout=30)
                    parallaxor.write_depth(photo, touch_coord_y_last=k, timeout=30)
                    code = 0 if parallaxor.read(theirs).depth.touch_coord_y_last >= 100 else 2
                finally:
                    os._exit(code)
            children.append(pid)
    finally:
        stop.set()
        thread.join()
    deadline = time.monotonic() + 60
    codes = []
    for pid in children:
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                codes.append(os.waitstatus_to_exitcode(status))
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                codes.append("hung")
                break
            time.sleep(0.01)
    assert codes == [0] * len(children)


def test_a_read_only_photo_is_refused_as_the_library_refuses_it_even_for_root(photo):
    os.chmod(photo, 0o444)
    before = photo.read_bytes()
    with pytest.raises(PermissionError) as raised:
        parallaxor.write_depth(photo, touch_coord_x_last=9)
    assert raised.value.reason == "access-denied"
    assert "read-only" in str(raised.value)
    assert photo.read_bytes() == before


def test_a_photo_cut_inside_its_picture_is_refused_by_every_write(photo):
    data = photo.read_bytes()
    photo.write_bytes(data[:len(data) - 1000])
    before = photo.read_bytes()
    for write in (lambda: parallaxor.write_depth(photo, touch_coord_x_last=9),
                  lambda: parallaxor.write_segment(photo, segment_x=9),
                  lambda: parallaxor.write_refocus(photo, dof_level=3)):
        with pytest.raises(parallaxor.ParallaxorError) as raised:
            write()
        assert raised.value.reason == "truncated"
        assert "cut short" in str(raised.value)
    assert photo.read_bytes() == before
