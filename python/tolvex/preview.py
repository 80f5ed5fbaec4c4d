"""tolvex.preview: a self-contained HTML page of a mesh and its hulls.

The page is the one ``tolvex INPUT --preview FILE.html`` writes: it opens offline in
any current browser and shows the mesh (solid, transparent, wireframe or hidden), the
hulls in distinct colours with a list to show or hide each one, orbit, zoom and pan
with the mouse, and a button that explodes the hulls apart.
"""

import json as _json
import math as _math
import numbers as _numbers
import os as _os
from typing import Any, Mapping, Optional, Sequence, Tuple, Union

from . import _path, _table, _tolvex

Figures = Union[Mapping[str, Any], Sequence[Tuple[str, Any]], None]


def preview(
    mesh: Any,
    hulls: Sequence[Any],
    path: Any,
    *,
    title: Optional[str] = None,
    options: Figures = None,
    figures: Figures = None,
    max_triangles: int = _tolvex.DEFAULT_PREVIEW_TRIANGLES,
) -> None:
    """Write an interactive HTML page that shows mesh and hulls.

    Args:
        mesh: the input, as an object with .vertices and .faces (what load
            returns, a trimesh.Trimesh), a (vertices, faces) pair, or None to
            show the hulls alone.
        hulls: what decompose returns, or any objects with .vertices and
            .faces. The list beside the view gives each hull's corners,
            triangles and, when the object has them, its .volume and .error.
        path: the .html (or .htm) file to write; written whole or not at all.
        title: the header's first line; by default the page's file name
            without its extension.
        options: the parameters to show in the header, as a mapping or
            (name, value) pairs; values are numbers, strings, bools or None.
        figures: summary figures for the header, likewise; by default the
            hull count, their total volume and the mesh's size.
        max_triangles: above this many triangles the mesh is shown decimated
            (the page says so); the hulls are always shown whole. At least 100.

    Raises:
        ValueError: a path that does not end in .html or .htm, a mesh or hull
            with invalid arrays, a figure value that is not a number, string,
            bool or None, or max_triangles below 100.
        TypeError: hulls is not a sequence of objects with .vertices and .faces.
        OSError: the file cannot be written.
        RuntimeError: this build of tolvex has no page (it was built without
            node and npm).
    """
    encoded = _path(path)
    if not _tolvex.PREVIEW_AVAILABLE:
        raise RuntimeError(_tolvex.PREVIEW_UNAVAILABLE.replace("--preview is", "tolvex.preview is"))
    extension = _os.path.splitext(encoded)[1].lower()
    if extension not in (b".html", b".htm"):
        raise ValueError("preview writes an .html file, not %s" % _os.fsdecode(encoded))
    if isinstance(max_triangles, bool) or not isinstance(max_triangles, _numbers.Integral):
        raise TypeError("max_triangles takes a whole number, not %r" % (max_triangles,))
    low, high = _tolvex.LIMITS["min_preview_triangles"], _tolvex.LIMITS["max_input_triangles"]
    if not low <= max_triangles <= high:
        raise ValueError("max_triangles takes a whole number from %d to %d, not %d" % (low, high, max_triangles))
    if hasattr(hulls, "vertices") or not isinstance(hulls, Sequence):
        raise TypeError("preview() takes a list of hulls; wrap a single hull in a list")

    mesh_pair = None
    if mesh is not None:
        if hasattr(mesh, "vertices") and hasattr(mesh, "faces"):
            vertices, faces = mesh.vertices, mesh.faces
        elif isinstance(mesh, Sequence) and len(mesh) == 2:
            vertices, faces = mesh
        else:
            raise TypeError("mesh must have .vertices and .faces, or be a (vertices, faces) pair, or None")
        mesh_pair = (_table(vertices, "vertices", integers=False), _table(faces, "faces", integers=True))

    records = []
    volume_sum, volumes_known = 0.0, True
    for k, hull in enumerate(hulls):
        if not (hasattr(hull, "vertices") and hasattr(hull, "faces")):
            raise TypeError("hulls[%d] has no .vertices and .faces: %s" % (k, type(hull).__name__))
        hull_vertices = _table(hull.vertices, "hulls[%d].vertices" % k, integers=False)
        hull_faces = _table(hull.faces, "hulls[%d].faces" % k, integers=True)
        shown = [("corners", len(hull.vertices)), ("triangles", len(hull.faces))]
        for name in ("volume", "error"):
            value = getattr(hull, name, None)
            if value is not None:
                shown.append((name, value))
        if getattr(hull, "volume", None) is None:
            volumes_known = False
        else:
            volume_sum += float(hull.volume)
        records.append((hull_vertices, hull_faces, "hull_%d" % k, _figures(shown, "hulls[%d]" % k)))

    if figures is None:
        figures = [("hulls", len(records))]
        if volumes_known and records:
            figures.append(("volume", volume_sum))
        if mesh_pair is not None:
            figures += [("input vertices", len(vertices)), ("input triangles", len(faces))]
    if title is None:
        title = _os.path.splitext(_os.path.basename(_os.fsdecode(encoded)))[0]
    _tolvex.preview(mesh_pair, records, encoded, str(title), _figures(options, "options"),
                    _figures(figures, "figures"), int(max_triangles))


def _figures(pairs: Figures, what: str) -> list:
    """(key, JSON text) pairs from a mapping or pairs of plain values."""
    if pairs is None:
        return []
    items = pairs.items() if isinstance(pairs, Mapping) else pairs
    out = []
    for item in items:
        key, value = item
        if hasattr(value, "item") and callable(value.item):  # numpy scalars
            value = value.item()
        if value is not None and not isinstance(value, (bool, int, float, str)):
            raise ValueError("%s: the value of %r must be a number, string, bool or None, not %s"
                             % (what, key, type(value).__name__))
        if isinstance(value, float) and not _math.isfinite(value):
            value = None
        out.append((str(key), _json.dumps(value)))
    return out
