"""Bad input raises ValueError, TypeError or OSError with a clear message; nothing crashes."""

import json
import os
import re
import subprocess

import numpy as np
import pytest
import tolvex

from conftest import box, l_shape, run_python

CUBE_V, CUBE_F = box((0, 0, 0), (1, 1, 1))


def with_vertex(row, value):
    v = CUBE_V.copy()
    v[row] = value
    return v


def with_face(row, value):
    f = CUBE_F.copy()
    f[row] = value
    return f


# (name, vertices, faces, the message it must raise, as a regular expression)
BAD_MESHES = [
    ("two_columns", CUBE_V[:, :2], CUBE_F, r"^vertices must have shape \(N, 3\), not \(8, 2\)$"),
    ("flat_vertices", CUBE_V.ravel(), CUBE_F, r"^vertices must have shape \(N, 3\), not \(24,\)$"),
    ("four_corner_faces", CUBE_V, np.zeros((2, 4), dtype=int), r"^faces must have shape \(N, 3\), not \(2, 4\)$"),
    ("three_dimensions", CUBE_V[None], CUBE_F, r"^vertices must have shape \(N, 3\), not \(1, 8, 3\)$"),
    ("ragged", [[0, 0, 0], [1, 0]], CUBE_F, r"^vertices must be an \(N, 3\) array of floats"),
    ("nan", with_vertex(1, [0, np.nan, 0]), CUBE_F, r"^vertices\[1\] has a coordinate that is not finite: nan$"),
    ("infinity", with_vertex(7, [np.inf, 0, 0]), CUBE_F, r"^vertices\[7\] has a coordinate that is not finite: inf$"),
    ("beyond_float", with_vertex(2, [1e39, 0, 0]), CUBE_F,
     r"^vertices\[2\] has a coordinate beyond the 32-bit float range: 1e\+39$"),
    ("index_too_large", CUBE_V, with_face(3, [0, 1, 8]), r"^faces\[3\] holds vertex index 8, out of range \(the mesh has 8 vertices\)$"),
    ("negative_index", CUBE_V, with_face(0, [0, -1, 2]), r"^faces\[0\] holds the negative vertex index -1$"),
    ("index_beyond_32_bits", CUBE_V, with_face(0, [0, 1, 2**32]), r"^faces\[0\] holds vertex index 4294967296, out of range"),
    ("float_faces", CUBE_V, CUBE_F.astype(float), r"^faces must hold integers, not floats$"),
    ("bool_faces", CUBE_V, CUBE_F.astype(bool), r"^faces must hold integers, not bool$"),
    ("text_vertices", CUBE_V.astype(str), CUBE_F, r"^vertices must hold floats, not <U"),
    ("object_vertices", np.array([[0, 0, None]] * 8, dtype=object), CUBE_F, r"^vertices must hold floats, not object$"),
    ("complex_vertices", CUBE_V.astype(complex), CUBE_F, r"^vertices must hold floats, not complex128$"),
    ("no_triangle", CUBE_V, np.zeros((0, 3), dtype=int), r"^mesh: holds no triangle$"),
    ("no_vertex", np.zeros((0, 3)), CUBE_F, r"^faces\[0\] holds vertex index 0, out of range \(the mesh has 0 vertices\)$"),
    ("collinear", np.array([[0, 0, 0], [1, 1, 1], [2, 2, 2]]), np.array([[0, 1, 2]]),
     r"^mesh: no convex hull could be built from this mesh$"),
    ("too_many_vertices", np.zeros((1000001, 3)), CUBE_F,
     r"^mesh: 1000001 vertices and 12 triangles; tolvex takes at most 1000000 and 2000000 \(simplify the mesh first\)$"),
    ("too_many_triangles", CUBE_V, np.zeros((2000001, 3), dtype=np.uint8),
     r"^mesh: 8 vertices and 2000001 triangles; tolvex takes at most 1000000 and 2000000"),
]


@pytest.mark.parametrize("name,vertices,faces,message", BAD_MESHES, ids=[c[0] for c in BAD_MESHES])
def test_bad_meshes_raise_value_error(name, vertices, faces, message):
    with pytest.raises(ValueError, match=message):
        tolvex.decompose(vertices, faces)


def test_huge_coordinates_unscaled_give_no_hull_and_no_crash():
    vertices, faces = box((0, 0, 0), (1e30, 1e30, 1e30))
    with pytest.raises(ValueError, match="no convex hull could be built"):
        tolvex.decompose(vertices, faces, scale=0.0)
    # Scaled to the working diagonal, the same box is a hull again.
    (hull,) = tolvex.decompose(vertices, faces)
    assert hull.volume == pytest.approx(1e90, rel=1e-4)


