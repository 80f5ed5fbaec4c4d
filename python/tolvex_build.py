"""PEP 517 build backend for the tolvex Python package.

The wheel holds the pybind11 extension _tolvex, built by the project's CMake, the mesh
reader program tolvex-reader that the extension starts, and the pure-Python files of python/tolvex/. The backend needs nothing but the standard library,
so pyproject.toml declares no build requirements and pip's isolated build works without
a package index.

Editable installs (build_editable and its hooks) are not offered: the extension has to be
rebuilt by CMake after every change anyway, and a plain reinstall reuses the incremental
build directory.
"""

import ast
import base64
import csv
import gzip
import hashlib
import io
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "tolvex"
EXTENSION = "_tolvex"
READER = "tolvex-reader"
DEBIAN_PACKAGES = "cmake ninja-build g++ pybind11-dev python3-dev libcli11-dev libassimp-dev nlohmann-json3-dev"
# CMake package names the configure step looks for, and the Debian package of each.
DEBIAN_PACKAGE_OF = {
    "pybind11": "pybind11-dev",
    "python3": "python3-dev",
    "python": "python3-dev",
    "cli11": "libcli11-dev",
    "assimp": "libassimp-dev",
    "nlohmann_json": "nlohmann-json3-dev",
}
PROJECT_KEYS = {
    "name", "dynamic", "description", "readme", "requires-python", "dependencies",
    "optional-dependencies", "classifiers", "urls",
}


class BuildError(RuntimeError):
    pass


# ---------------------------------------------------------------- pyproject.toml

def _strip_comment(line):
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\" and quote == '"':
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "#":
            return line[:i]
        i += 1
    return line


def _parse_toml_subset(text):
    """Reads the TOML that pyproject.toml is kept to: comments, [tables] and
    [dotted.tables], and keys whose values are strings or arrays of strings (an array
    may span lines). Python 3.8 to 3.10 have no tomllib, and the build must need
    nothing from an index, so this stands in for it there."""
    data = {}
    table = data
    pending = None  # (first line number, key, text so far) of an array still open
    for number, raw in enumerate(text.splitlines(), 1):
        line = _strip_comment(raw).strip()
        if pending:
            start, key, value = pending
            value += " " + line
        else:
            if not line:
                continue
            header = re.fullmatch(r"\[\s*([A-Za-z0-9_.-]+)\s*\]", line)
            if header:
                table = data
                for part in header.group(1).split("."):
                    table = table.setdefault(part, {})
                continue
            pair = re.fullmatch(r'([A-Za-z0-9_-]+|"[^"\\]*")\s*=\s*(.+)', line)
            if not pair:
                raise BuildError("pyproject.toml:%d: cannot read %r without tomllib" % (number, raw))
            start, key, value = number, pair.group(1).strip('"'), pair.group(2)
        try:
            parsed = ast.literal_eval(value)
        except (SyntaxError, ValueError):
            if value.lstrip().startswith("["):
                pending = (start, key, value)
                continue
            raise BuildError("pyproject.toml:%d: cannot read the value of %s without tomllib" % (start, key))
        pending = None
        if not (isinstance(parsed, str) or
                (isinstance(parsed, list) and all(isinstance(v, str) for v in parsed))):
            raise BuildError("pyproject.toml:%d: only strings and arrays of strings can be read "
                             "without tomllib (%s)" % (start, key))
        if key in table:
            raise BuildError("pyproject.toml:%d: %s given twice" % (start, key))
        table[key] = parsed
    if pending:
        raise BuildError("pyproject.toml:%d: the array of %s is not closed" % (pending[0], pending[1]))
    return data


def _read_pyproject():
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
    except ImportError:
        return _parse_toml_subset(text)
    return tomllib.loads(text)


def _cmake_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^\s*project\s*\(\s*tolvex\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b",
                      text, re.MULTILINE | re.IGNORECASE)
    if not found:
        raise BuildError("CMakeLists.txt has no project(tolvex VERSION x.y.z ...) to take the version from")
    return found.group(1)


