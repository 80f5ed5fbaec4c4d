"""Several Python threads decomposing at once."""

import os
import textwrap
import threading
import time

import tolvex

from conftest import l_shape, run_python, torus


def hull_bytes(hulls):
    return [(h.vertices.tobytes(), h.faces.tobytes(), h.volume) for h in hulls]


# (mesh, keyword arguments): different meshes and settings for each thread
JOBS = [
    (torus(3.0, 1.0, 48, 24), {"depth": 8, "concavity": 1.0, "threads": 2}),
    (l_shape(), {"skin_width": 0.02, "threads": 1}),
    (torus(2.0, 0.7, 40, 16), {"max_vertices": 10, "threads": 0}),
    (torus(4.0, 0.5, 30, 12), {"merge": 30.0, "threads": 3}),
]


def test_threads_at_once_give_what_they_give_one_after_the_other():
    alone = [hull_bytes(tolvex.decompose(*mesh, **kwargs)) for mesh, kwargs in JOBS]
    for _ in range(3):
        together = [None] * len(JOBS)
        errors = []
        start = threading.Barrier(len(JOBS))

        def work(k):
            try:
                start.wait()
                mesh, kwargs = JOBS[k]
                together[k] = hull_bytes(tolvex.decompose(*mesh, **kwargs))
            except BaseException as error:  # reported below, not lost in the thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(JOBS))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert together == alone


def test_the_gil_is_released_while_the_library_works():
    mesh = torus(3.0, 1.0, 48, 24)
    done = threading.Event()
    result = []

    # One thread, so that the run lasts long enough to tell however fast the machine.
    def work():
        result.append(tolvex.decompose(*mesh, depth=6, concavity=0.0, threads=1))
        done.set()

    worker = threading.Thread(target=work)
    started = time.monotonic()
    worker.start()
    # Python code on this thread runs on while the other decomposes; with the GIL held
    # through the run, this loop would stall once for the whole run.
    last = started
    longest = 0.0
    while not done.is_set():
        now = time.monotonic()
        longest = max(longest, now - last)
        last = now
    elapsed = time.monotonic() - started
    worker.join()
    assert result and len(result[0]) > 1
    assert elapsed > 0.2, "the run is too short to tell"
    assert longest < elapsed / 4


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_decomposes():
    code = textwrap.dedent(
        """
        import sys, threading, time
        sys.path.insert(0, %r)
        import tolvex
        from conftest import torus
        mesh = torus(3.0, 1.0, 120, 60)
        for progress in (None, lambda stage, fraction: None):
            threading.Thread(target=tolvex.decompose, args=mesh, daemon=True,
                             kwargs={"depth": 10, "concavity": 0.0, "progress": progress}).start()
        time.sleep(0.5)
        print("exiting", flush=True)
        """
    ) % (os.path.dirname(os.path.abspath(__file__)),)
    done = run_python(code, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "exiting\n", "")
