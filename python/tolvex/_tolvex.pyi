# Types of the compiled core; the tolvex package is the interface to use.
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

__version__: str
DEFAULTS: Dict[str, Any]
LIMITS: Dict[str, Any]
OUTPUT_EXTENSIONS: str
FLOAT_SHIFT_LIMIT: float
PREVIEW_AVAILABLE: bool
PREVIEW_UNAVAILABLE: str
DEFAULT_PREVIEW_TRIANGLES: int

class Cancelled(Exception): ...

Vector = Tuple[float, float, float]
# vertices bytes (float64), vertex count, faces bytes (uint32), face count, volume, centroid, low, high
HullRecord = Tuple[bytearray, int, bytearray, int, float, Vector, Vector, Vector]

def decompose(
    vertices: Any,
    faces: Any,
    depth: int,
    concavity: float,
    merge: float,
    max_vertices: int,
    skin_width: float,
    scale: float,
    threads: int,
    progress: Optional[Callable[[str, float], Optional[bool]]],
    method: str,
    max_error: float,
    cover: bool = ...,
    max_hulls: int = ...,
) -> Tuple[List[HullRecord], int]: ...
# largest error, coverage, volume ratio, solid volume, diagonal, per-hull errors
def measure(
    vertices: Any, faces: Any, hulls: Sequence[Tuple[Any, Any]], threads: int
) -> Tuple[float, float, float, float, float, List[float]]: ...
# vertices bytes (float64), vertex count, faces bytes (uint32), face count
def load(path: bytes) -> Tuple[bytearray, int, bytearray, int]: ...
# Returns how far rounding to floats moved a corner, over the diagonal (0: doubles kept).
def save(hulls: Sequence[Tuple[Any, Any, float]], path: bytes) -> float: ...
Figures = Sequence[Tuple[str, str]]  # key, JSON text
def preview(
    mesh: Optional[Tuple[Any, Any]],
    hulls: Sequence[Tuple[Any, Any, str, Figures]],
    path: bytes,
    title: str,
    options: Figures,
    figures: Figures,
    max_triangles: int,
) -> None: ...

# (input, output, split base) paths
BatchItem = Tuple[bytes, bytes, bytes]

def batch_plan(
    inputs: List[bytes], output_folder: bytes, split_folder: bytes, recursive: bool, format: str
) -> Tuple[List[BatchItem], List[Tuple[bytes, bytes]]]: ...
def batch_run_item(
    input: bytes,
    output: bytes,
    split_base: bytes,
    format: str,
    skip_existing: bool,
    allow_external_buffers: bool,
    depth: int,
    concavity: float,
    merge: float,
    max_vertices: int,
    skin_width: float,
    scale: float,
    cover: bool,
    max_hulls: int,
    method: str,
    max_error: float,
    threads: int,
) -> Tuple[str, bytes]: ...
def batch_failed_record(input: bytes, output: bytes, error: bytes) -> bytes: ...
def batch_summary(
    records: List[Tuple[str, bytes]],
    failures: List[Tuple[bytes, bytes]],
    output_folder: bytes,
    split_folder: bytes,
    format: str,
    depth: int,
    concavity: float,
    merge: float,
    max_vertices: int,
    skin_width: float,
    scale: float,
    cover: bool,
    max_hulls: int,
    method: str,
    max_error: float,
    seconds: float,
) -> bytes: ...
def batch_remove_stale_temporaries(outputs: List[bytes]) -> int: ...