# (keyword arguments, exception, message)
BAD_PARAMETERS = [
    ({"depth": -1}, ValueError, r"^depth takes a whole number from 0 to 16, not -1$"),
    ({"depth": 17}, ValueError, r"^depth takes a whole number from 0 to 16, not 17$"),
    ({"depth": 2.5}, TypeError, r"^depth takes a whole number, not 2.5$"),
    ({"depth": True}, TypeError, r"^depth takes a whole number, not True$"),
    ({"concavity": 100.5}, ValueError, r"^concavity takes a percentage from 0 to 100, not 100.5$"),
    ({"concavity": float("nan")}, ValueError, r"^concavity takes a percentage from 0 to 100, not nan$"),
    ({"concavity": "5"}, TypeError, r"^concavity takes a percentage, not '5'$"),
    ({"merge": -1}, ValueError, r"^merge takes a percentage from 0 to 100, not -1.0$"),
    ({"max_vertices": 3}, ValueError, r"^max_vertices takes a whole number from 4 to 4096, not 3$"),
    ({"max_vertices": 4097}, ValueError, r"^max_vertices takes a whole number from 4 to 4096, not 4097$"),
    ({"skin_width": -0.1}, ValueError, r"^skin_width takes a length of 0 or more, not -0.1$"),
    ({"skin_width": float("inf")}, ValueError, r"^skin_width takes a length of 0 or more, not inf$"),
    # What a 32-bit float cannot hold, as the command refuses it.
    ({"skin_width": 1e39}, ValueError, r"^skin_width takes a length of 0 or more, not 1e\+39$"),
    ({"concavity": 1e-50}, ValueError, r"^concavity takes a percentage from 0 to 100, not 1e-50$"),
    ({"scale": 2e6}, ValueError, r"^scale takes a diagonal from 0 to 1e\+06, not 2000000.0$"),
    # Below a diagonal of 0.01 the library's own lengths swamp the mesh.
    ({"scale": 1e-6}, ValueError, r"^scale takes 0 or a diagonal from 0.01 to 1e\+06, not 1e-06$"),
    ({"scale": 1e-320}, ValueError, r"^scale takes 0 or a diagonal from 0.01 to 1e\+06"),
    ({"skin_width": 1e30}, ValueError, r"^skin_width 1e\+30 is more than 100000 times the size of the mesh"),
    ({"threads": 257}, ValueError, r"^threads takes a whole number from 0 to 256, not 257$"),
    ({"threads": None}, TypeError, r"^threads takes a whole number, not None$"),
    ({"progress": 5}, TypeError, r"^progress must be callable or None, not int$"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_PARAMETERS, ids=[repr(c[0]) for c in BAD_PARAMETERS])
def test_bad_parameters_are_refused_before_any_work(kwargs, error, message):
    calls = []
    kwargs.setdefault("progress", lambda stage, fraction: calls.append(stage))
    with pytest.raises(error, match=message):
        tolvex.decompose(CUBE_V, CUBE_F, **kwargs)
    assert calls == []


def test_a_skin_width_past_the_float_range_is_refused():
    vertices, faces = box((-3.3e38, -3.3e38, -3.3e38), (3.3e38, 3.3e38, 3.3e38))
    with pytest.raises(ValueError, match=r"^skin_width 1e\+38 would push the hulls of the mesh past the largest float"):
        tolvex.decompose(vertices, faces, skin_width=1e38)


def triangle_soup(count, seed=7):
    """count triangles with corners anywhere in the unit cube."""
    rng = np.random.default_rng(seed)
    return rng.random((count // 2, 3)), rng.integers(0, count // 2, (count, 3))


def test_a_triangle_soup_beyond_the_work_limit_is_refused_before_any_work():
    vertices, faces = triangle_soup(20000)
    calls = []
    with pytest.raises(ValueError, match=r"^mesh: its triangles are long against the pieces that depth 16 cuts it"):
        tolvex.decompose(vertices, faces, depth=16, progress=lambda stage, fraction: calls.append(stage))
    assert calls == []


def test_numpy_integers_and_floats_are_parameters_too():
    hulls = tolvex.decompose(CUBE_V, CUBE_F, depth=np.int64(2), concavity=np.float32(5), threads=np.uint8(1))
    assert len(hulls) == 1


def test_one_object_without_faces_is_a_type_error():
    with pytest.raises(TypeError, match=r"one object with \.vertices and \.faces"):
        tolvex.decompose(CUBE_V)


def command_error(command, path):
    """The command's one-line message for path, without its 'tolvex: ' prefix."""
    done = subprocess.run([command, "-q", str(path), "-o", os.devnull + ".obj"], capture_output=True, text=True)
    assert done.returncode == 1
    line = done.stderr.strip()
    assert line.startswith("tolvex: ")
    return line[len("tolvex: "):]


# (name, file contents or None for none at all, the error load raises)
BAD_FILES = [
    ("missing.obj", None, FileNotFoundError),
    ("malformed.obj", "v 0 0 0\nv 1 x 0\n", ValueError),
    ("not_finite.obj", "v 0 0 0\nv 1 0 nan\nv 0 1 0\nf 1 2 3\n", ValueError),
    ("out_of_range.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ValueError),
    ("empty.obj", "", ValueError),
    ("binary.obj", "v 0 0 0\x00\n", ValueError),
    ("unknown.xyz1", "solid\n", ValueError),
    ("broken.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0", ValueError),
]


@pytest.mark.parametrize("name,contents,error", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_load_raises_the_commands_message(command, tmp_path, name, contents, error):
    path = tmp_path / name
    if contents is not None:
        path.write_bytes(contents.encode("latin-1"))
    with pytest.raises(error) as raised:
        tolvex.load(path)
    expected = command_error(command, path)
    if isinstance(raised.value, OSError):
        assert raised.value.strerror == expected
    else:
        assert str(raised.value) == expected


def test_load_of_a_folder_is_an_is_a_directory_error(tmp_path):
    folder = tmp_path / "folder.obj"
    folder.mkdir()
    with pytest.raises(IsADirectoryError, match="folder.obj: cannot read"):
        tolvex.load(folder)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_load_of_an_unreadable_file_is_a_permission_error(tmp_path):
    path = tmp_path / "locked.obj"
    path.write_text("v 0 0 0\n")
    path.chmod(0)
    with pytest.raises(PermissionError):
        tolvex.load(path)


@pytest.fixture
def hulls():
    return tolvex.decompose(*l_shape())


@pytest.fixture
def existing(tmp_path):
    """A file that a failed save must leave as it was."""
    path = tmp_path / "kept.obj"
    path.write_text("precious\n")
    return path


def test_save_to_an_unknown_format_is_refused(hulls, tmp_path):
    with pytest.raises(ValueError, match=r"^cannot write '\.txt' files \(.*out\.txt\); use \.obj, "):
        tolvex.save(hulls, tmp_path / "out.txt")
    with pytest.raises(ValueError, match=r"^the output .*noextension has no extension"):
        tolvex.save(hulls, tmp_path / "noextension")
    assert list(tmp_path.iterdir()) == []


# (name, change to the first hull, message)
BAD_HULLS = [
    ("nan", lambda h: (np.full_like(h.vertices, np.nan), h.faces), r"^hulls\[0\]\.vertices\[0\] has a coordinate that is not finite"),
    ("index", lambda h: (h.vertices, h.faces + 1000), r"^hulls\[0\]\.faces\[0\] holds vertex index"),
    ("shape", lambda h: (h.vertices[:, :2], h.faces), r"^hulls\[0\]\.vertices must have shape \(N, 3\)"),
]


@pytest.mark.parametrize("name,change,message", BAD_HULLS, ids=[c[0] for c in BAD_HULLS])
def test_save_of_a_bad_hull_leaves_the_target_as_it_was(hulls, existing, name, change, message):
    vertices, faces = change(hulls[0])
    broken = [tolvex.Mesh(vertices, faces)] + hulls[1:]
    with pytest.raises(ValueError, match=message):
        tolvex.save(broken, existing)
    assert existing.read_text() == "precious\n"
    assert sorted(p.name for p in existing.parent.iterdir()) == ["kept.obj"]


def test_save_where_it_cannot_write_is_an_os_error(hulls, tmp_path):
    with pytest.raises(FileNotFoundError, match=re.escape(str(tmp_path / "none"))):
        tolvex.save(hulls, tmp_path / "none" / "out.obj")
    (tmp_path / "folder.obj").mkdir()
    with pytest.raises(IsADirectoryError, match="folder.obj"):
        tolvex.save(hulls, tmp_path / "folder.obj")


def test_save_takes_the_longest_file_names(hulls, tmp_path):
    path = tmp_path / ("h" * 251 + ".obj")
    tolvex.save(hulls, path)
    assert len(tolvex.load(path).faces) == sum(len(h.faces) for h in hulls)
    assert sorted(p.name for p in tmp_path.iterdir()) == [path.name]


def test_paths_are_taken_as_the_file_system_has_them(hulls, tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/caf\xe9.obj"  # not UTF-8
    tolvex.save(hulls, name)
    assert len(tolvex.load(name).faces) == sum(len(h.faces) for h in hulls)
    with pytest.raises(FileNotFoundError, match="missing\udce9.obj: cannot open"):
        tolvex.load(os.fsencode(str(tmp_path)) + b"/missing\xe9.obj")
    for call in (lambda: tolvex.load(str(tmp_path / "a\0.obj")), lambda: tolvex.save(hulls, b"a\0.obj")):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()


def test_a_fifo_is_read_once(command, tmp_path):
    # After a failed read the file is not opened again: a FIFO has nothing more to give.
    fifo = tmp_path / "pipe.obj"
    os.mkfifo(fifo)
    code = (
        "import threading, tolvex\n"
        "def feed():\n"
        "    with open(%r, 'w') as f:\n"
        "        f.write('v 0 0 0\\nv 1 x 0\\n')\n"
        "threading.Thread(target=feed).start()\n"
        "try:\n"
        "    tolvex.load(%r)\n"
        "except ValueError as error:\n"
        "    print(error)\n" % (str(fifo), str(fifo))
    )
    done = run_python(code, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "%s:2: malformed number 'x'\n" % fifo


def test_save_takes_a_list_of_hulls(hulls, tmp_path):
    with pytest.raises(TypeError, match="wrap a single hull in a list"):
        tolvex.save(hulls[0], tmp_path / "one.obj")
    with pytest.raises(TypeError, match=r"hulls\[1\] has no \.vertices and \.faces"):
        tolvex.save([hulls[0], 42], tmp_path / "two.obj")


TETRAHEDRON_PLY = (
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n%s\n"
)


def tetrahedron_buffer():
    corners = np.array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], dtype="<f4").tobytes()
    return corners + np.array([0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3], dtype="<u2").tobytes()


def tetrahedron_gltf(uri, depth=1):
    nodes = [{"children": [i + 1]} for i in range(depth - 1)] + [{"mesh": 0}]
    return json.dumps({
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": nodes,
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 1]},
            {"bufferView": 1, "componentType": 5123, "count": 12, "type": "SCALAR"},
        ],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 24}],
        "buffers": [{"byteLength": 72, "uri": uri}],
    })


