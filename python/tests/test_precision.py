"""Far from the origin the package keeps the input's precision: float64 hulls that are
the library's hulls at its working scale, mapped back without rounding."""

import math
import warnings

import numpy as np
import pytest
import tolvex

from conftest import write_obj

OFFSETS = {
    "survey": (581000.0, 4785000.0, 940.0),
    "ten_million": (1e7, -1e7, 1e7),
}


def torus(offset=(0.0, 0.0, 0.0)):
    """A torus with a diagonal of about 1860, its corners on a grid of 2**-13: floats
    at the origin, and moved by any of the offsets exactly, so that moved it is the
    same mesh."""
    vertices = []
    for i in range(24):
        u = 2.0 * math.pi * i / 24
        for j in range(12):
            w = 2.0 * math.pi * j / 12
            r = 500.0 + 150.0 * math.cos(w)
            vertices.append([r * math.cos(u), r * math.sin(u), 150.0 * math.sin(w)])
    vertices = np.ldexp(np.round(np.ldexp(np.array(vertices), 13)), -13) + np.array(offset)
    faces = []
    for i in range(24):
        for j in range(12):
            a, b = i * 12 + j, ((i + 1) % 24) * 12 + j
            c, d = ((i + 1) % 24) * 12 + (j + 1) % 12, i * 12 + (j + 1) % 12
            faces += [[a, b, c], [a, c, d]]
    return vertices, np.array(faces)


def diagonal(points):
    return float(np.linalg.norm(points.max(axis=0) - points.min(axis=0)))


def convexity_defect(vertices, faces, over):
    """The largest distance of a corner outside one of the hull's face planes, over
    `over`; about the first corner, so that the offset costs no digits."""
    p = np.asarray(vertices, dtype=np.float64) - vertices[0]
    a, b, c = p[faces[:, 0]], p[faces[:, 1]], p[faces[:, 2]]
    normals = np.cross(b - a, c - a)
    lengths = np.linalg.norm(normals, axis=1)
    keep = lengths >= 1e-9 * over * over  # a sliver has no reliable plane
    heights = (p @ normals[keep].T - np.sum(normals[keep] * a[keep], axis=1)) / lengths[keep]
    return max(float(heights.max()), 0.0) / over


def volume(vertices, faces):
    p = np.asarray(vertices, dtype=np.float64) - vertices[0]
    a, b, c = p[faces[:, 0]], p[faces[:, 1]], p[faces[:, 2]]
    return float(np.sum(a * np.cross(b, c))) / 6.0


def working_scale(vertices):
    """The documented rule: about the box centre, to a diagonal of 100."""
    low, high = vertices.min(axis=0), vertices.max(axis=0)
    centre = 0.5 * (low + high)
    d = high - low
    factor = 100.0 / math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
    return centre, factor


@pytest.mark.parametrize("name", sorted(OFFSETS))
def test_hulls_far_out_are_the_librarys_hulls_in_double(name):
    vertices, faces = torus(OFFSETS[name])
    over = diagonal(vertices)
    centre, factor = working_scale(vertices)
    # The library's hulls as it built them: the same floats, handed over as they are.
    library = tolvex.decompose((vertices - centre) * factor, faces, scale=0)
    hulls = tolvex.decompose(vertices, faces)
    assert len(library) >= 4 and len(hulls) == len(library)
    for k, (h, lib) in enumerate(zip(hulls, library)):
        assert h.vertices.dtype == np.float64 and h.vertices.shape == lib.vertices.shape, k
        np.testing.assert_array_equal(h.faces, lib.faces)
        mapped = lib.vertices / factor + centre
        assert np.abs(h.vertices - mapped).max() <= 1e-9 * over, k
        assert convexity_defect(h.vertices, h.faces, over) == pytest.approx(
            convexity_defect(lib.vertices, lib.faces, 100.0), abs=1e-9), k
        assert h.volume == pytest.approx(volume(h.vertices, h.faces), rel=1e-9), k
        np.testing.assert_array_equal(h.bounds, [h.vertices.min(axis=0), h.vertices.max(axis=0)])


