"""Installs the tolvex package from a source tree with pip, offline, into a new venv,
and checks that the installed package works.

    python3 pip_install_check.py <source root> <work dir>

The venv (<work dir>/venv) sees the interpreter's own site-packages, so numpy is used
when the interpreter has it. pip runs with --no-index and its build isolation on: the
build must need nothing from a package index.
"""

import ast
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

# Run by the venv's interpreter in an empty directory, so that only the installed
# package can be imported. argv: venv, version expected.
INSTALLED_CHECKS = r'''
import base64, contextlib, csv, hashlib, io, sys
from pathlib import Path
venv, version = Path(sys.argv[1]).resolve(), sys.argv[2]

def fail(message):
    sys.exit("FAIL: " + message)

import tolvex
where = Path(tolvex.__file__).resolve()
if venv not in where.parents:
    fail("tolvex was imported from %s, not from the venv %s" % (where, venv))
print("imported %s" % where)

try:
    from importlib import metadata
except ImportError:
    fail("no importlib.metadata")
if metadata.version("tolvex") != version or tolvex.__version__ != version:
    fail("version %s (metadata) / %s (module), CMakeLists.txt says %s"
         % (metadata.version("tolvex"), tolvex.__version__, version))
dist = metadata.distribution("tolvex")
requires = dist.requires or []
if dist.requires is None or not any(r.startswith("numpy") and 'extra == "numpy"' in r for r in requires):
    fail("numpy is not declared as the extra 'numpy': %s" % requires)

# pip keeps the wheel's hashes for the files it copies, so this checks the wheel's RECORD.
checked = 0
for row in csv.reader(io.StringIO(dist.read_text("RECORD"))):
    path, digest, size = row
    if not digest or not path.startswith("tolvex/"):
        continue
    data = Path(dist.locate_file(path)).read_bytes()
    actual = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    if digest != "sha256=" + actual or int(size) != len(data):
        fail("RECORD entry of %s does not match the installed file" % path)
    checked += 1
names = {Path(row[0]).name for row in csv.reader(io.StringIO(dist.read_text("RECORD")))}
for needed in ("__init__.py", "_tolvex.pyi", "py.typed"):
    if needed not in names:
        fail("%s is not in the wheel" % needed)
if not any(n.startswith("_tolvex.") and not n.endswith(".pyi") for n in names):
    fail("the extension module is not in the wheel")
print("RECORD matches %d installed files" % checked)
import os, stat
reader = where.parent / "tolvex-reader"
if not reader.is_file() or not os.stat(str(reader)).st_mode & stat.S_IXUSR:
    fail("the mesh reader %s is not installed as an executable" % reader)

# An L-shaped prism: the L (0,0)-(2,0)-(2,1)-(1,1)-(1,2)-(0,2) raised from z=0 to z=1,
# volume 3, counter-clockwise seen from outside.
outline = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
vertices = [[x, y, 0.0] for x, y in outline] + [[x, y, 1.0] for x, y in outline]
fan = [(0, 1, 2), (0, 2, 3), (0, 3, 4), (0, 4, 5)]
faces = [[a + 6, b + 6, c + 6] for a, b, c in fan] + [[a, c, b] for a, b, c in fan]
for i in range(6):
    j = (i + 1) % 6
    faces += [[i, j, j + 6], [i, j + 6, i + 6]]
hulls = tolvex.decompose(vertices, faces)
volumes = [h.volume for h in hulls]
print("decomposed an L-shaped prism into %d hulls, volumes %s (arrays: %s)"
      % (len(hulls), volumes, type(hulls[0].vertices).__name__ if hulls else "-"))
if not any(v > 0 for v in volumes):
    fail("no hull with a positive volume")
# The hulls cover the L (volume 3) and stay within its bounding box (volume 4).
if not 3.0 * 0.999 <= sum(volumes) <= 4.0 * 1.001:
    fail("hull volumes add up to %g, outside [3, 4]" % sum(volumes))

text = io.StringIO()
with contextlib.redirect_stdout(text):
    help(tolvex.decompose)
if "depth" not in text.getvalue():
    fail("help(tolvex.decompose) does not mention depth")
print("help(tolvex.decompose) mentions depth")

# A mesh format beside OBJ goes through the installed reader program.
import tempfile
with tempfile.TemporaryDirectory() as folder:
    stl = Path(folder) / "tetrahedron.stl"
    corners = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    lines = ["solid t"]
    for a, b, c in [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += ["vertex %g %g %g" % corners[i] for i in (a, b, c)]
        lines += ["endloop", "endfacet"]
    stl.write_text("\n".join(lines + ["endsolid t", ""]))
    mesh = tolvex.load(str(stl))
    if len(mesh.vertices) != 4 or len(mesh.faces) != 4:
        fail("the STL tetrahedron read as %d vertices and %d faces" % (len(mesh.vertices), len(mesh.faces)))
print("read an STL file through the installed mesh reader")
'''


