"""cover and max_hulls: the command's results, the limits they promise, bad values."""

import json

import numpy as np
import pytest
import tolvex

from conftest import run_command, torus, write_obj


def height_outside(hull, points):
    """Largest height of any point above any face plane of hull, in float64."""
    v = np.asarray(hull.vertices, dtype=np.float64)
    f = np.asarray(hull.faces, dtype=np.int64)
    a, b, c = v[f[:, 0]], v[f[:, 1]], v[f[:, 2]]
    n = np.cross(b - a, c - a)
    length = np.linalg.norm(n, axis=1)
    keep = length > 0
    heights = np.einsum("fk,fpk->fp", n[keep], np.asarray(points, dtype=np.float64)[None, :, :] - a[keep][:, None, :])
    return float((heights / length[keep][:, None]).max())


CASES = [
    ("cover", {"cover": True, "max_vertices": 10}, ["--cover", "--max-vertices", 10]),
    ("cap", {"max_hulls": 3}, ["--max-hulls", 3]),
    ("both", {"cover": True, "max_hulls": 2, "max_vertices": 16}, ["--cover", "--max-hulls", 2, "--max-vertices", 16]),
]


@pytest.mark.parametrize("name,kwargs,options", CASES, ids=[c[0] for c in CASES])
def test_the_limits_give_the_commands_hulls(command, tmp_path, name, kwargs, options):
    vertices, faces = torus()
    mesh_path = tmp_path / "torus.obj"
    write_obj(mesh_path, vertices, faces)
    out, summary_path = tmp_path / "command.obj", tmp_path / "command.json"
    run_command(command, mesh_path, "-q", "-o", out, "--json", summary_path, *options)
    summary = json.loads(summary_path.read_text())
    hulls = tolvex.decompose(vertices, faces, **kwargs)
    ours = tmp_path / "package.obj"
    tolvex.save(hulls, ours)
    assert ours.read_bytes() == out.read_bytes()
    limits = summary["limits"]
    assert limits["cover"] == kwargs.get("cover", False)
    assert limits["maxHulls"] == kwargs.get("max_hulls", 0)
    assert all(h["vertices"] <= limits["maxVertices"] for h in summary["hulls"])


def test_covering_hulls_hold_the_full_hulls_they_replace():
    vertices, faces = torus()
    full = tolvex.decompose(vertices, faces, max_vertices=4096)
    covered = tolvex.decompose(vertices, faces, max_vertices=8, cover=True)
    assert len(covered) == len(full) > 3
    for whole, hull in zip(full, covered):
        assert len(hull.vertices) <= 8
        assert height_outside(hull, whole.vertices) <= 0.0
    # Without cover the limit cuts corners off.
    limited = tolvex.decompose(vertices, faces, max_vertices=8)
    assert max(height_outside(h, w.vertices) for h, w in zip(limited, full)) > 0.01


def test_a_cap_of_one_holds_the_whole_mesh():
    vertices, faces = torus()
    (hull,) = tolvex.decompose(vertices, faces, max_hulls=1, cover=True)
    assert height_outside(hull, vertices) <= 1e-6 * 8.0  # the ring's diagonal is about 8
    assert len(tolvex.decompose(vertices, faces, max_hulls=1000)) == len(tolvex.decompose(vertices, faces))


def test_capping_is_reported_between_merging_and_building():
    vertices, faces = torus()
    stages = []
    tolvex.decompose(vertices, faces, max_hulls=2, progress=lambda stage, fraction: stages.append(stage))
    order = [s for i, s in enumerate(stages) if i == 0 or stages[i - 1] != s]
    assert order == ["splitting", "merging", "capping", "building hulls"]


PRECISE = [
    ("default", {}, []),
    ("corners", {"max_vertices": 10}, ["--max-vertices", 10]),
    ("cap", {"max_hulls": 2, "cover": True}, ["--max-hulls", 2, "--cover"]),
    ("cap without a corner limit", {"max_hulls": 1, "max_vertices": 0}, ["--max-hulls", 1, "--max-vertices", 0]),
]