def _normalize(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def _with_extra(requirement, extra):
    base, _, marker = requirement.partition(";")
    if marker.strip():
        return '%s; (%s) and extra == "%s"' % (base.strip(), marker.strip(), extra)
    return '%s; extra == "%s"' % (base.strip(), extra)


def _metadata():
    """Core metadata (version 2.1) of the distribution, as (name, version, text)."""
    project = _read_pyproject().get("project", {})
    unknown = set(project) - PROJECT_KEYS
    if unknown:
        # Better to stop than to ship a wheel that silently drops them.
        raise BuildError("tolvex_build does not handle [project] keys: %s" % ", ".join(sorted(unknown)))
    if "version" not in project.get("dynamic", []):
        raise BuildError('pyproject.toml must declare dynamic = ["version"]: the version is '
                         "the one in CMakeLists.txt")
    name = project["name"]
    version = _cmake_version()
    lines = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version]
    if project.get("description"):
        lines.append("Summary: " + project["description"])
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    lines += ["Project-URL: %s, %s" % item for item in project.get("urls", {}).items()]
    if project.get("requires-python"):
        lines.append("Requires-Python: " + project["requires-python"])
    lines += ["Requires-Dist: " + r for r in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        lines += ["Requires-Dist: " + _with_extra(r, extra) for r in requirements]
    body = ""
    readme = project.get("readme")
    if readme:
        if isinstance(readme, str):
            readme = {"file": readme}
        if "file" in readme:
            body = (ROOT / readme["file"]).read_text(encoding="utf-8")
        else:
            body = readme.get("text", "")
        suffix = Path(readme.get("file", "")).suffix.lower()
        default_type = {".md": "text/markdown", ".rst": "text/x-rst"}.get(suffix, "text/plain")
        lines.append("Description-Content-Type: " + readme.get("content-type", default_type))
    text = "\n".join(lines) + "\n"
    if body:
        text += "\n" + body + ("" if body.endswith("\n") else "\n")
    return name, version, text


# ---------------------------------------------------------------- tags and paths

def _wheel_tag():
    """(python, abi, platform) tags of the running interpreter."""
    impl = sys.implementation.name
    abbrev = {"cpython": "cp", "pypy": "pp"}.get(impl, impl)
    python = "%s%d%d" % (abbrev, sys.version_info[0], sys.version_info[1])
    soabi = sysconfig.get_config_var("SOABI")
    if impl == "cpython":
        # SOABI is like cpython-311-x86_64-linux-gnu, or cpython-313t-... for free threading.
        if soabi and soabi.startswith("cpython-"):
            abi = "cp" + soabi.split("-")[1]
        else:
            abi = python + ("d" if sysconfig.get_config_var("Py_DEBUG") else "")
    elif soabi:
        abi = re.sub(r"[-.]", "_", "-".join(soabi.split("-")[:2]))
    else:
        abi = "none"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return python, abi, platform


def _build_dir(config_settings, abi):
    value = (config_settings or {}).get("build-dir")
    if isinstance(value, list):  # given more than once: the last one wins, as on a command line
        value = value[-1]
    if value:
        # Hooks run in the source tree, so a relative path is taken from there.
        return Path(value).expanduser().resolve()
    return ROOT / "build" / ("pip-" + abi)


def _cache_value(cache, name):
    found = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), cache, re.MULTILINE)
    return found.group(1) if found else None


# ---------------------------------------------------------------- CMake

def _show(cmd):
    sys.stderr.flush()
    print("tolvex_build: " + " ".join(shlex.quote(str(c)) for c in cmd), flush=True)


def _missing_packages(log):
    """The Debian packages for the dependencies that a failed configure reports missing."""
    names = re.findall(r'provided by\s+"([^"]+)"', log)
    names += re.findall(r"Could NOT find (\w+)", log)
    missing = []
    for name in names:
        package = DEBIAN_PACKAGE_OF.get(name.lower(), name)
        if package not in missing:
            missing.append(package)
    if re.search(r"No CMAKE_CXX_COMPILER could be found|CMAKE_CXX_COMPILER.*not found", log):
        missing.append("g++")
    return missing


