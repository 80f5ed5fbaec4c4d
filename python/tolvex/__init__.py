"""Tolvex: approximate convex decomposition of triangle meshes.

A triangle mesh goes in; a list of convex hulls that stands in for it, as
collision shapes for physics engines, simulators and robot learning, comes out.
The results are those of the ``tolvex`` command on the same mesh, bit for bit.

    import tolvex
    mesh = tolvex.load("part.stl")              # or any object with .vertices/.faces
    hulls = tolvex.decompose(mesh, max_vertices=64)
    tolvex.save(hulls, "part.hulls.obj")
    print(len(hulls), sum(h.volume for h in hulls))

Functions:
    decompose  split a mesh into convex hulls (method="classic" or "precise")
    measure    how well hulls stand in for a mesh: error, coverage, volume ratio
    load       read a mesh file (OBJ, STL, PLY, OFF, glTF/GLB, ...)
    save       write hulls to a file (.obj, .stl, .ply, .off, .glb)
    batch      decompose folders of meshes on local processes or a Dask cluster
    preview    write an interactive HTML page of a mesh and its hulls

Classes:
    Hull       one convex hull: vertices, faces, volume, centroid, bounds
    Mesh       what load returns: vertices and faces
    Quality    what measure returns
    Cancelled  raised when a progress callback cancels a run

Arrays are numpy arrays when numpy is installed; without it they are
memoryviews of the same shape and element type, and inputs may be nested
lists or anything that exports the buffer protocol.

The GIL is released while a mesh is decomposed, so several threads can
decompose different meshes at once.
"""

import array as _array
import collections.abc as _abc
import ctypes as _ctypes
import errno as _errno
import numbers as _numbers
import os as _os
import stat as _stat
import warnings as _warnings
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Union

from . import _tolvex

try:
    import numpy as _np
except ImportError:  # the package works without numpy, with memoryviews for arrays
    _np = None

__all__ = ["Cancelled", "Hull", "Mesh", "Quality", "batch", "decompose", "load", "measure", "preview", "save"]
__version__: str = _tolvex.__version__

Cancelled = _tolvex.Cancelled
Cancelled.__module__ = __name__

PathLike = Union[str, bytes, _os.PathLike]
ProgressCallback = Callable[[str, float], Optional[bool]]

_DEFAULTS = _tolvex.DEFAULTS
_LIMITS = _tolvex.LIMITS


class Mesh(NamedTuple):
    """A triangle mesh as load returns it.

    vertices: float64 array of shape (N, 3), the file's coordinates read as
        doubles (formats that store floats give floats widened to doubles).
    faces: uint32 array of shape (M, 3), zero-based indices into vertices,
        counter-clockwise seen from outside.

    Unpacks as ``vertices, faces = tolvex.load(path)`` and can be passed to
    decompose whole.
    """

    vertices: Any
    faces: Any

    def __repr__(self) -> str:
        # The counts, not the arrays: a memoryview shows only its address, numpy a wall of numbers.
        return "Mesh(%s vertices, %s faces)" % (_rows(self.vertices), _rows(self.faces))


def _rows(table: Any) -> str:
    try:
        return str(len(table))
    except TypeError:  # whatever a caller built a Mesh of
        return "?"


class Quality(NamedTuple):
    """How well hulls stand in for a mesh, as measure returns it (the figures of
    the command's --json summary).

    error: the largest hull error: how far a hull's surface reaches outside the
        solid, as a fraction of the mesh's bounding-box diagonal (0 inside).
        Inside is the winding number, so open meshes and soups work.
    coverage: the share of the mesh surface inside some hull, 0 to 1.
    volume_ratio: the hulls' total volume over the solid's.
    solid_volume: the volume that the mesh encloses.
    diagonal: the mesh's bounding-box diagonal.
    errors: each hull's error, in the order given.
    """

    error: float
    coverage: float
    volume_ratio: float
    solid_volume: float
    diagonal: float
    errors: List[float]


