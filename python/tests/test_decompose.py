"""decompose, load and save on valid input: the command's results, input forms, hulls."""

import array
import doctest
import inspect
import json
import pydoc
import textwrap

import numpy as np
import pytest
import tolvex

from conftest import box, joined, l_shape, run_command, run_python, torus, write_obj

# (name, mesh, keyword arguments, the same as command options)
COMMAND_CASES = [
    ("torus", torus, {}, []),
    ("torus_deep", torus, {"depth": 8, "concavity": 1.0}, ["--depth", 8, "--concavity", 1]),
    ("torus_few_vertices", torus, {"max_vertices": 8, "merge": 20.0}, ["--max-vertices", 8, "--merge", 20]),
    ("l_shape_skin", l_shape, {"skin_width": 0.05}, ["--skin-width", 0.05]),
    ("l_shape_unscaled", l_shape, {"scale": 0.0, "depth": 3}, ["--scale", 0, "--depth", 3]),
    ("torus_one_thread", lambda: torus(2.0, 0.5, 30, 10), {"threads": 1}, ["--threads", 1]),
]


def command_hulls(command, tmp_path, mesh_path, options):
    out = tmp_path / "command.obj"
    summary = tmp_path / "command.json"
    run_command(command, mesh_path, "-q", "-o", out, "--json", summary, *options)
    return out.read_bytes(), json.loads(summary.read_text())


def check_same_as_command(command, tmp_path, mesh_path, hulls, options):
    expected, summary = command_hulls(command, tmp_path, mesh_path, options)
    ours = tmp_path / "package.obj"
    tolvex.save(hulls, ours)
    assert ours.read_bytes() == expected
    # The summary prints nine digits of each volume.
    assert [h.volume for h in hulls] == pytest.approx([h["volume"] for h in summary["hulls"]], rel=1e-8)


@pytest.mark.parametrize("name,make,kwargs,options", COMMAND_CASES, ids=[c[0] for c in COMMAND_CASES])
def test_generated_meshes_give_the_commands_hulls(command, tmp_path, name, make, kwargs, options):
    vertices, faces = make()
    mesh_path = tmp_path / (name + ".obj")
    write_obj(mesh_path, vertices, faces)
    # The float64 arrays themselves, not the file read back: the command reads the same doubles.
    hulls = tolvex.decompose(vertices, faces, **kwargs)
    check_same_as_command(command, tmp_path, mesh_path, hulls, options)


def test_the_sample_mesh_gives_the_commands_hulls(command, sample, tmp_path):
    hulls = tolvex.decompose(tolvex.load(sample))
    assert len(hulls) > 5
    check_same_as_command(command, tmp_path, sample, hulls, [])


def test_load_reads_what_the_command_reads(command, tmp_path):
    vertices, faces = l_shape()
    stl = tmp_path / "l.stl"
    tolvex.save([tolvex.Hull(vertices, faces, 0.0, None, None)], stl)
    mesh = tolvex.load(stl)
    # STL repeats corners; the reader welds them (the two boxes share four), as the command's does.
    assert mesh.vertices.dtype == np.float64 and mesh.vertices.shape == (len(np.unique(vertices, axis=0)), 3)
    assert mesh.faces.dtype == np.uint32 and mesh.faces.shape == (24, 3)
    check_same_as_command(command, tmp_path, stl, tolvex.decompose(mesh, depth=3), ["--depth", 3])


def hull_bytes(hulls):
    return [(h.vertices.tobytes(), h.faces.tobytes(), h.volume) for h in hulls]


class TrimeshLike:
    """What the package relies on of a trimesh.Trimesh: two array attributes."""

    def __init__(self, vertices, faces):
        self._vertices, self._faces = vertices, faces

    @property
    def vertices(self):
        return self._vertices

    @property
    def faces(self):
        return self._faces


def test_a_mesh_object_stands_for_the_two_arrays():
    vertices, faces = torus()
    expected = hull_bytes(tolvex.decompose(vertices, faces))
    assert hull_bytes(tolvex.decompose(TrimeshLike(vertices, faces))) == expected
    assert hull_bytes(tolvex.decompose(tolvex.Mesh(vertices, faces))) == expected


def wide_copy(a):
    """a inside a wider array: the same values with row and column strides of its own."""
    wide = np.zeros((a.shape[0] * 2, 5), dtype=a.dtype)
    wide[::2, 1:4] = a
    return wide[::2, 1:4]


