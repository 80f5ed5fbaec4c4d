#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Tolvex need, where missing
# (through sudo only when not run as root), then builds the tolvex command and
# decomposes the sample mug into examples/mug.hulls.obj.
#
#   tools/setup.sh               install, build, run on the sample
#   tools/setup.sh --deps-only   only install (what .ci/run uses)
set -euo pipefail
cd "$(dirname "$0")/.."

deps_only=0
case "${1:-}" in
  "") ;;
  --deps-only) deps_only=1 ;;
  -h | --help)
    sed -n '2,7s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "tools/setup.sh: unknown option '$1' (try --help)" >&2
    exit 2
    ;;
esac

# Compilers, CMake and ninja; the test, benchmark and command-line libraries; the
# Python package's build and test needs (Dask for its cluster batch); pkg-config for
# the installed package's test; clang's runtime for the fuzz targets; the XML library
# of the robot descriptions and the reference URDF parser its tests check with; the
# browser that the --preview page's test opens.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libcli11-dev libassimp-dev nlohmann-json3-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-distributed pkgconf
          libpugixml-dev liburdfdom-tools chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# node and npm bundle the --preview page; one installed another way (nodesource) serves.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "tools/setup.sh: these packages are missing and installing them needs root (there is no sudo):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
((deps_only)) && exit 0

cmake --preset release
cmake --build --preset release --target tolvex
build/release/cli/tolvex examples/mug.obj