def run(cmd, shown=None, **kwargs):
    print("+ " + (shown or " ".join(str(c) for c in cmd)), flush=True)
    result = subprocess.run([str(c) for c in cmd], **kwargs)
    if result.returncode != 0:
        sys.exit("FAIL: exit code %d from %s" % (result.returncode, cmd[0]))


def cmake_version(root):
    found = re.search(r"project\s*\(\s*tolvex\s+VERSION\s+([0-9.]+)",
                      (root / "CMakeLists.txt").read_text(encoding="utf-8"), re.IGNORECASE)
    if not found:
        sys.exit("FAIL: no project(tolvex VERSION ...) in %s/CMakeLists.txt" % root)
    return found.group(1).rstrip(".")


def check_fallback_parser(root):
    """Python < 3.11 reads pyproject.toml with the backend's own parser: it must read
    this file exactly as tomllib does."""
    try:
        import tomllib
    except ImportError:
        print("no tomllib here: the backend's own parser reads pyproject.toml")
        return
    sys.path.insert(0, str(root / "python"))
    try:
        import tolvex_build
    finally:
        sys.path.pop(0)
    text = (root / "pyproject.toml").read_text(encoding="utf-8")
    try:
        ours = tolvex_build._parse_toml_subset(text)
    except tolvex_build.BuildError as error:
        sys.exit("FAIL: without tomllib pyproject.toml cannot be read: %s" % error)
    if ours != tomllib.loads(text):
        sys.exit("FAIL: the backend's own parser reads pyproject.toml differently from tomllib:\n"
                 "%r\n%r" % (ours, tomllib.loads(text)))
    print("the backend's own parser reads pyproject.toml as tomllib does")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pip_install_check.py <source root> <work dir>")
    root = Path(sys.argv[1]).resolve()
    work = Path(sys.argv[2]).resolve()
    if not (root / "pyproject.toml").is_file():
        sys.exit("FAIL: %s has no pyproject.toml" % root)
    # requires-python is >=3.8, and the backend runs on the installing interpreter.
    try:
        ast.parse((root / "python" / "tolvex_build.py").read_text(encoding="utf-8"), feature_version=(3, 8))
    except SyntaxError as error:
        sys.exit("FAIL: python/tolvex_build.py is not Python 3.8: %s" % error)
    check_fallback_parser(root)

    venv = work / "venv"
    shutil.rmtree(str(venv), ignore_errors=True)
    if venv.exists():
        sys.exit("FAIL: cannot remove the old venv %s" % venv)
    work.mkdir(parents=True, exist_ok=True)
    run([sys.executable, "-m", "venv", "--system-site-packages", venv])
    python = venv / ("Scripts" if os.name == "nt" else "bin") / "python"

    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # a build tree's package must not stand in for the installed one
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    run([python, "-m", "pip", "install", "--no-index", "--config-settings",
         "build-dir=%s" % (work / "build"), root], env=env)

    clean = work / "run"
    shutil.rmtree(str(clean), ignore_errors=True)
    clean.mkdir()
    # -I: neither the working directory nor PYTHON* variables reach sys.path.
    run([python, "-I", "-c", INSTALLED_CHECKS, venv, cmake_version(root)], cwd=str(clean), env=env,
        shown="(in %s) %s -I -c <checks of the installed package>" % (clean, python))
    print("pip_install_check: all checks passed")


if __name__ == "__main__":
    main()