class Hull:
    """One convex hull: a closed triangle mesh, counter-clockwise seen from outside.

    Attributes:
        vertices: float64 array of shape (n, 3), in the input's units. The
            library works on a centred, scaled float copy of the mesh and the
            hulls are mapped back in double, so a mesh far from its origin
            (survey or world coordinates) gets corners as precise as its own.
        faces: uint32 array of shape (m, 3), indices into vertices.
        volume: enclosed volume in the input's cubic units (the value the
            command's JSON summary reports).
        centroid: centre of mass of the solid hull, float64 array of shape (3,).
        bounds: float64 array of shape (2, 3), the lowest and the highest
            corner of the axis-aligned bounding box.
    """

    __slots__ = ("vertices", "faces", "volume", "centroid", "bounds")
    vertices: Any
    faces: Any
    volume: float
    centroid: Any
    bounds: Any

    def __init__(self, vertices: Any, faces: Any, volume: float, centroid: Any, bounds: Any) -> None:
        self.vertices = vertices
        self.faces = faces
        self.volume = volume
        self.centroid = centroid
        self.bounds = bounds

    def __repr__(self) -> str:
        return "Hull(%d vertices, %d faces, volume=%.6g)" % (len(self.vertices), len(self.faces), self.volume)


def decompose(
    vertices: Any,
    faces: Any = None,
    *,
    depth: int = _DEFAULTS["depth"],
    concavity: float = _DEFAULTS["concavity"],
    merge: float = _DEFAULTS["merge"],
    max_vertices: Optional[int] = None,
    skin_width: float = _DEFAULTS["skin_width"],
    scale: float = 100.0,
    threads: int = 0,
    progress: Optional[ProgressCallback] = None,
    method: str = "classic",
    max_error: Optional[float] = None,
    cover: Optional[bool] = None,
    max_hulls: int = 0,
) -> List[Hull]:
    """Split a triangle mesh into convex hulls.

    method="classic" (the default) is described below. method="precise" cuts
    a piece while its hull reaches more than max_error (a fraction of the
    mesh's bounding-box diagonal, 0.02 by default) outside the solid, trying
    planes across the axes, the box fit and the principal directions, splits
    each side into its connected parts and merges what still meets the bound:
    tight hulls, each around its whole piece, at a higher cost in time. With
    it depth, concavity, merge and skin_width are not used, and its corner
    limit always covers (see max_vertices).

    The mesh is cut in two recursively while it is too concave, every final
    piece is wrapped in a convex hull, pairs of hulls whose common hull adds
    little volume are merged, and each remaining hull is rebuilt under the
    vertex limit. The hulls come back in ascending order of volume, in the
    input's units. The same mesh and parameters give the same hulls, bit for
    bit, as the tolvex command, for every number of threads. To match the
    command on a file, read it with load: other readers may order, weld or
    round the vertices otherwise, and the cuts follow the vertices.

    Args:
        vertices: (N, 3) array-like of floats, the corner positions, taken as
            doubles; far from the origin they are centred and scaled in double
            and rounded to 32-bit floats only for the library (with scale=0,
            or where floats hold them to a millionth of the diagonal, they
            are rounded first, as the command does).
            Or, with faces left out, any object with .vertices and .faces (a
            trimesh.Trimesh, or what load returns).
        faces: (M, 3) array-like of integers, zero-based indices into
            vertices, counter-clockwise seen from outside.
        depth: successive splits allowed, 0 to 16; 0 never splits, and each
            level can double the number of pieces.
        concavity: split a piece while its concavity exceeds this percentage
            of the whole mesh's hull volume, 0 to 100. Lower gives more,
            tighter hulls.
        merge: merge two hulls when their volumes fill at least (100 - merge)
            percent of their common hull, 0 to 100. Higher merges more.
        max_vertices: vertex limit of every hull, 4 to 4096; None: 32 for the
            classic method, 64 for the precise one. With the classic method
            alone it rebuilds a hull from a subset of its corners, so the mesh
            pokes out of it; with cover, or with the precise method, a hull
            keeps every point of its piece inside. The precise method also
            takes 0: no corner limit, every hull the full hull of its piece.
        skin_width: push every hull out by this length, in the input's units;
            0 or more (0: no skin).
        scale: the bounding-box diagonal that the mesh is decomposed at, 0 to
            1e6. The library's concavity depth and weld grid are absolute
            lengths, so the mesh is scaled uniformly about its bounding-box
            centre to this diagonal and the hulls are mapped back; 0 hands the
            mesh to the library as it is.
        threads: threads to work with, 0 to 256; 0 uses one per core. The
            result does not depend on it.
        method: "classic" or "precise".
        max_error: the precise method's bound on every hull's error, above 0
            and at most 1; None: 0.02. The classic method refuses it, as the
            command refuses --max-error without --method precise.
        cover: True keeps every hull within max_vertices corners without
            gaps: each holds its piece, so every point of the mesh surface is
            inside some hull (the command's --cover), for a little more
            volume. None: False for the classic method; the precise method
            always covers (True is accepted, False refused; max_vertices=0
            lifts its limit instead).
        max_hulls: at most this many hulls, 0 to 1000000 (0: no cap); after
            the usual merging, the pair whose common hull adds the least
            volume (classic) or has the least error (precise) is merged until
            no more are left (--max-hulls). The precise method's max_error
            bounds the hulls it delivers, covering hulls included; a cap may
            take a hull past it (measure tells by how much).
        progress: called as progress(stage, fraction) while the run goes on,
            on the calling thread; stage is "splitting", "merging",
            "capping" (with max_hulls, when it merges) or "building
            hulls", in this order, and fraction rises from 0.0 to
            1.0 within each stage. Return False (the bool) to cancel the
            run; any other answer, None included, goes on. An exception
            raised in it cancels the run and propagates. The run stops at
            the library's next report, which on a large mesh can be a second
            or two away. Ctrl-C reaches a run on the main thread only, where
            Python handles signals; elsewhere cancel through progress.

    Returns:
        A list of Hull, smallest volume first. A hull whose final rebuild
        fails is left out with a warning (RuntimeWarning).

    Raises:
        ValueError: an array of the wrong shape or type, a coordinate that is
            NaN, infinite or beyond the 32-bit float range, a negative or out
            of range index, a mesh without triangles, a mesh beyond the input
            limits (1000000 vertices, 2000000 triangles), a parameter out of
            range, or a mesh from which no convex hull can be built.
        TypeError: a parameter of the wrong type.
        Cancelled: progress returned False. Nothing of the run is returned.
        KeyboardInterrupt: Ctrl-C during the run, which stops it cleanly.

    Example:
        >>> v = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
        >>> f = [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]
        >>> hulls = tolvex.decompose(v, f)
        >>> len(hulls), round(hulls[0].volume, 4)
        (1, 0.1667)
    """
    if faces is None:
        if not (hasattr(vertices, "vertices") and hasattr(vertices, "faces")):
            raise TypeError(
                "decompose() takes vertices and faces, or one object with .vertices and .faces; "
                "got %s without faces" % type(vertices).__name__
            )
        vertices, faces = vertices.vertices, vertices.faces
    depth = _whole("depth", depth, 0, _LIMITS["max_depth"])
    concavity = _real("concavity", concavity, 0.0, 100.0, "a percentage")
    merge = _real("merge", merge, 0.0, 100.0, "a percentage")
    skin_width = _real("skin_width", skin_width, 0.0, float("inf"), "a length")
    scale = _real("scale", scale, 0.0, _LIMITS["max_scale"], "a diagonal", single=False)
    threads = _whole("threads", threads, 0, _LIMITS["max_threads"])
    if method not in ("classic", "precise"):
        raise ValueError("method takes 'classic' or 'precise', not %r" % (method,))
    if max_error is None:
        max_error = _DEFAULTS["max_error"]
    elif method != "precise":
        raise ValueError("max_error belongs to method='precise'")
    max_error = _real("max_error", max_error, 0.0, 1.0, "a fraction")
    if max_error == 0.0:
        raise ValueError("max_error takes a fraction above 0, up to 1, not 0")
    max_vertices, cover, max_hulls = _hull_limits(method, max_vertices, cover, max_hulls)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None, not %s" % type(progress).__name__)

    records, counted = _tolvex.decompose(
        _table(vertices, "vertices", integers=False),
        _table(faces, "faces", integers=True),
        depth,
        concavity,
        merge,
        max_vertices,
        skin_width,
        scale,
        threads,
        progress,
        method,
        max_error,
        cover,
        max_hulls,
    )
    if not records:
        raise ValueError("mesh: no convex hull could be built from this mesh")
    if counted > len(records):
        missing = counted - len(records)
        _warnings.warn(
            "%d hull%s could not be rebuilt and %s left out"
            % (missing, "" if missing == 1 else "s", "is" if missing == 1 else "are"),
            RuntimeWarning,
            stacklevel=2,
        )
    return [_hull(record) for record in records]


