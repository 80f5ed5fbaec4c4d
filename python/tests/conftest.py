"""Shared meshes and paths for the tolvex package tests.

The tests import the package from the build (PYTHONPATH) and find the command and
the sample mesh through TOLVEX_COMMAND and TOLVEX_SAMPLE, which CTest sets.
"""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest


def _environment_path(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set; run the tests through ctest" % name)
    return value


@pytest.fixture(scope="session")
def command():
    return _environment_path("TOLVEX_COMMAND")


@pytest.fixture(scope="session")
def sample():
    return _environment_path("TOLVEX_SAMPLE")


def box(low, high):
    """A closed box, counter-clockwise seen from outside."""
    (x0, y0, z0), (x1, y1, z1) = low, high
    vertices = [[x, y, z] for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
    faces = [
        [0, 2, 1], [1, 2, 3],  # z = z0
        [4, 5, 6], [5, 7, 6],  # z = z1
        [0, 1, 4], [1, 5, 4],  # y = y0
        [2, 6, 3], [3, 6, 7],  # y = y1
        [0, 4, 2], [2, 4, 6],  # x = x0
        [1, 3, 5], [3, 7, 5],  # x = x1
    ]
    return np.array(vertices, dtype=np.float64), np.array(faces, dtype=np.int64)


def joined(*meshes):
    """Several meshes as one."""
    vertices, faces, base = [], [], 0
    for v, f in meshes:
        vertices.append(v)
        faces.append(f + base)
        base += len(v)
    return np.concatenate(vertices), np.concatenate(faces)


def torus(major=3.0, minor=1.0, around=24, across=12):
    vertices = []
    for i in range(around):
        u = 2.0 * math.pi * i / around
        for j in range(across):
            w = 2.0 * math.pi * j / across
            r = major + minor * math.cos(w)
            vertices.append([r * math.cos(u), r * math.sin(u), minor * math.sin(w)])
    faces = []
    for i in range(around):
        for j in range(across):
            a = i * across + j
            b = ((i + 1) % around) * across + j
            c = ((i + 1) % around) * across + (j + 1) % across
            d = i * across + (j + 1) % across
            faces += [[a, b, c], [a, c, d]]
    return np.array(vertices), np.array(faces)


def l_shape():
    """Two boxes meeting in an L (they overlap in no volume: the mesh is not welded)."""
    return joined(box((0, 0, 0), (2, 1, 1)), box((0, 1, 0), (1, 3, 1)))


def write_obj(path, vertices, faces):
    with open(path, "w") as f:
        for v in vertices:
            f.write("v %r %r %r\n" % tuple(float(x) for x in v))
        for a, b, c in faces:
            f.write("f %d %d %d\n" % (a + 1, b + 1, c + 1))


def run_command(command, *args):
    """Runs tolvex; returns the completed process, failing the test on a non-zero exit."""
    done = subprocess.run([command, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def run_python(code, timeout=120, **kwargs):
    """Runs code in a fresh interpreter with the same package path."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, **kwargs)


def without_times(summary):
    """The summary without what differs from run to run."""
    summary = json.loads(json.dumps(summary))
    summary.pop("seconds")
    for record in summary["meshes"]:
        record.pop("seconds")
    return summary


def files_below(root):
    """{relative path: bytes} of every file below root."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found