def _configure(cmake, build_dir):
    cache_file = build_dir / "CMakeCache.txt"
    cmd = [cmake, "-S", str(ROOT), "-B", str(build_dir)]
    if cache_file.exists():
        cache = cache_file.read_text(encoding="utf-8", errors="replace")
        home = _cache_value(cache, "CMAKE_HOME_DIRECTORY")
        if home and Path(home).resolve() != ROOT:
            raise BuildError("the build directory %s belongs to the source tree %s, not to %s: "
                             "remove it or pass another one with -C build-dir=..."
                             % (build_dir, home, ROOT))
        # The generator of an existing build directory cannot change; keep its own.
        if _cache_value(cache, "Python3_EXECUTABLE") != sys.executable:
            # FindPython keeps the headers it found for the previous interpreter.
            cmd += ["-U", "_Python3_*"]
    elif shutil.which("ninja"):
        cmd += ["-G", "Ninja"]
    cmd += ["-DCMAKE_BUILD_TYPE=Release", "-DTOLVEX_BUILD_PYTHON=ON", "-DTOLVEX_BUILD_TESTS=OFF",
            "-DTOLVEX_BUILD_BENCH=OFF", "-DPython3_EXECUTABLE=" + sys.executable]
    _show(cmd)
    # Passed through line by line, and kept to name what is missing if it fails.
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    log = []
    for raw in proc.stdout:
        line = raw.decode("utf-8", errors="replace")
        log.append(line)
        sys.stdout.write(line)
    sys.stdout.flush()
    if proc.wait() != 0:
        missing = _missing_packages("".join(log))
        what = (" Missing: %s." % ", ".join(missing)) if missing else ""
        raise BuildError("CMake could not configure tolvex (see its output above).%s The build "
                         "needs, on Debian or Ubuntu: apt-get install %s" % (what, DEBIAN_PACKAGES))


def _build_extension(build_dir):
    cmake = shutil.which("cmake")
    if not cmake:
        raise BuildError("cmake was not found on PATH; it builds the tolvex extension. On Debian "
                         "or Ubuntu install the build's needs with: apt-get install " + DEBIAN_PACKAGES)
    print("tolvex_build: build directory " + str(build_dir), flush=True)
    _configure(cmake, build_dir)
    cmd = [cmake, "--build", str(build_dir), "--target", EXTENSION, "--parallel"]
    if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        # Without a count Make would start every job at once.
        cmd.append(str(os.cpu_count() or 2))
    _show(cmd)
    sys.stdout.flush()
    if subprocess.call(cmd) != 0:
        raise BuildError("building the extension %s failed; the compiler's output is above" % EXTENSION)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    built = build_dir / "python" / PACKAGE / (EXTENSION + suffix)
    if not built.is_file():
        others = sorted(p.name for p in built.parent.glob(EXTENSION + "*")) if built.parent.is_dir() else []
        hint = (" Found instead: %s; CMake may have picked another Python than %s."
                % (", ".join(others), sys.executable)) if others else ""
        raise BuildError("the build did not produce %s.%s" % (built, hint))
    # The extension reads every mesh format but OBJ through this program beside it.
    reader = built.parent / READER
    if not reader.is_file():
        raise BuildError("the build did not produce the mesh reader %s" % reader)
    return built, reader


# ---------------------------------------------------------------- archives