def measure(vertices: Any, faces: Any = None, hulls: Optional[Sequence[Any]] = None, *, threads: int = 0) -> Quality:
    """Measure how well hulls stand in for a mesh, as the command's --json does.

    Call as measure(mesh, hulls) or measure(vertices, faces, hulls). Every
    figure is deterministic: the hull surfaces and the mesh surface are
    sampled at fixed points.

    Raises:
        ValueError: arrays of the wrong shape or type, or a mesh without
            triangles.
    """
    if hulls is None:
        if not (hasattr(vertices, "vertices") and hasattr(vertices, "faces")):
            raise TypeError("measure() takes a mesh and hulls, or vertices, faces and hulls")
        hulls = faces
        vertices, faces = vertices.vertices, vertices.faces
    threads = _whole("threads", threads, 0, _LIMITS["max_threads"])
    records = []
    for k, hull in enumerate(hulls):
        if not (hasattr(hull, "vertices") and hasattr(hull, "faces")):
            raise TypeError("hulls[%d] has no .vertices and .faces: %s" % (k, type(hull).__name__))
        records.append(
            (
                _table(hull.vertices, "hulls[%d].vertices" % k, integers=False),
                _table(hull.faces, "hulls[%d].faces" % k, integers=True),
            )
        )
    error, coverage, ratio, solid, diagonal, errors = _tolvex.measure(
        _table(vertices, "vertices", integers=False), _table(faces, "faces", integers=True), records, threads
    )
    return Quality(error, coverage, ratio, solid, diagonal, list(errors))


