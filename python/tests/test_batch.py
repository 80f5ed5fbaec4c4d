"""tolvex.batch: the command's batch mode on local processes and on a Dask cluster,
with a worker killed in the middle of a run."""

import importlib
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import tolvex
from conftest import files_below, without_times

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")  # Debian's Dask on its tornado

batch_module = importlib.import_module("tolvex.batch")  # the attribute tolvex.batch is the function

UNREADABLE = "v 0 0 0\nv 1 0 0\nf 1 2 9\n"


@pytest.fixture
def dataset(tmp_path, sample, monkeypatch):
    """A folder with a good mesh, an unreadable one, two that share a stem and a
    nested folder; the tests run in tmp_path, so that paths in summaries are relative."""
    monkeypatch.chdir(tmp_path)
    os.makedirs("in/nested/deeper")
    shutil.copy(sample, "in/good.obj")
    shutil.copy(sample, "in/nested/deeper/inner.obj")
    shutil.copy(sample, "in/twin.obj")
    with open("in/twin.off", "w") as f:
        f.write("OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n")
    with open("in/broken.obj", "w") as f:
        f.write(UNREADABLE)
    return tmp_path


COPIES = 6


@pytest.fixture
def copies(tmp_path, sample, monkeypatch):
    """Copies of the sample mesh, each a fraction of a second of work on one thread."""
    monkeypatch.chdir(tmp_path)
    os.makedirs("many")
    for k in range(COPIES):
        shutil.copy(sample, "many/m%d.obj" % k)
    return tmp_path


def command_run(command, *args):
    return subprocess.run([command, *args], capture_output=True, text=True)


def test_the_same_files_and_summary_as_the_command(dataset, command):
    done = command_run(command, "in", "-r", "-o", "out", "--json", "command.json", "-q")
    assert done.returncode == 1, done.stderr  # one mesh is unreadable
    with open("command.json") as f:
        expected = json.load(f)
    expected_files = files_below("out")
    shutil.rmtree("out")

    seen = []
    summary = tolvex.batch("in", "out", recursive=True, summary="python.json", jobs=2,
                           progress=lambda done, total, record: seen.append((done, total, record["status"])))
    assert without_times(summary) == without_times(expected)
    with open("python.json") as f:
        assert json.load(f) == summary
    assert files_below("out") == expected_files
    assert sorted(expected_files) == ["good.hulls.obj", os.path.join("nested", "deeper", "inner.hulls.obj"),
                                      "twin.obj.hulls.obj", "twin.off.hulls.obj"]
    assert summary["counts"] == {"meshes": 5, "succeeded": 4, "failed": 1, "skipped": 0, "unsearchable": 0}
    broken = summary["meshes"][0]
    assert broken["input"]["path"] == "in/broken.obj" and broken["status"] == "failed"
    assert "vertex index 9 out of range" in broken["error"]
    assert [s[0] for s in seen] == [1, 2, 3, 4, 5] and {s[1] for s in seen} == {5}


@pytest.mark.parametrize("arguments, error, message", [
    (dict(format="fbx"), ValueError, "format takes obj, stl, ply, off, glb"),
    (dict(depth=99), ValueError, "depth takes a whole number from 0 to 16"),
    (dict(concavity="5"), TypeError, "concavity takes a percentage"),
    (dict(jobs=-1), ValueError, "jobs takes a whole number"),
    (dict(colour="red"), TypeError, "unexpected options: colour"),
    (dict(progress=3), TypeError, "progress must be callable"),
])
def test_bad_arguments_start_nothing(dataset, arguments, error, message):
    with pytest.raises(error, match=message):
        tolvex.batch(["in"], "out", **arguments)
    assert not os.path.exists("out")


@pytest.mark.parametrize("paths, summary, message", [
    (["in/good.obj", "other/good.obj"], None,
     "in/good.obj and other/good.obj would both write the output out/good.obj.hulls.obj"),
    (["in/good.obj"], "in/good.obj", "the summary in/good.obj would overwrite an input"),
    (["in/good.obj"], "out/good.hulls.obj", "the summary and an output are both out/good.hulls.obj"),
])
def test_a_run_that_would_overwrite_a_file_starts_nothing(dataset, paths, summary, message):
    os.makedirs("other")
    shutil.copy("in/good.obj", "other/good.obj")
    with open("in/good.obj", "rb") as f:
        before = f.read()
    with pytest.raises(ValueError, match=message):
        tolvex.batch(paths, "out", summary=summary)
    assert not os.path.exists("out")
    with open("in/good.obj", "rb") as f:
        assert f.read() == before


def test_skip_existing_resumes_and_clears_what_a_killed_run_left(dataset):
    first = tolvex.batch(["in/good.obj"], "out")
    assert first["counts"]["succeeded"] == 1
    with open("out/.twin.obj.hulls.obj.tolvex-Zq81xP", "w") as f:
        f.write("half a file")  # as a run killed in the middle of a write leaves it
    again = tolvex.batch("in", "out", skip_existing=True)
    statuses = {r["input"]["path"]: r["status"] for r in again["meshes"]}
    assert statuses == {"in/broken.obj": "failed", "in/good.obj": "skipped", "in/twin.obj": "succeeded",
                        "in/twin.off": "succeeded"}
    assert sorted(os.listdir("out")) == ["good.hulls.obj", "twin.obj.hulls.obj", "twin.off.hulls.obj"]


