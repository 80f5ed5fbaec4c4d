"""tolvex.preview: the page holds the hulls and figures it was given, exactly, and bad
arguments raise without touching any file."""

import base64
import json
import re

import numpy as np
import pytest
import tolvex
from tolvex import _tolvex

from conftest import box, l_shape, run_command, torus

needs_page = pytest.mark.skipif(not _tolvex.PREVIEW_AVAILABLE, reason="built without the page bundle")


def page_data(path):
    html = path.read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="tolvex-data">(.*?)</script>', html, re.S)
    assert found, "no data block"
    return json.loads(found.group(1))


def decoded(part):
    positions = np.frombuffer(base64.b64decode(part["positions"]), dtype="<f4").reshape(-1, 3)
    indices = np.frombuffer(base64.b64decode(part["indices"]), dtype="<u4").reshape(-1, 3)
    assert len(positions) == part["vertices"] and len(indices) == part["triangles"]
    return positions, indices


@needs_page
def test_page_holds_the_hulls_and_the_mesh(tmp_path):
    vertices, faces = l_shape()
    hulls = tolvex.decompose(vertices, faces, depth=3)
    target = tmp_path / "l shape.html"
    tolvex.preview((vertices, faces), hulls, target, options={"depth": 3, "method": "classic"})
    data = page_data(target)
    assert data["title"] == "l shape"
    assert data["options"] == [["depth", 3], ["method", "classic"]]
    assert data["figures"][0] == ["hulls", len(hulls)]
    assert dict(data["figures"])["volume"] == pytest.approx(sum(h.volume for h in hulls))
    # Positions relative to the centre of the bounds of everything shown, as floats.
    origin = np.array(data["origin"])
    corners = np.concatenate([np.asarray(vertices)] + [h.vertices for h in hulls])
    assert np.array_equal(origin, (corners.min(axis=0) + corners.max(axis=0)) / 2)
    mesh_positions, mesh_indices = decoded(data["mesh"])
    assert np.array_equal(mesh_positions, (np.asarray(vertices) - origin).astype(np.float32))
    assert np.array_equal(mesh_indices, faces)
    assert data["mesh"]["decimated"] is False
    assert len(data["hulls"]) == len(hulls)
    for hull, shown in zip(hulls, data["hulls"]):
        positions, indices = decoded(shown)
        assert positions.tobytes() == (hull.vertices - origin).astype(np.float32).tobytes()
        assert np.array_equal(indices, hull.faces)
        figures = dict(shown["figures"])
        assert figures["corners"] == len(hull.vertices)
        assert figures["volume"] == hull.volume


@needs_page
def test_page_matches_the_command_page(command, sample, tmp_path):
    run_command(command, sample, "-q", "-o", tmp_path / "mug.obj", "--preview", tmp_path / "command.html")
    ours = tmp_path / "package.html"
    mesh = tolvex.load(sample)
    tolvex.preview(mesh, tolvex.decompose(mesh), ours)
    theirs, mine = page_data(tmp_path / "command.html"), page_data(ours)
    assert [h["positions"] for h in mine["hulls"]] == [h["positions"] for h in theirs["hulls"]]
    assert [h["indices"] for h in mine["hulls"]] == [h["indices"] for h in theirs["hulls"]]
    assert mine["mesh"]["positions"] == theirs["mesh"]["positions"]


class WithError:
    """A hull of another method: an error beside the volume."""

    def __init__(self, vertices, faces, error):
        self.vertices, self.faces, self.volume, self.error = vertices, faces, 1.0, error


@needs_page
def test_hull_errors_figures_and_decimation(tmp_path):
    v, f = box((0, 0, 0), (1, 1, 1))
    hulls = [WithError(v, f, 0.25), WithError(v + 2, f, np.float32(0.5))]
    target = tmp_path / "p.html"
    tolvex.preview(None, hulls, target, title="<b>t</b>", figures=[("coverage", 0.999), ("ratio", float("nan"))])
    data = page_data(target)
    assert data["mesh"] is None
    assert data["title"] == "<b>t</b>"
    assert data["figures"] == [["coverage", 0.999], ["ratio", None]]
    assert [dict(h["figures"])["error"] for h in data["hulls"]] == [0.25, 0.5]

    tv, tf = torus(3.0, 1.0, 80, 40)  # 6400 triangles
    tolvex.preview((tv, tf), hulls, target, max_triangles=500)
    mesh = page_data(target)["mesh"]
    assert mesh["decimated"] is True and 0 < mesh["triangles"] <= 500 and mesh["sourceTriangles"] == len(tf)


@pytest.mark.parametrize(
    "name, arguments, error, message",
    [
        ("not html", {"path": "p.txt"}, ValueError, "writes an .html file"),
        ("no extension", {"path": "page"}, ValueError, "writes an .html file"),
        ("no folder", {"path": "nowhere/p.html"}, FileNotFoundError, "nowhere"),
        ("budget low", {"max_triangles": 99}, ValueError, "max_triangles"),
        ("budget bool", {"max_triangles": True}, TypeError, "max_triangles"),
        ("figure list", {"figures": {"a": [1, 2]}}, ValueError, "'a'"),
        ("option object", {"options": [("depth", object())]}, ValueError, "depth"),
        ("one hull", {"hulls": "single"}, TypeError, "list of hulls"),
        ("hull NaN", {"hulls": "nan"}, ValueError, "not finite"),
        ("hull index", {"hulls": "index"}, ValueError, "out of range"),
        ("mesh shape", {"mesh": (np.zeros((4, 2)), np.zeros((1, 3), dtype=int))}, ValueError, "shape"),
    ],
)
@needs_page
def test_bad_arguments_touch_no_file(tmp_path, monkeypatch, name, arguments, error, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "p.html").write_text("an old page")
    v, f = box((0, 0, 0), (1, 1, 1))
    hulls = tolvex.decompose(v, f)
    spoilt = {
        "single": hulls[0],
        "nan": [WithError(np.where(np.arange(24).reshape(8, 3) == 4, np.nan, v), f, 0.0)],
        "index": [WithError(v, np.where(f == 7, 8, f), 0.0)],
    }
    call = {"mesh": (v, f), "hulls": hulls, "path": "p.html"}
    call.update(arguments)
    if isinstance(call["hulls"], str):
        call["hulls"] = spoilt[call["hulls"]]
    mesh, hull_list, path = call.pop("mesh"), call.pop("hulls"), call.pop("path")
    with pytest.raises(error, match=re.escape(message)):
        tolvex.preview(mesh, hull_list, path, **call)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.html"]
    assert (tmp_path / "p.html").read_text() == "an old page"


@pytest.mark.skipif(_tolvex.PREVIEW_AVAILABLE, reason="this build has the page bundle")
def test_build_without_the_page_says_so(tmp_path):
    v, f = box((0, 0, 0), (1, 1, 1))
    with pytest.raises(RuntimeError, match="tolvex.preview is unavailable"):
        tolvex.preview((v, f), tolvex.decompose(v, f), tmp_path / "p.html")
    assert list(tmp_path.iterdir()) == []