def load(path: PathLike, *, allow_external_buffers: bool = False) -> Mesh:
    """Read the mesh in a file.

    OBJ goes through Tolvex's own reader and keeps the file's vertices as they
    are; PLY, OFF and STL have readers of Tolvex's own too, which weld vertices
    at the same position and cut polygons into fans; glTF/GLB and the other
    formats that assimp reads have all their meshes merged under their node
    transforms, and vertices at the same position welded into one. This is
    what the tolvex command reads.
    Every format but OBJ is read in a child process with bounded memory and
    time, so that a hostile file cannot take the interpreter down with it.

    Args:
        path: the file.
        allow_external_buffers: let a glTF read buffer and image files outside
            its own folder (by default they must lie in it or below it).

    Returns:
        Mesh(vertices, faces): float64 (N, 3) and uint32 (M, 3) arrays. OBJ,
        PLY, OFF and ASCII STL coordinates are read as doubles; binary STL
        holds floats, and the other formats go through assimp, which holds
        floats.

    Raises:
        OSError: the file cannot be opened or read (FileNotFoundError,
            IsADirectoryError, PermissionError, ...).
        ValueError: the file is not a mesh that can be read (a malformed line,
            an unknown format, no triangle, a coordinate that is not finite,
            a vertex index out of range, more than 1000000 vertices or
            2000000 triangles, a header that announces more than the file
            holds, a glTF buffer outside its folder, or a reader that crashed
            or ran out of time on the file).
    """
    path = _path(path)
    try:
        vertex_bytes, vertex_count, face_bytes, face_count = _tolvex.load(
            path, allow_external_buffers=bool(allow_external_buffers)
        )
    except ValueError as error:
        code = _unreadable(path)
        if code is not None:
            raise OSError(code, str(error)) from None
        raise
    return Mesh(_array_of(vertex_bytes, vertex_count, "d"), _array_of(face_bytes, face_count, "I"))


