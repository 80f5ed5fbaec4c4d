"""Progress reports, and cancelling a run from the callback or with Ctrl-C."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
import tolvex

from conftest import torus

STAGES = ["splitting", "merging", "building hulls"]


def hull_bytes(hulls):
    return [(h.vertices.tobytes(), h.faces.tobytes(), h.volume) for h in hulls]


@pytest.fixture(scope="module")
def mesh():
    return torus(3.0, 1.0, 24, 12)


@pytest.fixture(scope="module")
def full_run(mesh):
    """The reports and hulls of a run that is not cancelled."""
    reports = []
    hulls = tolvex.decompose(*mesh, depth=6, concavity=1.0, progress=lambda s, f: reports.append((s, f)))
    return reports, hull_bytes(hulls)


def test_reports_go_through_the_three_stages_on_the_calling_thread(mesh, full_run):
    reports, _ = full_run
    threads = set()
    tolvex.decompose(*mesh, depth=6, concavity=1.0, progress=lambda s, f: threads.add(threading.get_ident()))
    assert threads == {threading.get_ident()}
    assert [s for s in STAGES if any(r[0] == s for r in reports)] == STAGES
    for stage in STAGES:
        fractions = [f for s, f in reports if s == stage]
        assert fractions[0] == 0.0 and fractions[-1] == 1.0
        assert fractions == sorted(fractions)
    order = [STAGES.index(s) for s, _ in reports]
    assert order == sorted(order)


def test_a_callback_that_answers_anything_but_false_changes_nothing(mesh, full_run):
    _, expected = full_run
    for answer in (None, True, 0, "", []):
        hulls = tolvex.decompose(*mesh, depth=6, concavity=1.0, progress=lambda s, f, a=answer: a)
        assert hull_bytes(hulls) == expected, repr(answer)
    assert hull_bytes(tolvex.decompose(*mesh, depth=6, concavity=1.0)) == expected


@pytest.mark.parametrize("stage", STAGES)
def test_false_cancels_the_run_and_the_callback_hears_no_more(mesh, full_run, stage):
    reports, expected = full_run
    # The report halfway through the stage.
    at = [i for i, r in enumerate(reports) if r[0] == stage]
    cancel_at = at[len(at) // 2]
    seen = []

    def progress(s, f):
        seen.append((s, f))
        return len(seen) <= cancel_at

    with pytest.raises(tolvex.Cancelled):
        tolvex.decompose(*mesh, depth=6, concavity=1.0, progress=progress)
    assert seen == reports[: cancel_at + 1]
    # Nothing of the cancelled run is left behind for the next one.
    assert hull_bytes(tolvex.decompose(*mesh, depth=6, concavity=1.0)) == expected


def test_an_exception_in_the_callback_cancels_the_run_and_propagates(mesh):
    class Stop(Exception):
        pass

    calls = []

    def progress(stage, fraction):
        calls.append(stage)
        if stage == "merging":
            raise Stop("from the callback")

    with pytest.raises(Stop, match="from the callback"):
        tolvex.decompose(*mesh, progress=progress)
    assert calls[-1] == "merging" and calls.count("merging") == 1
    assert issubclass(tolvex.Cancelled, Exception) and tolvex.Cancelled.__module__ == "tolvex"


def test_the_callback_cannot_start_a_run_of_its_own(mesh, full_run):
    _, expected = full_run
    inner = []

    def progress(stage, fraction):
        try:
            tolvex.decompose(*mesh)
        except RuntimeError as error:
            inner.append(str(error))

    hulls = tolvex.decompose(*mesh, depth=6, concavity=1.0, progress=progress)
    assert hull_bytes(hulls) == expected
    assert inner and set(inner) == {"decompose cannot be called from its own progress callback"}
    # Another thread may run one meanwhile.
    other = []
    tolvex.decompose(*mesh, depth=6, concavity=1.0,
                     progress=lambda s, f: other or other.append(_decompose_on_another_thread(mesh)))
    assert other == [expected]


def _decompose_on_another_thread(mesh):
    result = []
    worker = threading.Thread(target=lambda: result.append(hull_bytes(tolvex.decompose(*mesh, depth=6, concavity=1.0))))
    worker.start()
    worker.join()
    return result[0]


@pytest.fixture(scope="module")
def long_mesh():
    """A mesh that takes seconds at depth 10 with no concavity allowed."""
    return torus(3.0, 1.0, 120, 60)


def test_a_signal_during_the_run_stops_it_with_keyboard_interrupt(long_mesh):
    # What Ctrl-C does: the signal's Python handler raises KeyboardInterrupt. There is
    # no progress callback, so only the library's own checks can see the signal.
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        # The run takes seconds: a run that ended before the signal raises nothing here.
        with pytest.raises(KeyboardInterrupt):
            tolvex.decompose(*long_mesh, depth=10, concavity=0.0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(tolvex.decompose(*long_mesh[:2], depth=2)) > 1


def test_ctrl_c_ends_a_script_in_the_middle_of_a_run(long_mesh):
    code = textwrap.dedent(
        """
        import sys, tolvex
        sys.path.insert(0, %r)
        from conftest import torus
        started = []
        def progress(stage, fraction):
            if not started:
                started.append(1)
                print("started", flush=True)
        tolvex.decompose(*torus(3.0, 1.0, 120, 60), depth=10, concavity=0.0, progress=progress)
        print("finished", flush=True)
        """
    ) % (os.path.dirname(os.path.abspath(__file__)),)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert "finished" not in out
    assert child.returncode != 0
    assert err.rstrip().endswith("KeyboardInterrupt"), err
