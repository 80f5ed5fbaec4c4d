# Types of the compiled core; the tolvex package is the interface to use.
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

__version__: str
DEFAULTS: Dict[str, Any]
LIMITS: Dict[str, Any]
OUTPUT_EXTENSIONS: str

class Cancelled(Exception): ...

Vector = Tuple[float, float, float]
# vertices bytes, vertex count, faces bytes, face count, volume, centroid, low, high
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
) -> Tuple[List[HullRecord], int]: ...
def load(path: bytes) -> Tuple[bytearray, int, bytearray, int]: ...
def save(hulls: Sequence[Tuple[Any, Any, float]], path: bytes) -> None: ...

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
    depth: int,
    concavity: float,
    merge: float,
    max_vertices: int,
    skin_width: float,
    scale: float,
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
    seconds: float,
) -> bytes: ...
def batch_remove_stale_temporaries(outputs: List[bytes]) -> int: ...