def test_an_exception_in_progress_stops_the_run(dataset):
    def progress(done, total, record):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        tolvex.batch("in", "out", recursive=True, jobs=1, depth=3, progress=progress)
    # The meshes not yet started were dropped; what was written is whole.
    tolvex.batch("in", "reference", recursive=True, depth=3)
    reference = files_below("reference")
    written = files_below("out")
    assert len(written) < len(reference) == 4
    for name, data in written.items():
        assert data == reference[name]


def reference_run(command, *options, folder="many"):
    """The command's outputs and summary for the meshes in folder."""
    done = command_run(command, folder, "-o", "reference", "--json", "reference.json", "-q", *options)
    assert done.returncode in (0, 1), done.stderr
    with open("reference.json") as f:
        summary = json.load(f)
    os.remove("reference.json")
    return files_below("reference"), summary


def test_a_local_process_killed_mid_run_is_replaced(copies, command, monkeypatch):
    expected, _ = reference_run(command, "--depth", "3")
    pools = []

    class CountedPool(batch_module._futures.ProcessPoolExecutor):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            pools.append(self)

    monkeypatch.setattr(batch_module._futures, "ProcessPoolExecutor", CountedPool)
    result = {}
    runner = threading.Thread(target=lambda: result.update(tolvex.batch("many", "out", jobs=2, threads=1, depth=3)))
    runner.start()
    # Once the first mesh is in place the others are under way or waiting.
    deadline = time.monotonic() + 60
    while not os.path.exists("out/m0.hulls.obj") and time.monotonic() < deadline:
        time.sleep(0.005)
    victims = [p for p in multiprocessing.active_children() if p.is_alive()]
    assert victims, "no worker process to kill"
    os.kill(victims[0].pid, signal.SIGKILL)
    runner.join(120)
    assert not runner.is_alive()

    assert len(pools) >= 2, "the meshes of the dead process ran again in a new pool"
    assert result["counts"] == {"meshes": COPIES, "succeeded": COPIES, "failed": 0, "skipped": 0, "unsearchable": 0}
    assert files_below("out") == expected  # and no temporaries


UNGUARDED = """import json, tolvex
print(json.dumps(tolvex.batch("many", "out", jobs=1, retries=0)))
"""


@pytest.mark.parametrize("how", ["script", "stdin"])
def test_a_script_whose_processes_cannot_start_is_told_why(copies, how):
    # Each local process imports the main script afresh: unguarded, it calls batch()
    # again while starting; read from standard input, it cannot be imported at all.
    if how == "script":
        with open("unguarded.py", "w") as f:
            f.write(UNGUARDED)
        done = subprocess.run([sys.executable, "unguarded.py"], capture_output=True, text=True, timeout=120)
    else:
        done = subprocess.run([sys.executable, "-"], input=UNGUARDED, capture_output=True, text=True, timeout=120)
    summary = json.loads(done.stdout.splitlines()[-1])
    assert summary["counts"]["failed"] == COPIES
    for record in summary["meshes"]:
        assert "died (1 attempt); no process started" in record["error"]
        assert 'if __name__ == "__main__":' in record["error"]
    assert not os.path.exists("out") or files_below("out") == {}


def _suspicious(dask_scheduler):
    """Tasks whose worker died while it ran them, as the scheduler counts them."""
    return sum(ts.suspicious for ts in dask_scheduler.tasks.values())


def test_a_dask_cluster_with_a_worker_killed_mid_run(copies, command):
    distributed = pytest.importorskip("distributed")
    with open("many/broken.obj", "w") as f:
        f.write(UNREADABLE)
    expected, expected_summary = reference_run(command, folder=os.path.abspath("many"))

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        result = {}
        runner = threading.Thread(target=lambda: result.update(tolvex.batch("many", "out", client=client)))
        runner.start()
        # Kill a worker that is running a mesh, until the scheduler has seen one die under a mesh.
        deadline = time.monotonic() + 60
        killed = died = 0
        while died == 0 and time.monotonic() < deadline and runner.is_alive():
            busy = [worker for worker, keys in client.processing().items() if keys]
            if busy and killed < 3:
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed += 1
                settle = time.monotonic() + 3
                while died == 0 and time.monotonic() < settle:
                    died = client.run_on_scheduler(_suspicious)
                    time.sleep(0.02)
            else:
                time.sleep(0.02)
        assert died >= 1, "no worker died while it ran a mesh"
        runner.join(120)
        assert not runner.is_alive()

    assert result["counts"] == {"meshes": COPIES + 1, "succeeded": COPIES, "failed": 1, "skipped": 0,
                                "unsearchable": 0}
    # The tasks were given whole paths.
    broken = [r for r in result["meshes"] if r["status"] == "failed"]
    assert [r["input"]["path"] for r in broken] == [os.path.abspath("many/broken.obj")]
    expected_records = without_times(expected_summary)["meshes"]
    for record in expected_records:
        record["output"] = os.path.abspath(os.path.join("out", os.path.basename(record["output"])))
    assert without_times(result)["meshes"] == expected_records
    assert files_below("out") == expected  # complete, and no temporaries