@pytest.mark.parametrize("name,kwargs,options", PRECISE, ids=[c[0] for c in PRECISE])
def test_the_precise_limits_give_the_commands_hulls_and_hold_the_mesh(command, tmp_path, name, kwargs, options):
    vertices, faces = torus()
    mesh_path = tmp_path / "torus.obj"
    write_obj(mesh_path, vertices, faces)
    out, summary_path = tmp_path / "command.obj", tmp_path / "command.json"
    run_command(command, mesh_path, "-q", "-o", out, "--json", summary_path, "--method", "precise", *options)
    summary = json.loads(summary_path.read_text())
    hulls = tolvex.decompose(vertices, faces, method="precise", **kwargs)
    ours = tmp_path / "package.obj"
    tolvex.save(hulls, ours)
    assert ours.read_bytes() == out.read_bytes()
    corners = kwargs.get("max_vertices", 64)
    limits = summary["limits"]
    assert (limits["maxVertices"], limits["cover"], limits["maxHulls"]) == (corners, corners > 0, kwargs.get("max_hulls", 0))
    if "max_hulls" in kwargs:
        assert len(hulls) == kwargs["max_hulls"]
    if corners:
        assert all(len(h.vertices) <= corners for h in hulls)
    # Every vertex of the mesh inside some hull, in float64; the library holds the
    # vertices as it gets them, scaled and rounded to floats (the ring's diagonal is
    # about 8).
    points = np.asarray(vertices, dtype=np.float64)
    worst = max(min(height_outside(h, p[None, :]) for h in hulls) for p in points)
    assert worst <= 1e-6 * 8.0


def test_precise_stages_with_a_cap():
    vertices, faces = torus()
    stages = []
    tolvex.decompose(vertices, faces, method="precise", max_hulls=1,
                     progress=lambda stage, fraction: stages.append(stage))
    order = [s for i, s in enumerate(stages) if i == 0 or stages[i - 1] != s]
    assert order == ["splitting", "merging", "capping", "building hulls"]


BAD = [
    ({"max_hulls": -1}, ValueError, r"^max_hulls takes a whole number from 0 to 1000000, not -1$"),
    ({"max_hulls": 1000001}, ValueError, r"^max_hulls takes a whole number from 0 to 1000000, not 1000001$"),
    ({"max_hulls": 2.0}, TypeError, r"^max_hulls takes a whole number, not 2.0$"),
    ({"cover": 1}, TypeError, r"^cover takes True or False, not 1$"),
    ({"cover": True, "max_vertices": 3}, ValueError, r"^max_vertices takes a whole number from 4 to 4096, not 3$"),
    ({"method": "precise", "max_vertices": 3}, ValueError,
     r"^max_vertices takes 0 \(no corner limit\) or a whole number from 4 to 4096 with method='precise', not 3$"),
    ({"method": "precise", "max_vertices": -1}, ValueError, r"^max_vertices takes a whole number from 0 to 4096, not -1$"),
    ({"method": "precise", "max_hulls": -2}, ValueError, r"^max_hulls takes a whole number from 0 to 1000000, not -2$"),
    ({"method": "precise", "cover": False}, ValueError, r"^method='precise' always covers; max_vertices=0 lifts"),
    ({"method": "precise", "cover": True, "max_vertices": 0}, ValueError,
     r"^cover needs a corner limit, and max_vertices=0 sets none$"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD, ids=[repr(c[0]) for c in BAD])
def test_bad_limits_are_refused_before_any_work(kwargs, error, message):
    calls = []
    vertices, faces = torus()
    with pytest.raises(error, match=message):
        tolvex.decompose(vertices, faces, progress=lambda stage, fraction: calls.append(stage), **kwargs)
    assert calls == []
