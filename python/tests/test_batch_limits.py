"""tolvex.batch with the hull limits and the reading option: the command's batch mode's
files and summary, and bad values refused before anything starts."""

import json
import os
import shutil
import subprocess

import pytest

import tolvex
from conftest import files_below, without_times
from test_bad_input import tetrahedron_buffer, tetrahedron_gltf

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")


@pytest.fixture
def meshes(tmp_path, sample, monkeypatch):
    """Two copies of the sample and a glTF whose buffer lies outside its folder."""
    monkeypatch.chdir(tmp_path)
    os.makedirs("in/sub")
    shutil.copy(sample, "in/a.obj")
    shutil.copy(sample, "in/b.obj")
    with open("in/in.bin", "wb") as f:
        f.write(tetrahedron_buffer())
    with open("in/sub/tet.gltf", "w") as f:
        f.write(tetrahedron_gltf("../in.bin"))
    return tmp_path


CASES = [
    ("cover", {"cover": True, "max_vertices": 12}, ["--cover", "--max-vertices", "12"]),
    ("cap", {"max_hulls": 2}, ["--max-hulls", "2"]),
    ("both", {"cover": True, "max_hulls": 1, "allow_external_buffers": True},
     ["--cover", "--max-hulls", "1", "--allow-external-buffers"]),
    ("precise", {"method": "precise", "max_error": 0.1}, ["--method", "precise", "--max-error", "0.1"]),
    ("precise_unlimited", {"method": "precise", "max_error": 0.2, "max_vertices": 0, "max_hulls": 3},
     ["--method", "precise", "--max-error", "0.2", "--max-vertices", "0", "--max-hulls", "3"]),
]


@pytest.mark.parametrize("name,kwargs,options", CASES, ids=[c[0] for c in CASES])
def test_the_same_files_and_summary_as_the_command(meshes, command, name, kwargs, options):
    done = subprocess.run([command, "in", "-r", "-o", "out", "--json", "command.json", "-q", *options],
                          capture_output=True, text=True)
    external = kwargs.get("allow_external_buffers", False)
    assert done.returncode == (0 if external else 1), done.stderr
    with open("command.json") as f:
        expected = json.load(f)
    expected_files = files_below("out")
    shutil.rmtree("out")

    summary = tolvex.batch("in", "out", recursive=True, jobs=2, **kwargs)
    assert without_times(summary) == without_times(expected)
    assert files_below("out") == expected_files
    parameters = summary["parameters"]
    precise = kwargs.get("method") == "precise"
    assert parameters["method"] == ("precise" if precise else "classic")
    assert parameters.get("maxError") == (pytest.approx(kwargs["max_error"]) if precise else None)
    assert parameters["cover"] == kwargs.get("cover", precise and kwargs.get("max_vertices") != 0)
    assert parameters["maxHulls"] == kwargs.get("max_hulls", 0)
    statuses = {os.path.basename(r["input"]["path"]): r["status"] for r in summary["meshes"]}
    assert statuses == {"a.obj": "succeeded", "b.obj": "succeeded",
                        "tet.gltf": "succeeded" if external else "failed"}
    # The limits reached the meshes: a cap of N leaves at most N hulls in each file.
    for path, data in expected_files.items():
        if "max_hulls" in kwargs:
            assert data.count(b"\no hull_") + data.startswith(b"o hull_") <= kwargs["max_hulls"], path


@pytest.mark.parametrize("arguments, error, message", [
    (dict(cover=1), TypeError, r"^cover takes True or False, not 1$"),
    (dict(max_hulls=-1), ValueError, r"^max_hulls takes a whole number from 0 to 1000000, not -1$"),
    (dict(max_hulls=1.5), TypeError, r"^max_hulls takes a whole number, not 1.5$"),
    (dict(cover=True, max_vertices=3), ValueError, r"^max_vertices takes a whole number from 4 to 4096, not 3$"),
    (dict(allow_external_buffers="yes"), TypeError, r"^allow_external_buffers takes True or False, not 'yes'$"),
    (dict(method="fast"), ValueError, r"^method takes 'classic' or 'precise', not 'fast'$"),
    (dict(max_error=0.1), ValueError, r"^max_error belongs to method='precise'$"),
    (dict(method="classic", max_error=0.1), ValueError, r"^max_error belongs to method='precise'$"),
    (dict(method="precise", max_error=0), ValueError, r"^max_error takes a fraction above 0, up to 1, not 0$"),
    (dict(method="precise", max_error=2.0), ValueError, r"^max_error takes a fraction from 0 to 1, not 2.0$"),
    (dict(method="precise", max_error=float("nan")), ValueError, r"^max_error takes a fraction from 0 to 1, not nan$"),
    (dict(method="precise", max_error="0.1"), TypeError, r"^max_error takes a fraction, not '0.1'$"),
    (dict(method="precise", depth=4), ValueError, r"^depth belongs to method='classic', not 'precise'$"),
    (dict(method="precise", skin_width=0.1), ValueError, r"^skin_width belongs to method='classic', not 'precise'$"),
    (dict(method="precise", max_vertices=3), ValueError,
     r"^max_vertices takes 0 \(no corner limit\) or a whole number from 4 to 4096 with method='precise', not 3$"),
    (dict(method="precise", cover=False), ValueError, r"^method='precise' always covers"),
])
def test_bad_limits_start_nothing(meshes, arguments, error, message):
    with pytest.raises(error, match=message):
        tolvex.batch(["in"], "out", **arguments)
    assert not os.path.exists("out")