def save(hulls: Sequence[Any], path: PathLike) -> None:
    """Write hulls to a file in the format that its extension names.

    .obj: an "o hull_<k>" group per hull; .stl: an ASCII solid per hull;
    .ply (binary) and .off: all hulls in one mesh; .glb: a node per hull.
    .obj, .ply and .off keep every coordinate's double exactly; .glb stores
    floats, placed by each node's translation far from the origin. .stl holds
    32-bit floats only: when that moves a corner by more than a millionth of
    the diagonal, a UserWarning says so. The file is written beside its target and moved
    into place at the end, so a failure leaves an existing file as it was.

    Args:
        hulls: Hull objects, or any objects with .vertices and .faces.
        path: the file to write.

    Raises:
        ValueError: an extension that cannot be written, or a hull whose
            arrays are not valid (shape, NaN, indices).
        OSError: the file cannot be written.
    """
    path = _path(path)
    if isinstance(hulls, Hull) or hasattr(hulls, "vertices"):
        raise TypeError("save() takes a list of hulls; wrap a single hull in a list")
    records = []
    for k, hull in enumerate(hulls):
        if not (hasattr(hull, "vertices") and hasattr(hull, "faces")):
            raise TypeError("hulls[%d] has no .vertices and .faces: %s" % (k, type(hull).__name__))
        records.append(
            (
                _table(hull.vertices, "hulls[%d].vertices" % k, integers=False),
                _table(hull.faces, "hulls[%d].faces" % k, integers=True),
                float(getattr(hull, "volume", 0.0)),
            )
        )
    shift = _tolvex.save(records, path)
    if shift > _tolvex.FLOAT_SHIFT_LIMIT:
        _warnings.warn(
            "%s holds 32-bit floats, which move hull corners by up to %.2g of the diagonal; "
            "save to .ply or .obj to keep the precision" % (_os.fsdecode(path), shift),
            UserWarning,
            stacklevel=2,
        )


# ---------------------------------------------------------------------------
# Checking and converting what callers pass
# ---------------------------------------------------------------------------


def _hull_limits(method: str, max_vertices: Any, cover: Any, max_hulls: Any) -> tuple:
    """(max_vertices, cover, max_hulls) checked as the command checks --max-vertices,
    --cover and --max-hulls; None picks the method's default."""
    if cover is not None and not isinstance(cover, bool):
        raise TypeError("cover takes True or False, not %r" % (cover,))
    max_hulls = _whole("max_hulls", max_hulls, 0, _LIMITS["max_hulls"])
    if method != "precise":
        if max_vertices is None:
            max_vertices = _DEFAULTS["max_vertices"]
        max_vertices = _whole("max_vertices", max_vertices, _LIMITS["min_vertices"], _LIMITS["max_vertices"])
        return max_vertices, bool(cover), max_hulls
    if max_vertices is None:
        max_vertices = _DEFAULTS["precise_max_vertices"]
    max_vertices = _whole("max_vertices", max_vertices, 0, _LIMITS["max_vertices"])
    if 0 < max_vertices < _LIMITS["min_vertices"]:
        raise ValueError("max_vertices takes 0 (no corner limit) or a whole number from %d to %d with "
                         "method='precise', not %d" % (_LIMITS["min_vertices"], _LIMITS["max_vertices"], max_vertices))
    if cover is False:
        raise ValueError("method='precise' always covers; max_vertices=0 lifts its corner limit")
    if cover and max_vertices == 0:
        raise ValueError("cover needs a corner limit, and max_vertices=0 sets none")
    return max_vertices, max_vertices > 0, max_hulls


def _whole(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, _numbers.Integral):
        raise TypeError("%s takes a whole number, not %r" % (name, value))
    if not low <= value <= high:
        raise ValueError("%s takes a whole number from %d to %d, not %d" % (name, low, high, value))
    return int(value)


def _real(name: str, value: Any, low: float, high: float, what: str, single: bool = True) -> float:
    """value as a float within [low, high]; single: the library takes it as a 32-bit
    float, so a value that overflows or underflows to 0 there is refused, as the
    command refuses it."""
    if isinstance(value, bool) or not isinstance(value, _numbers.Real):
        raise TypeError("%s takes %s, not %r" % (name, what, value))
    value = float(value)
    rounded = _ctypes.c_float(value).value if single else value
    if (not (low <= value <= high) or value in (float("inf"), float("-inf"))
            or rounded in (float("inf"), float("-inf")) or (rounded == 0.0 and value != 0.0)):
        bound = "of %g or more" % low if high == float("inf") else "from %g to %g" % (low, high)
        raise ValueError("%s takes %s %s, not %r" % (name, what, bound, value))
    return value


