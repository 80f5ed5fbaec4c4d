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
    cover: bool = ...,
    max_hulls: int = ...,
) -> Tuple[List[HullRecord], int]: ...
def load(path: bytes) -> Tuple[bytearray, int, bytearray, int]: ...
def save(hulls: Sequence[Tuple[Any, Any, float]], path: bytes) -> None: ...