def test_the_offset_mesh_gives_the_hulls_of_the_mesh_at_the_origin():
    vertices, faces = torus()
    reference = tolvex.decompose(vertices, faces)
    over = diagonal(vertices)
    for name, offset in sorted(OFFSETS.items()):
        moved = tolvex.decompose(*torus(offset))
        assert len(moved) == len(reference), name
        for h, r in zip(moved, reference):
            np.testing.assert_array_equal(h.faces, r.faces)
            assert np.abs((h.vertices - np.array(offset)) - r.vertices).max() <= 1e-9 * over, name


def test_load_reads_every_digit_of_an_obj(tmp_path):
    vertices, faces = torus(OFFSETS["survey"])
    vertices = vertices + 1e-7  # digits that no float near 4.8 million holds
    path = tmp_path / "far.obj"
    write_obj(path, vertices, faces)
    mesh = tolvex.load(path)
    assert mesh.vertices.dtype == np.float64
    np.testing.assert_array_equal(mesh.vertices, vertices)


def test_load_reads_the_doubles_of_every_vertex_form(tmp_path):
    # The reader's forms: signs, tabs, exponents, a weight, comments, CRLF, a byte order
    # mark, faces with slashes and negative indices, and a number too small for a double.
    text = (
        "\ufeffv +581000.125\t4785000.0000001 940.5e0 1.0 # weight\r\n"
        "vn 0 0 1\n"
        "v -5.81000000000001e5 4785000.25 -1e-400\n"
        "  v 581000.3 4785000.4 940.7#\n"
        "f 1//1 2/5/1 -1\n"
    )
    path = tmp_path / "forms.obj"
    path.write_text(text, encoding="utf-8", newline="")
    mesh = tolvex.load(path)
    np.testing.assert_array_equal(mesh.vertices, [
        [581000.125, 4785000.0000001, 940.5],
        [-5.81000000000001e5, 4785000.25, -0.0],
        [581000.3, 4785000.4, 940.7],
    ])
    assert math.copysign(1.0, mesh.vertices[1, 2]) == -1.0
    np.testing.assert_array_equal(mesh.faces, [[0, 1, 2]])


@pytest.mark.parametrize("offset,warned", [((0.0, 0.0, 0.0), False), (OFFSETS["survey"], True)])
def test_saving_far_hulls_as_stl_warns(tmp_path, offset, warned):
    hulls = tolvex.decompose(*torus(offset))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tolvex.save(hulls, tmp_path / "hulls.stl")
        tolvex.save(hulls, tmp_path / "hulls.ply")  # keeps doubles: nothing to say
    said = [str(w.message) for w in caught if issubclass(w.category, UserWarning)]
    assert len(said) == (1 if warned else 0), said
    if warned:
        assert "hulls.stl holds 32-bit floats" in said[0] and ".ply" in said[0]


def test_saved_obj_reads_back_as_the_same_doubles(tmp_path):
    hulls = tolvex.decompose(*torus(OFFSETS["ten_million"]))
    path = tmp_path / "hulls.obj"
    tolvex.save(hulls, path)
    np.testing.assert_array_equal(tolvex.load(path).vertices, np.concatenate([h.vertices for h in hulls]))


@pytest.mark.parametrize("suffix", [".ply", ".off"])
def test_saved_ply_and_off_read_back_as_the_same_doubles(tmp_path, suffix):
    # Their readers are the command's own, in double, as the OBJ reader is.
    hulls = tolvex.decompose(*torus(OFFSETS["survey"]))
    path = tmp_path / ("hulls" + suffix)
    tolvex.save(hulls, path)
    written = np.concatenate([h.vertices for h in hulls])
    assert np.any(written.astype(np.float32).astype(np.float64) != written), "floats must not hold them"
    read = tolvex.load(path)
    # Hulls that share a corner share it once in the file read back.
    _, first = np.unique(written, axis=0, return_index=True)
    np.testing.assert_array_equal(read.vertices, written[np.sort(first)])