def test_a_reader_that_crashes_raises_and_the_interpreter_lives_on(tmp_path):
    # Reading runs in a child process: assimp overflows its stack on the deep node chain.
    (tmp_path / "zero.ply").write_text(TETRAHEDRON_PLY % "0")
    (tmp_path / "deep.gltf").write_text(tetrahedron_gltf("in.bin", depth=20000))
    (tmp_path / "in.bin").write_bytes(tetrahedron_buffer())
    code = (
        "import tolvex\n"
        "for name in %r:\n"
        "    try:\n"
        "        tolvex.load(name)\n"
        "    except ValueError as error:\n"
        "        print(error)\n"
        "print('alive')\n" % ([str(tmp_path / "zero.ply"), str(tmp_path / "deep.gltf")],)
    )
    done = run_python(code, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3 and lines[2] == "alive"
    # PLY has a reader of its own now, which names the face; the glTF still crashes assimp.
    assert re.match(r".*zero\.ply:\d+: a face with 0 corners; cannot read this file", lines[0])
    assert re.match(r".*deep\.gltf: cannot read this file: the reader (crashed|failed)", lines[1])


def test_a_header_that_lies_fails_at_once(tmp_path):
    path = tmp_path / "huge.ply"
    path.write_bytes(
        b"ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\n"
        b"property float y\nproperty float z\nend_header\n" + bytes(64)
    )
    with pytest.raises(ValueError, match=r"huge\.ply: its header announces 2000000000 vertices"):
        tolvex.load(path)


def test_an_off_index_out_of_range_is_an_error(tmp_path):
    path = tmp_path / "bad.off"
    path.write_text("OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 9\n")
    with pytest.raises(ValueError, match=r"bad\.off:10: vertex index 9 out of range \(the file has 4 vertices\)"):
        tolvex.load(path)


def test_gltf_buffers_come_from_the_files_folder_only(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "in.bin").write_bytes(tetrahedron_buffer())
    (tmp_path / "sub" / "in.gltf").write_text(tetrahedron_gltf("../in.bin"))
    with pytest.raises(ValueError, match=r"buffer '\.\./in\.bin' lies outside the file's folder"):
        tolvex.load(tmp_path / "sub" / "in.gltf")
    mesh = tolvex.load(tmp_path / "sub" / "in.gltf", allow_external_buffers=True)
    assert mesh.vertices.shape == (4, 3) and mesh.faces.shape == (4, 3)


def test_an_obj_link_to_an_endless_stream_stops_at_once(tmp_path):
    path = tmp_path / "zero.obj"
    os.symlink("/dev/zero", path)
    with pytest.raises(ValueError, match=r"zero\.obj:1: holds a NUL byte"):
        tolvex.load(path)