# Forms of the same mesh: (name, vertices -> vertices, faces -> faces)
INPUT_FORMS = [
    ("float32", lambda v: v.astype(np.float32), lambda f: f),
    ("big_endian", lambda v: v.astype(">f8"), lambda f: f.astype(">i4")),
    ("lists", lambda v: v.tolist(), lambda f: f.tolist()),
    ("tuples", lambda v: tuple(map(tuple, v.tolist())), lambda f: tuple(map(tuple, f.tolist()))),
    ("fortran_order", np.asfortranarray, np.asfortranarray),
    ("strided", wide_copy, wide_copy),
    ("small_integers", lambda v: v, lambda f: f.astype(np.uint16)),
    ("unsigned_64", lambda v: v, lambda f: f.astype(np.uint64)),
    ("buffers", lambda v: memoryview(array.array("d", v.ravel())).cast("B").cast("d", v.shape),
     lambda f: memoryview(array.array("q", f.ravel())).cast("B").cast("q", f.shape)),
]


@pytest.mark.parametrize("name,vertices_as,faces_as", INPUT_FORMS, ids=[c[0] for c in INPUT_FORMS])
def test_every_form_of_the_arrays_gives_the_same_hulls(name, vertices_as, faces_as):
    vertices, faces = l_shape()
    vertices = vertices.astype(np.float32).astype(np.float64)  # exact in every float form
    expected = hull_bytes(tolvex.decompose(vertices, faces))
    assert hull_bytes(tolvex.decompose(vertices_as(vertices), faces_as(faces))) == expected


def test_integer_coordinates_are_taken_as_floats():
    vertices, faces = box((0, 0, 0), (2, 3, 4))
    hulls = tolvex.decompose(vertices.astype(np.int32), faces)
    assert len(hulls) == 1
    assert hulls[0].volume == pytest.approx(24.0, rel=1e-5)


def directed_edges(faces):
    return [(int(a), int(b)) for f in faces for a, b in ((f[0], f[1]), (f[1], f[2]), (f[2], f[0]))]


def test_hulls_are_closed_convex_and_described_by_their_attributes():
    vertices, faces = joined(torus(), box((-1, -1, -1), (1, 1, 1)))
    hulls = tolvex.decompose(vertices, faces, max_vertices=16)
    assert len(hulls) > 3
    for h in hulls:
        assert h.vertices.dtype == np.float64 and h.vertices.ndim == 2 and h.vertices.shape[1] == 3
        assert h.faces.dtype == np.uint32 and h.faces.ndim == 2 and h.faces.shape[1] == 3
        assert 4 <= len(h.vertices) <= 16
        assert h.faces.max() < len(h.vertices)
        edges = directed_edges(h.faces)
        assert len(set(edges)) == len(edges)
        assert set(edges) == {(b, a) for a, b in edges}, "not closed"

        p = h.vertices.astype(np.float64)
        a, b, c = p[h.faces[:, 0]], p[h.faces[:, 1]], p[h.faces[:, 2]]
        normals = np.cross(b - a, c - a)
        assert np.sum(normals * a) / 6.0 == pytest.approx(h.volume, rel=1e-3)
        # Convex and outward: every corner is on or under every face's plane.
        heights = (p @ normals.T) - np.sum(normals * a, axis=1)
        assert heights.max() <= 1e-4 * np.abs(normals).max() * np.abs(p).max()

        np.testing.assert_array_equal(h.bounds, [p.min(axis=0), p.max(axis=0)])
        assert h.centroid.shape == (3,)
        assert np.all(h.centroid > h.bounds[0]) and np.all(h.centroid < h.bounds[1])
        assert repr(h).startswith("Hull(%d vertices" % len(h.vertices))


def test_the_centroid_is_the_centre_of_mass():
    # A tetrahedron's centre of mass is the mean of its corners, wherever they are.
    vertices = np.array([[10, 0, 0], [13, 0, 0], [10, 6, 0], [10, 0, 9]], dtype=np.float64)
    faces = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]])
    (hull,) = tolvex.decompose(vertices, faces)
    np.testing.assert_allclose(hull.centroid, vertices.mean(axis=0), rtol=1e-6)
    assert hull.volume == pytest.approx(27.0, rel=1e-5)


def test_save_writes_every_format_and_load_reads_it_back(tmp_path):
    hulls = tolvex.decompose(*torus())
    corners = sum(len(h.vertices) for h in hulls)
    for extension in ("obj", "stl", "ply", "off", "glb"):
        path = tmp_path / ("hulls." + extension)
        tolvex.save(hulls, str(path))
        mesh = tolvex.load(path)
        assert len(mesh.faces) == sum(len(h.faces) for h in hulls), extension
        if extension == "obj":  # read as it is written: no weld
            assert len(mesh.vertices) == corners
            np.testing.assert_array_equal(mesh.vertices, np.concatenate([h.vertices for h in hulls]))


