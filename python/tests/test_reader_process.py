"""Meshes other than OBJ are read by the program tolvex-reader, found beside the
extension module: from several Python threads at once, and with one clear error when
the program is missing."""

import os
import subprocess
import sys
import textwrap
import threading

import tolvex

TETRA_OFF = "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
TETRA_PLY = (
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
)


def test_the_reader_sits_beside_the_extension():
    folder = os.path.dirname(os.path.abspath(tolvex._tolvex.__file__))
    reader = os.path.join(folder, "tolvex-reader")
    assert os.path.isfile(reader) and os.access(reader, os.X_OK)


def test_threads_read_at_once_while_others_allocate(tmp_path):
    files = []
    for name, text in (("t.off", TETRA_OFF), ("t.ply", TETRA_PLY)):
        (tmp_path / name).write_text(text)
        files.append(str(tmp_path / name))
    reading = threading.Event()
    reading.set()
    results, errors = [], []

    def allocate():
        blocks = [None] * 64
        k = 0
        while reading.is_set():
            k = (k * 1103515245 + 12345) % 2**31
            blocks[k % 64] = bytearray(16 + k % 70000)

    def read(t):
        try:
            for round in range(5):
                mesh = tolvex.load(files[(t + round) % len(files)])
                results.append((len(mesh.vertices), len(mesh.faces)))
        except BaseException as error:  # reported below, not lost in the thread
            errors.append(error)

    allocators = [threading.Thread(target=allocate) for _ in range(3)]
    readers = [threading.Thread(target=read, args=(t,)) for t in range(6)]
    for thread in allocators + readers:
        thread.start()
    for thread in readers:
        thread.join()
    reading.clear()
    for thread in allocators:
        thread.join()
    assert errors == []
    assert results == [(4, 4)] * 30


def test_a_missing_reader_is_one_clear_error(tmp_path):
    off = tmp_path / "t.off"
    off.write_text(TETRA_OFF)
    (tmp_path / "t.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n")
    code = textwrap.dedent(
        """
        import sys, tolvex
        try:
            tolvex.load(sys.argv[1] + "/t.off")
        except ValueError as error:
            print("ValueError:", error)
        print("obj", len(tolvex.load(sys.argv[1] + "/t.obj").faces))
        """
    )
    env = dict(os.environ, TOLVEX_READER=str(tmp_path / "no-such-reader"))
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    assert lines[0].startswith("ValueError: %s: " % off)
    assert "TOLVEX_READER" in lines[0] and "no-such-reader" in lines[0]
    assert lines[1] == "obj 4"