def _path(path: Any) -> bytes:
    """path as the bytes the file system takes, whatever its encoding."""
    path = _os.fsencode(_os.fspath(path))
    if b"\0" in path:
        raise ValueError("embedded null byte in the path %r" % path)
    return path


def _unreadable(path: bytes) -> Optional[int]:
    """The errno that keeps path from being read, found without opening it (a FIFO
    would block a second open), or None."""
    try:
        status = _os.stat(path)
    except OSError as error:
        return error.errno
    if _stat.S_ISDIR(status.st_mode):
        return _errno.EISDIR
    if not _os.access(path, _os.R_OK):
        return _errno.EACCES
    return None


def _table(value: Any, name: str, integers: bool) -> Any:
    """value as an object with a two-dimensional buffer; the extension checks the rest."""
    if _np is not None:
        try:
            table = _np.asarray(value)
        except (ValueError, TypeError) as error:
            raise ValueError("%s must be an (N, 3) array of %s: %s" % (name, _kind(integers), error)) from None
        if table.dtype.kind not in "iuf":
            raise ValueError("%s must hold %s, not %s" % (name, _kind(integers), table.dtype))
        if table.dtype.kind == "f" and table.dtype.itemsize not in (4, 8):
            table = table.astype(_np.float64)
        if not table.dtype.isnative:
            table = table.astype(table.dtype.newbyteorder("="))
        return table
    try:
        memoryview(value).release()
        return value
    except TypeError:
        pass
    return _nested_table(value, name, integers)


def _kind(integers: bool) -> str:
    return "integers" if integers else "floats"


def _nested_table(value: Any, name: str, integers: bool) -> Any:
    """Rows of three numbers as a buffer of shape (N, 3), without numpy."""
    # Rows in a known order: a set or a dict would give its elements in any.
    if not isinstance(value, _abc.Sequence):
        raise ValueError("%s must be an (N, 3) array-like of %s, not %s" % (name, _kind(integers), type(value).__name__))
    for i, row in enumerate(value):
        if not isinstance(row, _abc.Sequence):
            raise ValueError("%s[%d] must be a sequence of three numbers, not %s" % (name, i, type(row).__name__))
    rows = [tuple(row) for row in value]
    for i, row in enumerate(rows):
        if len(row) != 3:
            raise ValueError("%s must have shape (N, 3), but %s[%d] has %d elements" % (name, name, i, len(row)))
        for x in row:
            if isinstance(x, bool) or not isinstance(x, _numbers.Integral if integers else _numbers.Real):
                raise ValueError("%s must hold %s, not %r (in %s[%d])" % (name, _kind(integers), x, name, i))
    code = "q" if integers else "d"
    if not rows:
        element = _ctypes.c_int64 if integers else _ctypes.c_double
        return (element * 3 * 0)()
    flat = _array.array(code)
    for i, row in enumerate(rows):
        try:
            flat.extend(row)
        except OverflowError:
            if integers:
                raise ValueError("%s[%d] holds vertex index %d, out of range" % (name, i, max(row))) from None
            raise ValueError("%s[%d] has a coordinate beyond the 32-bit float range" % (name, i)) from None
    return memoryview(flat).cast("B").cast(code, (len(rows), 3))


def _array_of(data: bytearray, rows: int, code: str) -> Any:
    """rows x 3 elements of data as an array (numpy, else a memoryview)."""
    if _np is not None:
        return _np.frombuffer(data, dtype=_np.float64 if code == "d" else _np.uint32).reshape(rows, 3)
    return memoryview(data).cast(code, (rows, 3))


def _vector(values: Sequence[float]) -> Any:
    if _np is not None:
        return _np.array(values, dtype=_np.float64)
    return memoryview(_array.array("d", values))


def _hull(record: tuple) -> Hull:
    vertex_bytes, vertex_count, face_bytes, face_count, volume, centroid, low, high = record
    if _np is not None:
        bounds = _np.array([low, high], dtype=_np.float64)
    else:
        bounds = memoryview(_array.array("d", list(low) + list(high))).cast("B").cast("d", (2, 3))
    return Hull(
        _array_of(vertex_bytes, vertex_count, "d"),
        _array_of(face_bytes, face_count, "I"),
        volume,
        _vector(centroid),
        bounds,
    )


from .batch import batch  # noqa: E402  (it uses the checks above)
from .preview import preview  # noqa: E402