def test_a_mesh_shows_its_counts_not_its_arrays(tmp_path):
    vertices, faces = box((0, 0, 0), (1, 2, 3))
    tolvex.save(tolvex.decompose(vertices, faces, depth=0), tmp_path / "box.obj")
    assert repr(tolvex.load(tmp_path / "box.obj")) == "Mesh(8 vertices, 12 faces)"
    assert repr(tolvex.Mesh(vertices[:5], faces)) == "Mesh(5 vertices, 12 faces)"
    assert repr(tolvex.Mesh(None, faces)) == "Mesh(? vertices, 12 faces)"


def test_arrays_work_without_numpy(tmp_path):
    vertices, faces = l_shape()
    expected = tolvex.decompose(vertices, faces, depth=3)
    saved = tmp_path / "no_numpy.obj"
    code = textwrap.dedent(
        """
        import json, sys
        sys.modules["numpy"] = None  # as if it were not installed
        import tolvex
        def message(call):
            try:
                call()
            except ValueError as error:
                return str(error)
        hulls = tolvex.decompose(%r, %r, depth=3)
        tolvex.save(hulls, %r)
        mesh = tolvex.load(%r)
        print(json.dumps({
            "types": sorted({type(x).__name__ for h in hulls for x in (h.vertices, h.faces, h.bounds)}),
            "shapes": [[list(h.vertices.shape), list(h.faces.shape), list(h.bounds.shape)] for h in hulls],
            "vertices": [h.vertices.tolist() for h in hulls],
            "faces": [h.faces.tolist() for h in hulls],
            "volumes": [h.volume for h in hulls],
            "centroids": [h.centroid.tolist() for h in hulls],
            "loaded": [mesh.vertices.format, list(mesh.vertices.shape), list(mesh.faces.shape)],
            "repr": repr(mesh),
            "errors": [message(lambda: tolvex.decompose(v, f)) for v, f in (
                ([[0, 0, 0], [1, 0]], [[0, 1, 2]]),
                ([[0, 0, 0]] * 3, []),
                ([[0, 0, 0]] * 3, [[0, 1, -1]]),
                ([[0, 0, float("nan")]] * 3, [[0, 1, 2]]),
                ([[0, 0, 0]] * 3, [[0, 1, 2.0]]),
                ([{0.0, 1.0, 2.0}] * 3, [[0, 1, 2]]),
                ([[0, 0, 0]] * 3, [[0, 1, 2 ** 70]]),
            )],
        }))
        """
    ) % (vertices.tolist(), faces.tolist(), str(saved), str(saved))
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["types"] == ["memoryview"]
    assert got["shapes"] == [[list(h.vertices.shape), list(h.faces.shape), [2, 3]] for h in expected]
    assert got["vertices"] == [h.vertices.tolist() for h in expected]
    assert got["faces"] == [h.faces.tolist() for h in expected]
    assert got["volumes"] == [h.volume for h in expected]
    assert got["centroids"] == [h.centroid.tolist() for h in expected]
    assert got["loaded"] == ["d", [sum(len(h.vertices) for h in expected), 3], [sum(len(h.faces) for h in expected), 3]]
    assert got["repr"] == "Mesh(%d vertices, %d faces)" % tuple(x[0] for x in got["loaded"][1:])
    assert got["errors"] == [
        "vertices must have shape (N, 3), but vertices[1] has 2 elements",
        "mesh: holds no triangle",
        "faces[0] holds the negative vertex index -1",
        "vertices[0] has a coordinate that is not finite: nan",
        "faces must hold integers, not 2.0 (in faces[0])",
        "vertices[0] must be a sequence of three numbers, not set",
        "faces[0] holds vertex index 1180591620717411303424, out of range",
    ]


def test_help_documents_every_parameter_and_its_example_holds():
    text = pydoc.render_doc(tolvex.decompose, renderer=pydoc.plaintext)
    for name in inspect.signature(tolvex.decompose).parameters:
        assert "\n        %s: " % name in tolvex.decompose.__doc__, name
    for heading in ("Args:", "Returns:", "Raises:", "Example:"):
        assert heading in text
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder().find(tolvex.decompose, globs={"tolvex": tolvex}):
        runner.run(test)
    assert runner.tries > 0 and runner.failures == 0
    assert tolvex.__version__.count(".") == 2
