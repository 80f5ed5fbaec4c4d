#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are small, well-formed inputs in each target's byte layout (see the
targets' LLVMFuzzerTestOneInput): simple solids, concave shapes and the degenerate
clouds that hull code must survive, at ordinary, tiny and huge scales. Run it again
after changing a target's layout; the output is the same on every run.
"""

import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

COARSE, FINE, SCALED, RAW = 0, 1, 2, 3


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i16(v):
    return struct.pack("<h", v)


def coordinate_header(form, power=0):
    """The form byte and the scale byte: SCALED multiplies a 16-bit integer by 2^power."""
    assert -95 <= power <= 85
    return u8(form) + u8(power + 95)


def coordinates(form, values):
    out = b""
    for v in values:
        if form == COARSE:
            out += struct.pack("<b", max(-128, min(127, round(v * 4))))
        elif form == FINE:
            out += i16(max(-32768, min(32767, round(v * 256))))
        elif form == SCALED:
            out += i16(max(-32768, min(32767, round(v))))
        else:
            out += struct.pack("<f", v)
    return out


# ---------------------------------------------------------------------------------
# Shapes: (vertices, triangles), triangles counter-clockwise seen from outside.
# ---------------------------------------------------------------------------------

def box(x0, y0, z0, x1, y1, z1):
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    t = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
         (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return v, t


def tetrahedron():
    v = [(0, 0, 0), (4, 0, 0), (0, 4, 0), (0, 0, 4)]
    t = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    return v, t


def octahedron(r):
    v = [(r, 0, 0), (-r, 0, 0), (0, r, 0), (0, -r, 0), (0, 0, r), (0, 0, -r)]
    t = [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5), (0, 3, 5)]
    return v, t


def prism_of(outline, height):
    """An extruded simple polygon (counter-clockwise in x, y), sides and fanned caps."""
    n = len(outline)
    v = [(x, y, 0.0) for x, y in outline] + [(x, y, height) for x, y in outline]
    t = []
    for i in range(n):
        j = (i + 1) % n
        t += [(i, j, n + j), (i, n + j, n + i)]
    # Caps by ear clipping, so that concave outlines stay inside.
    idx = list(range(n))

    def area(a, b, c):
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])

    while len(idx) > 3:
        for k in range(len(idx)):
            a, b, c = idx[k - 1], idx[k], idx[(k + 1) % len(idx)]
            if area(outline[a], outline[b], outline[c]) <= 0:
                continue
            if any(area(outline[a], outline[b], outline[p]) >= 0 and area(outline[b], outline[c], outline[p]) >= 0
                   and area(outline[c], outline[a], outline[p]) >= 0 for p in idx if p not in (a, b, c)):
                continue
            t += [(a, c, b), (n + a, n + b, n + c)]
            idx.pop(k)
            break
    a, b, c = idx
    t += [(a, c, b), (n + a, n + b, n + c)]
    return v, t


def l_shape():
    return prism_of([(0, 0), (8, 0), (8, 2), (2, 2), (2, 8), (0, 8)], 2)


def u_shape():
    return prism_of([(0, 0), (9, 0), (9, 8), (6, 8), (6, 3), (3, 3), (3, 8), (0, 8)], 3)


def ring(major, minor, n, m):
    v = []
    for i in range(n):
        a = 2 * math.pi * i / n
        for j in range(m):
            b = 2 * math.pi * j / m
            r = major + minor * math.cos(b)
            v.append((r * math.cos(a), r * math.sin(a), minor * math.sin(b)))
    t = []
    for i in range(n):
        for j in range(m):
            p = i * m + j
            q = ((i + 1) % n) * m + j
            pj = i * m + (j + 1) % m
            qj = ((i + 1) % n) * m + (j + 1) % m
            t += [(p, q, qj), (p, qj, pj)]
    return v, t


def sphere_points(count, radius, seed):
    rng = random.Random(seed)
    pts = []
    for _ in range(count):
        z = rng.uniform(-1, 1)
        a = rng.uniform(0, 2 * math.pi)
        s = math.sqrt(1 - z * z)
        pts.append((radius * s * math.cos(a), radius * s * math.sin(a), radius * z))
    return pts


def grid_surface(n, size):
    v = [(size * i / n, size * j / n, 0.0) for j in range(n + 1) for i in range(n + 1)]
    t = []
    for j in range(n):
        for i in range(n):
            p = j * (n + 1) + i
            t += [(p, p + 1, p + n + 2), (p, p + n + 2, p + n + 1)]
    return v, t


def flat(points):
    return [c for p in points for c in p]


def scaled(points, s):
    return [(x * s, y * s, z * s) for x, y, z in points]


# ---------------------------------------------------------------------------------
# Per-target layouts
# ---------------------------------------------------------------------------------

def hull_seed(points, flags=1, limit=0, skin=0, stride_extra=0, form=FINE, power=0):
    out = u8(flags)
    if limit < 40:
        out += u8(limit)
    else:
        out += u8(200) + u16(limit - 4)
    out += u8(skin)  # below 128: skin / 256 units
    out += u8(0)  # the default merge tolerance
    out += u8(stride_extra)
    out += coordinate_header(form, power)
    out += u8(len(points))
    out += coordinates(form, flat(points))
    return out


def decompose_seed(mesh, depth=3, concavity=5, merge=5, limit=32, skin=0, form=FINE, power=0):
    v, t = mesh
    out = u8(depth) + u8(int(concavity * 2)) + u8(int(merge * 2)) + u8(limit)
    out += u8(0 if skin == 0 else 160 + int(skin * 64))
    out += coordinate_header(form, power)
    out += u8(len(v)) + coordinates(form, flat(v))
    out += u8(len(t)) + u8(0)  # indices in range
    out += b"".join(u32(i) for tri in t for i in tri)
    return out


def precise_seed(mesh, error=0.03, depth=3, form=FINE, power=0, cancel_at=0, corners=None, cap=0):
    """error: 0.03 to 0.32 in steps of 0.01; depth: 0 to 3 (2 under 12 corners);
    corners: None for the default limit of 64, 0 for none, else 4 to 63."""
    assert 0.03 <= error <= 0.32 and 0 <= depth <= 3
    v, t = mesh
    out = u8(round(error / 0.01) - 3) + u8(depth)
    out += coordinate_header(form, power)
    out += u8(len(v)) + coordinates(form, flat(v))
    out += u8(len(t)) + u8(0)  # indices in range
    out += b"".join(u32(i) for tri in t for i in tri)
    out += u8(cancel_at)
    if corners is None and cap == 0:
        return out
    return out + u8(0 if corners is None else 255 if corners == 0 else corners - 4) + u8(cap)


def quality_seed(mesh, hulls, box=True, iou=False, form=FINE, power=0):
    """hulls: (points, triangles) with corners of their own."""
    v, t = mesh
    out = coordinate_header(form, power) + u8((1 if box else 0) | (2 if iou else 0))
    out += u8(len(v) - 1) + coordinates(form, flat(v))
    out += u8(len(t)) + b"".join(u32(i) for tri in t for i in tri)
    out += u8(len(hulls))
    for hv, ht in hulls:
        out += u8(len(hv)) + u8(0) + coordinates(form, flat(hv))
        out += u8(len(ht)) + b"".join(u32(i) for tri in ht for i in tri)
    return out


def planetri_seed(plane, corners, stride_extra=0, form=FINE, normalise=True):
    out = u8(stride_extra) + u8(0)  # the split's own epsilon
    out += coordinate_header(form)
    out += coordinates(form, plane)
    out += u8(1 if normalise else 0)
    out += coordinates(form, flat(corners))
    return out


def weldtable_seed(points, repeats=(), form=FINE, power=0):
    """repeats: (position in the stream, earlier vertex, nudged axis or None)."""
    out = coordinate_header(form, power)
    stream = []
    for p in points:
        stream.append(("new", p))
    for at, which, axis in repeats:
        stream.insert(at, ("again", which, axis))
    out += u16(len(stream))
    for item in stream:
        if item[0] == "new":
            out += u8(200) + coordinates(form, item[1])
        else:
            _, which, axis = item
            how = 40 if axis is None else axis  # below 32: nudge axis how % 3
            out += u8(how) + u32(which)
    return out


def boxfit_seed(points, other=((0, 0, 0), (1, 1, 1)), stride_extra=0, form=FINE, power=0):
    out = u8(stride_extra) + coordinate_header(form, power)
    out += u8(len(points) - 1) + coordinates(form, flat(points))
    out += coordinates(form, flat(other))
    return out


def obj_text(mesh, corner="{}"):
    v, t = mesh
    lines = ["v {} {} {}".format(*p) for p in v]
    lines += ["f " + " ".join(corner.format(i + 1) for i in tri) for tri in t]
    return ("\n".join(lines) + "\n").encode()


# ---------------------------------------------------------------------------------

def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    cube = box(-2, -2, -2, 2, 2, 2)
    slab = box(0, 0, 0, 10, 6, 0.5)
    line = [(i, 2 * i, 3 * i) for i in range(6)]
    square = [(x, y, 0) for x in range(4) for y in range(4)]
    sphere = sphere_points(200, 20, 1)

    # hull
    write("hull", "cube", hull_seed(cube[0]))
    write("hull", "cube_polygons_reversed", hull_seed(cube[0], flags=2))
    write("hull", "cube_skin", hull_seed(cube[0], flags=5, skin=8))
    write("hull", "tetrahedron", hull_seed(tetrahedron()[0]))
    write("hull", "octahedron_stride16", hull_seed(octahedron(3)[0], stride_extra=1))
    write("hull", "sphere", hull_seed(sphere))
    write("hull", "sphere_limit8", hull_seed(sphere, limit=8))
    write("hull", "sphere_limit4_skin", hull_seed(sphere, flags=5, limit=4, skin=16))
    write("hull", "sphere_limit100", hull_seed(sphere, limit=100))
    write("hull", "one_point", hull_seed([(1, 2, 3)]))
    write("hull", "two_points", hull_seed([(0, 0, 0), (2, 0, 0)]))
    write("hull", "three_points", hull_seed([(0, 0, 0), (1, 0.5, 0.25), (0.25, 1, 0.75)]))
    write("hull", "line", hull_seed(line, form=COARSE))
    write("hull", "flat_square", hull_seed(square, form=COARSE))
    write("hull", "duplicates", hull_seed(cube[0] + cube[0] + [(0, 0, 0)] * 5, form=COARSE))
    write("hull", "tiny_cube", hull_seed(scaled(cube[0], 1000), form=SCALED, power=-80))
    write("hull", "huge_cube", hull_seed(scaled(cube[0], 8000), form=SCALED, power=85))
    write("hull", "far_off_cube", hull_seed([(x + 1e6, y, z) for x, y, z in cube[0]], form=RAW))
    write("hull", "empty", hull_seed([]))
    # A last byte of 1 takes the straightforward reference path.
    write("hull", "sphere_reference_path", hull_seed(sphere) + u8(1))
    write("hull", "cube_skin_reference_path", hull_seed(cube[0], flags=5, skin=8) + u8(1))

    # decompose
    write("decompose", "cube", decompose_seed(cube))
    write("decompose", "cube_depth0", decompose_seed(cube, depth=0))
    write("decompose", "lshape", decompose_seed(l_shape()))
    write("decompose", "lshape_concavity1_skin", decompose_seed(l_shape(), concavity=1, skin=0.25))
    write("decompose", "ushape", decompose_seed(u_shape()))
    write("decompose", "ushape_limit6", decompose_seed(u_shape(), limit=6))
    write("decompose", "ring", decompose_seed(ring(10, 3, 8, 4)))
    write("decompose", "ring_merge30", decompose_seed(ring(10, 3, 8, 4), concavity=0.5, merge=30))
    write("decompose", "tetrahedron", decompose_seed(tetrahedron()))
    write("decompose", "slab", decompose_seed(slab))
    write("decompose", "open_grid", decompose_seed(grid_surface(4, 8)))
    inside_out = (cube[0], [(a, c, b) for a, b, c in cube[1]])
    write("decompose", "inside_out_cube", decompose_seed(inside_out))
    doubled = (cube[0], cube[1] + cube[1])
    write("decompose", "duplicated_triangles", decompose_seed(doubled))
    write("decompose", "one_triangle", decompose_seed(([(0, 0, 0), (4, 0, 0), (0, 4, 0)], [(0, 1, 2)])))
    write("decompose", "one_point", decompose_seed(([(1, 1, 1)] * 3, [(0, 1, 2)])))
    write("decompose", "collinear", decompose_seed((line, [(0, 1, 2), (2, 3, 4), (1, 4, 5)])))
    write("decompose", "tiny_lshape", decompose_seed(
        (scaled(l_shape()[0], 1000), l_shape()[1]), form=SCALED, power=-80))
    write("decompose", "huge_lshape", decompose_seed(
        (scaled(l_shape()[0], 4000), l_shape()[1]), form=SCALED, power=85))
    write("decompose", "empty", decompose_seed(([], [])))
    # The last byte: 1 takes the reference path, 2 runs on two threads.
    write("decompose", "lshape_reference_path", decompose_seed(l_shape()) + u8(1))
    write("decompose", "ushape_two_threads", decompose_seed(u_shape()) + u8(2))
    # The byte after it: k cancels the run at its k-th progress report.
    write("decompose", "ushape_cancelled_splitting", decompose_seed(u_shape()) + u8(2) + u8(2))
    write("decompose", "ring_cancelled_late", decompose_seed(ring(10, 3, 8, 4)) + u8(0) + u8(12))

    # precise
    write("precise", "cube", precise_seed(cube))
    write("precise", "lshape", precise_seed(l_shape()))
    write("precise", "ushape", precise_seed(u_shape()))
    write("precise", "ushape_depth1", precise_seed(u_shape(), depth=1))
    write("precise", "ring", precise_seed(ring(10, 3, 5, 4), error=0.05))
    write("precise", "slab", precise_seed(slab))
    write("precise", "open_grid", precise_seed(grid_surface(4, 8)))
    write("precise", "inside_out_cube", precise_seed(inside_out))
    write("precise", "duplicated_triangles", precise_seed(doubled))
    write("precise", "two_overlapping_cubes", precise_seed(
        (cube[0] + [(x + 1, y + 1, z) for x, y, z in cube[0]], cube[1] + [(a + 8, b + 8, c + 8) for a, b, c in cube[1]])))
    write("precise", "one_triangle", precise_seed(([(0, 0, 0), (4, 0, 0), (0, 4, 0)], [(0, 1, 2)])))
    write("precise", "one_point", precise_seed(([(1, 1, 1)] * 3, [(0, 1, 2)])))
    write("precise", "collinear", precise_seed((line, [(0, 1, 2), (2, 3, 4), (1, 4, 5)])))
    write("precise", "tiny_lshape", precise_seed(
        (scaled(l_shape()[0], 1000), l_shape()[1]), form=SCALED, power=-80))
    write("precise", "huge_lshape", precise_seed(
        (scaled(l_shape()[0], 4000), l_shape()[1]), form=SCALED, power=10))
    write("precise", "lshape_beyond_1e9", precise_seed(
        (scaled(l_shape()[0], 4000), l_shape()[1]), form=SCALED, power=20))
    write("precise", "far_off_cube", precise_seed(([(x + 1e6, y, z) for x, y, z in cube[0]], cube[1]), form=RAW))
    soup_rng = random.Random(7)
    soup_points = [(soup_rng.uniform(-8, 8), soup_rng.uniform(-8, 8), soup_rng.uniform(-8, 8)) for _ in range(30)]
    write("precise", "soup", precise_seed((soup_points, [(3 * i, 3 * i + 1, 3 * i + 2) for i in range(10)])))
    write("precise", "empty", precise_seed(([], [])))
    write("precise", "ring_no_corner_limit", precise_seed(ring(10, 3, 5, 4), error=0.03, corners=0))
    write("precise", "ring_8_corners_cap_3", precise_seed(ring(10, 3, 5, 4), error=0.03, corners=8, cap=3))
    write("precise", "soup_cap_2", precise_seed((soup_points, [(3 * i, 3 * i + 1, 3 * i + 2) for i in range(10)]), cap=2))
    write("precise", "ushape_cancelled_splitting", precise_seed(u_shape(), cancel_at=2))
    write("precise", "lshape_cancelled_late", precise_seed(l_shape(), cancel_at=9))

    # quality
    write("quality", "cube_in_its_box", quality_seed(cube, []))
    write("quality", "lshape_two_boxes", quality_seed(l_shape(), [box(0, 0, 0, 8, 2, 2), box(0, 0, 0, 2, 8, 2)], iou=True))
    write("quality", "lshape_one_box_missing", quality_seed(l_shape(), [box(0, 0, 0, 8, 2, 2)], box=False, iou=True))
    write("quality", "open_grid_flat_box", quality_seed(grid_surface(4, 8), [box(0, 0, 0, 8, 8, 0)], box=False))
    write("quality", "hull_inside_out", quality_seed(cube, [(cube[0], [(a, c, b) for a, b, c in cube[1]])], box=False))
    write("quality", "hull_without_faces", quality_seed(cube, [(cube[0], [])], box=False))
    write("quality", "tiny", quality_seed((scaled(cube[0], 1000), cube[1]), [], form=SCALED, power=-80))
    write("quality", "huge", quality_seed((scaled(cube[0], 8000), cube[1]), [], form=SCALED, power=85, iou=True))

    # planetri
    tri = [(0, 0, 0), (4, 0, 0), (0, 4, 0)]
    write("planetri", "all_front", planetri_seed((0, 0, 1, 1), tri))
    write("planetri", "all_back", planetri_seed((0, 0, 1, -1), tri))
    for k, name in enumerate(["x", "y"]):
        n = [0, 0, 0]
        n[k] = 1
        write("planetri", "cut_" + name, planetri_seed(tuple(n) + (-1,), tri))
        write("planetri", "cut_" + name + "_flipped", planetri_seed(tuple(-c for c in n) + (1,), tri))
    write("planetri", "corner_on_plane", planetri_seed((1, 0, 0, 0), [(0, 0, 0), (4, -2, 0), (-4, 2, 0)]))
    write("planetri", "edge_on_plane", planetri_seed((1, 0, 0, 0), [(0, 0, 0), (0, 4, 0), (-4, 2, 0)]))
    write("planetri", "slanted_stride20", planetri_seed((1, 1, 1, -2), tri, stride_extra=2))
    write("planetri", "zero_normal", planetri_seed((0, 0, 0, 0), tri, normalise=False))

    # weldtable
    write("weldtable", "cube_corners", weldtable_seed(cube[0], repeats=[(8, 0, None), (9, 3, 0), (10, 5, 2)]))
    write("weldtable", "near_cells", weldtable_seed(
        [(1.00001, 0, 0), (1.00009, 0, 0), (0.99999, 0, 0), (-0.00005, 0, 0), (0.00005, 0, 0),
         (-0.00015, 0, 0), (0.00015, 0, 0), (0.7, 0.7, 0.7)], form=RAW))
    write("weldtable", "sphere", weldtable_seed(sphere, repeats=[(50, 10, None), (100, 20, 1)]))
    write("weldtable", "huge", weldtable_seed([(3e5, 0, 0), (-3e5, 0, 0), (1e30, 1e30, 1e30), (2.5e5, 1, 1)],
                                              form=RAW))
    write("weldtable", "tiny", weldtable_seed(scaled(cube[0], 1000), form=SCALED, power=-80))

    # boxfit
    write("boxfit", "cube", boxfit_seed(cube[0], other=((2, 2, 2), (3, 3, 3))))
    write("boxfit", "slab", boxfit_seed(slab[0], other=((11, 0, 0), (12, 1, 1))))
    write("boxfit", "one_point", boxfit_seed([(1, 2, 3)]))
    write("boxfit", "line", boxfit_seed(line, form=COARSE))
    write("boxfit", "tilted_rod", boxfit_seed([(i, i * 0.5, i * 0.25) for i in range(10)]))
    write("boxfit", "octahedron_stride16", boxfit_seed(octahedron(5)[0], stride_extra=1))
    write("boxfit", "huge", boxfit_seed(scaled(cube[0], 8000), form=SCALED, power=85))
    write("boxfit", "tiny", boxfit_seed(scaled(cube[0], 1000), form=SCALED, power=-80))
    write("boxfit", "tilted_rod_reference_path",
          boxfit_seed([(i, i * 0.5, i * 0.25) for i in range(10)]) + u8(1))

    # obj_reader
    write("obj_reader", "cube.obj", obj_text(cube))
    write("obj_reader", "cube_slashes.obj", obj_text(cube, "{0}/{0}/{0}"))
    write("obj_reader", "cube_normals.obj", obj_text(cube, "{0}//{0}"))
    write("obj_reader", "lshape.obj", obj_text(l_shape()))
    write("obj_reader", "negative_indices.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf -4 -3 -2\nf -4 -2 -1\n")
    write("obj_reader", "polygon_crlf_tabs.obj",
          b"# a square\r\nv\t0 0 0\r\nv 1\t0 0\r\nv 1 1 0\r\nv 0 1 0 1.0\r\nvn 0 0 1\r\nf 1 2 3 4\r\n")
    write("obj_reader", "forward_reference.obj", b"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n")
    write("obj_reader", "other_statements.obj",
          b"mtllib a.mtl\no thing\ng group\nusemtl red\ns off\nvt 0 0\nv 1e-3 -2.5E+2 +3\nv 4 5 6\n"
          b"v 7 8 9 # trailing\nl 1 2\nf 1/1 2/1 3/1\n")
    write("obj_reader", "errors_index0.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n")
    write("obj_reader", "errors_nan.obj", b"v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    write("obj_reader", "errors_junk.obj", b"v 1.5x 0 0\n")
    write("obj_reader", "errors_two_corners.obj", b"v 0 0 0\nv 1 0 0\nf 1 2\n")
    write("obj_reader", "errors_huge_index.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999999\n")
    write("obj_reader", "no_faces.obj", b"v 0 0 0\nv 1 0 0\n")
    write("obj_reader", "empty.obj", b"")
    write("obj_reader", "extremes.obj", b"v 1e30 -1e-20 3.4028234e38\nv 1e-45 0 0\nv 0 1 0\nf 1 2 3\n")


if __name__ == "__main__":
    main()
