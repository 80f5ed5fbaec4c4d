"""The precise method through the package: the command's hulls byte for byte, the
bound met, and measure's figures as the command's summary gives them."""

import json

import pytest
import tolvex

from conftest import l_shape, run_command, torus, write_obj

CASES = [
    ("torus", torus, 0.02),
    ("l_shape_loose", l_shape, 0.1),
]


@pytest.mark.parametrize("name,make,bound", CASES)
def test_same_hulls_as_the_command(command, tmp_path, name, make, bound):
    vertices, faces = make()
    mesh_path = tmp_path / (name + ".obj")
    write_obj(mesh_path, vertices, faces)
    mesh = tolvex.load(mesh_path)
    hulls = tolvex.decompose(mesh, method="precise", max_error=bound)
    ours = tmp_path / "package.obj"
    tolvex.save(hulls, ours)
    out = tmp_path / "command.obj"
    summary = tmp_path / "command.json"
    run_command(command, mesh_path, "-q", "-o", out, "--json", summary, "--method", "precise", "--max-error", bound)
    assert ours.read_bytes() == out.read_bytes()

    quality = tolvex.measure(mesh, hulls)
    figures = json.loads(summary.read_text())
    assert quality.error == pytest.approx(figures["quality"]["error"], rel=1e-8)
    assert quality.coverage == pytest.approx(figures["quality"]["coverage"], rel=1e-8)
    assert quality.volume_ratio == pytest.approx(figures["quality"]["volumeRatio"], rel=1e-8)
    assert quality.solid_volume == pytest.approx(figures["quality"]["solidVolume"], rel=1e-8)
    assert quality.diagonal == pytest.approx(figures["quality"]["diagonal"], rel=1e-8)
    # Every hull holds its piece, so together they hold the solid.
    assert quality.volume_ratio >= 1.0 - 1e-6
    assert quality.errors == pytest.approx([h["error"] for h in figures["hulls"]], rel=1e-8)
    assert quality.error <= bound
    assert quality.coverage >= 0.9999


def test_precise_covers_what_classic_leaves_out():
    vertices, faces = torus()
    classic = tolvex.measure(vertices, faces, tolvex.decompose(vertices, faces))
    precise = tolvex.measure(vertices, faces, tolvex.decompose(vertices, faces, method="precise"))
    # The classic hulls are rebuilt under 32 corners and leave much of the tube out.
    assert classic.coverage < 0.9
    assert precise.coverage >= 0.9999
    assert precise.error <= 0.02


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"method": "fast"}, ValueError),
        ({"method": "precise", "max_error": 0.0}, ValueError),
        ({"method": "precise", "max_error": 2.0}, ValueError),
        ({"method": "precise", "max_error": float("nan")}, ValueError),
        ({"method": "precise", "max_error": "0.1"}, TypeError),
        # The classic method has no error bound: a bound passed to it would be ignored.
        ({"max_error": 0.05}, ValueError),
        ({"method": "classic", "max_error": 0.02}, ValueError),
    ],
)
def test_bad_values_refused(kwargs, error):
    vertices, faces = torus()
    with pytest.raises(error):
        tolvex.decompose(vertices, faces, **kwargs)


def test_measure_refuses_what_is_not_a_hull():
    vertices, faces = torus()
    with pytest.raises(TypeError):
        tolvex.measure(vertices, faces, [object()])