def _timestamp():
    """Time stamp of archive entries: SOURCE_DATE_EPOCH when set, for reproducible
    archives."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return int(epoch) if epoch else None


def _package_files():
    """(path in the wheel, file) of the pure-Python files, sorted."""
    source = ROOT / "python" / PACKAGE
    if not (source / "__init__.py").is_file():
        raise BuildError("%s/__init__.py is missing" % source)
    files = []
    for directory, subdirs, names in os.walk(source):
        subdirs[:] = sorted(d for d in subdirs if d != "__pycache__")
        for name in names:
            if name.endswith((".py", ".pyi")) or name == "py.typed":
                path = Path(directory) / name
                files.append((PACKAGE + "/" + path.relative_to(source).as_posix(), path))
    return sorted(files)


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return [arcname, "sha256=" + digest, str(len(data))]


def _write_wheel(path, entries):
    """Writes entries [(path in the wheel, bytes, executable)] and RECORD, in that order."""
    stamp = _timestamp()
    date_time = time.gmtime(stamp)[:6] if stamp is not None else (1980, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data, executable in entries:
            info = zipfile.ZipInfo(arcname, date_time=max(date_time, (1980, 1, 1, 0, 0, 0)))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
            wheel.writestr(info, data)


def _dist_info_files(name, version, metadata, tag):
    generator = "tolvex_build %s" % version
    wheel = ("Wheel-Version: 1.0\nGenerator: %s\nRoot-Is-Purelib: false\nTag: %s\n"
             % (generator, "-".join(tag)))
    return {"METADATA": metadata, "WHEEL": wheel}


# ---------------------------------------------------------------- PEP 517 hooks

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    name, version, metadata = _metadata()
    dist_info = "%s-%s.dist-info" % (_normalize(name), version)
    target = Path(metadata_directory) / dist_info
    target.mkdir(parents=True, exist_ok=True)
    for file, text in _dist_info_files(name, version, metadata, _wheel_tag()).items():
        (target / file).write_text(text, encoding="utf-8")
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, metadata = _metadata()
    tag = _wheel_tag()
    extension, reader = _build_extension(_build_dir(config_settings, tag[1]))
    entries = [(arc, path.read_bytes(), False) for arc, path in _package_files()]
    entries.append((PACKAGE + "/" + extension.name, extension.read_bytes(), True))
    entries.append((PACKAGE + "/" + reader.name, reader.read_bytes(), True))
    entries.sort()
    dist_info = "%s-%s.dist-info" % (_normalize(name), version)
    for file, text in sorted(_dist_info_files(name, version, metadata, tag).items()):
        entries.append((dist_info + "/" + file, text.encode("utf-8"), False))
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for arcname, data, _ in entries:
        writer.writerow(_record_line(arcname, data))
    writer.writerow([dist_info + "/RECORD", "", ""])
    entries.append((dist_info + "/RECORD", record.getvalue().encode("utf-8"), False))

    filename = "%s-%s-%s.whl" % (_normalize(name), version, "-".join(tag))
    _write_whole(Path(wheel_directory), filename, lambda partial: _write_wheel(partial, entries))
    return filename


def _write_whole(directory, filename, write):
    """Has write(path) fill a file beside directory/filename, then renames it into place,
    so that a failure leaves no half-written archive."""
    directory.mkdir(parents=True, exist_ok=True)
    fd, partial = tempfile.mkstemp(suffix=".part", dir=str(directory))
    os.close(fd)
    try:
        write(partial)
        # mkstemp makes the file private; an archive is as readable as any new file.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(partial, 0o666 & ~mask)
        os.replace(partial, str(directory / filename))
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    print("tolvex_build: wrote " + filename, flush=True)


# Top-level entries that are build products, not sources.
SDIST_SKIP_TOP = {"build", "dist", ".git", "PKG-INFO"}
SDIST_SKIP_ANY = {"__pycache__", ".git"}


def _keep_in_sdist(relative):
    parts = relative.split("/")
    return parts[0] not in SDIST_SKIP_TOP and not SDIST_SKIP_ANY.intersection(parts)


def _source_files():
    """Relative paths of the source tree's files, sorted. In a git checkout, the files git
    tracks or would track (so .gitignore holds); elsewhere, for instance in an unpacked
    sdist, every file."""
    listed = None
    if (ROOT / ".git").exists() and shutil.which("git"):
        try:
            out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], check=True, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout
            listed = [p for p in out.decode("utf-8").split("\0") if p]
        except (OSError, subprocess.CalledProcessError):
            listed = None
    if listed is None:
        listed = []
        for directory, subdirs, names in os.walk(ROOT):
            subdirs.sort()
            base = Path(directory).relative_to(ROOT)
            listed += [(base / n).as_posix() for n in names]
    # Files git still tracks but that are deleted from the work tree are left out.
    return sorted(p for p in set(listed)
                  if _keep_in_sdist(p) and os.path.lexists(str(ROOT / p)))


def build_sdist(sdist_directory, config_settings=None):
    name, version, metadata = _metadata()
    base = "%s-%s" % (_normalize(name), version)
    filename = base + ".tar.gz"
    stamp = _timestamp()

    def normalized(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        if info.isfile():
            info.mode = 0o755 if info.mode & 0o111 else 0o644
        if stamp is not None:
            info.mtime = stamp
        return info

    def write(partial):
        with open(partial, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp or 0) as zipped, \
                tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as tar:
            pkg_info = metadata.encode("utf-8")
            info = tarfile.TarInfo(base + "/PKG-INFO")
            info.size = len(pkg_info)
            info.mode = 0o644
            info.mtime = stamp if stamp is not None else int(time.time())
            tar.addfile(info, io.BytesIO(pkg_info))
            for relative in _source_files():
                tar.add(str(ROOT / relative), arcname=base + "/" + relative, recursive=False,
                        filter=normalized)

    _write_whole(Path(sdist_directory), filename, write)
    return filename
