"""Several Python threads decomposing at once."""

import threading

import pytest
import tolvex

from conftest import l_shape, torus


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
    running = threading.Event()
    done = threading.Event()
    result = []

    def work():
        running.set()
        result.append(tolvex.decompose(*mesh, depth=6, concavity=0.0))
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    running.wait()
    # Python code on this thread runs on while the other decomposes; with the GIL held
    # through the run this loop would stall until it ended.
    spins = 0
    while not done.is_set():
        spins += 1
    worker.join()
    assert result and len(result[0]) > 1
    assert spins > 10000
