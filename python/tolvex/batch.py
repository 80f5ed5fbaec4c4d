"""Folders of meshes on local processes or on a Dask cluster: tolvex.batch.

The meshes, the names of their outputs and the summary are those of the command's
batch mode (``tolvex a.obj dir/ -o out/``): the same code plans the run, decomposes
each mesh and writes the summary, so both give the same files.
"""

import concurrent.futures as _futures
import json as _json
import multiprocessing as _multiprocessing
import os as _os
import time as _time
import uuid as _uuid
from concurrent.futures.process import BrokenProcessPool as _BrokenProcessPool
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from . import _tolvex

PathLike = Union[str, bytes, _os.PathLike]
BatchProgress = Callable[[int, int, Dict[str, Any]], Any]

_FORMATS = ("obj", "stl", "ply", "off", "glb")


def batch(
    paths: Union[PathLike, Sequence[PathLike]],
    out_dir: Optional[PathLike] = None,
    client: Any = None,
    *,
    recursive: bool = False,
    skip_existing: bool = False,
    format: str = "obj",
    split: Optional[PathLike] = None,
    summary: Optional[PathLike] = None,
    jobs: int = 0,
    threads: int = 0,
    retries: int = 2,
    progress: Optional[BatchProgress] = None,
    allow_external_buffers: bool = False,
    **options: Any,
) -> Dict[str, Any]:
    """Decompose many meshes, several at a time, on local processes or a Dask cluster.

    Each mesh is read, decomposed and written as the tolvex command's batch mode
    does it: folders among paths are searched for mesh files (their sub-folders
    too with recursive), and each mesh's hulls go to
    out_dir/<path below the folder>/<stem>.hulls.<format>, or beside the mesh
    without out_dir; meshes that share a stem keep their extension in the name
    (a.obj.hulls.obj). An output appears only complete: it is written beside its
    target and renamed into place. A mesh that fails is reported in the summary
    with its error while the others go on.

    Args:
        paths: a mesh file or folder, or a sequence of them.
        out_dir: the folder for the outputs; None writes each beside its input.
        client: a dask.distributed Client. Each mesh is then one task on its
            cluster; a task whose worker dies is run again on another worker
            (as often as the scheduler's distributed.scheduler.allowed-failures
            allows) and one that raises is retried `retries` times. The paths
            must name the same files on the workers as here (a shared file
            system); they are made absolute, so the summary holds absolute
            paths. None runs the meshes on local processes.
        recursive: search the folders' sub-folders too.
        skip_existing: leave meshes whose output exists (to resume a run).
        format: output format: "obj", "stl", "ply", "off" or "glb".
        split: a folder for one file per hull as well, laid out as out_dir.
        summary: also write the summary as JSON to this file.
        jobs: local processes, 0: one per core (no more than there are
            meshes). Not used with a client.
        threads: library threads per mesh; 0: the cores shared out among the
            local processes, and 1 on a cluster (its workers run tasks side by
            side already). The results do not depend on it.
        retries: with a client, runs again of a task that raised; locally, how
            often a mesh is run again after its process died.
        progress: called as progress(done, total, record) on the calling
            thread each time a mesh is done; record is its summary entry.
        allow_external_buffers: let a glTF read buffer and image files
            outside its folder (the command's --allow-external-buffers).
        **options: the decomposition's parameters, as tolvex.decompose takes
            them: method ("classic", the default, or "precise"), max_error
            (method="precise" only), depth, concavity, merge, skin_width
            (these four method="classic" only, as on the command line),
            max_vertices, scale, cover, max_hulls. Every mesh is decomposed
            with them; the summary's "parameters" name the method and, for
            the precise one, its max_error.

    Returns:
        The summary, as the command's --json writes it: "counts" (meshes,
        succeeded, failed, skipped, unsearchable), "meshes" (one entry per mesh
        in plan order, with "status" and, when failed, "error"), "parameters",
        "output", "unsearchable" and "seconds".

    Raises:
        ValueError: a parameter out of range, two inputs that would write the
            same output, or a summary that would overwrite an input or an
            output (nothing is started then).
        TypeError: a parameter of the wrong type or an unknown option.

    Locally the meshes run in fresh processes ("spawn"): a script that calls
    batch must do so under ``if __name__ == "__main__":``.
    """
    from . import _hull_limits, _path, _real, _whole, _DEFAULTS, _LIMITS  # the package's checks

    started = _time.monotonic()
    unknown = sorted(set(options) - {"depth", "concavity", "merge", "max_vertices", "skin_width", "scale", "cover",
                                     "max_hulls", "method", "max_error"})
    if unknown:
        raise TypeError("batch() got unexpected options: %s" % ", ".join(unknown))
    method = options.get("method", "classic")
    if method not in ("classic", "precise"):
        raise ValueError("method takes 'classic' or 'precise', not %r" % (method,))
    # As the command's batch mode refuses them: an option the method would not use.
    if method == "precise":
        for classic_only in ("depth", "concavity", "merge", "skin_width"):
            if classic_only in options:
                raise ValueError("%s belongs to method='classic', not 'precise'" % classic_only)
    elif "max_error" in options:
        raise ValueError("max_error belongs to method='precise'")
    max_error = _real("max_error", options.get("max_error", _DEFAULTS["max_error"]), 0.0, 1.0, "a fraction")
    if max_error == 0.0:
        raise ValueError("max_error takes a fraction above 0, up to 1, not 0")
    max_vertices, cover, max_hulls = _hull_limits(
        method, options.get("max_vertices"), options.get("cover"), options.get("max_hulls", 0))
    parameters = (
        _whole("depth", options.get("depth", _DEFAULTS["depth"]), 0, _LIMITS["max_depth"]),
        _real("concavity", options.get("concavity", _DEFAULTS["concavity"]), 0.0, 100.0, "a percentage"),
        _real("merge", options.get("merge", _DEFAULTS["merge"]), 0.0, 100.0, "a percentage"),
        max_vertices,
        _real("skin_width", options.get("skin_width", _DEFAULTS["skin_width"]), 0.0, float("inf"), "a length"),
        _real("scale", options.get("scale", 100.0), 0.0, _LIMITS["max_scale"], "a diagonal", single=False),
        cover,
        max_hulls,
        method,
        max_error,
    )
    if not isinstance(allow_external_buffers, bool):
        raise TypeError("allow_external_buffers takes True or False, not %r" % (allow_external_buffers,))
    if not isinstance(format, str) or format.lower() not in _FORMATS:
        raise ValueError("format takes %s, not %r" % (", ".join(_FORMATS), format))
    format = format.lower()
    jobs = _whole("jobs", jobs, 0, 1024)
    threads = _whole("threads", threads, 0, _LIMITS["max_threads"])
    retries = _whole("retries", retries, 0, 100)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None, not %s" % type(progress).__name__)
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    # A worker's working folder need not be ours: tasks get whole paths.
    whole = _os.path.abspath if client is not None else (lambda p: p)
    inputs = [whole(_path(p)) for p in paths]
    out = whole(_path(out_dir)) if out_dir is not None else b""
    split_folder = whole(_path(split)) if split is not None else b""

    items, unsearchable = _tolvex.batch_plan(inputs, out, split_folder, bool(recursive), format)
    outputs = [item[1] for item in items]
    if summary is not None:
        summary = _path(summary)
        target = _os.path.realpath(summary)
        for input_path, output, _ in items:
            if target == _os.path.realpath(input_path):
                raise ValueError("the summary %s would overwrite an input" % _os.fsdecode(summary))
            if target == _os.path.realpath(output):
                raise ValueError("the summary and an output are both %s" % _os.fsdecode(summary))
    _tolvex.batch_remove_stale_temporaries(outputs)  # left by a run that was killed

    settings = (format, bool(skip_existing), allow_external_buffers) + parameters
    records: List[Optional[Tuple[str, bytes]]] = [None] * len(items)
    finished = [0]

    def done(index: int, record: Tuple[str, bytes]) -> None:
        records[index] = record
        finished[0] += 1
        if progress is not None:
            progress(finished[0], len(items), _json.loads(_text(record[1])))

    if items:
        if client is None:
            _run_local(items, settings, jobs, threads, retries, done)
        else:
            _run_on_cluster(client, items, settings, threads or 1, retries, done)
    # A worker that died while writing leaves its temporary behind.
    _tolvex.batch_remove_stale_temporaries(outputs)

    text = _tolvex.batch_summary(
        [r for r in records if r is not None], unsearchable, out, split_folder, format,
        *parameters, _time.monotonic() - started)
    if summary is not None:
        _write_whole(summary, text)
    return _json.loads(_text(text))


def _text(data: bytes) -> str:
    """JSON bytes as text; a path that is not UTF-8 keeps its bytes as surrogates."""
    return data.decode("utf-8", "surrogateescape")


def _write_whole(path: bytes, data: bytes) -> None:
    """Writes data to path through a temporary beside it, renamed into place."""
    folder = _os.path.dirname(path) or b"."
    temporary = _os.path.join(folder, b"." + _os.path.basename(path) + b".tolvex-" +
                              _uuid.uuid4().hex[:6].encode())
    try:
        with open(temporary, "wb") as f:
            f.write(data)
            f.flush()
            _os.fsync(f.fileno())
        _os.replace(temporary, path)
    except BaseException:
        try:
            _os.unlink(temporary)
        except OSError:
            pass
        raise


def _run_item(item: Tuple[bytes, bytes, bytes], settings: tuple, threads: int) -> Tuple[str, bytes]:
    """One mesh, start to end, in whichever process runs it."""
    input_path, output, split_base = item
    return _tolvex.batch_run_item(input_path, output, split_base, *settings, threads)


def _failed(item: Tuple[bytes, bytes, bytes], error: str) -> Tuple[str, bytes]:
    return "failed", _tolvex.batch_failed_record(item[0], item[1], _os.fsencode(error))


# The usual reason why no local process ever gets to a mesh: each one starts afresh and
# imports the caller's main script, which then calls batch() again (or, read from
# standard input, cannot be imported at all).
_NO_PROCESS_STARTED = ("; no process started: a script that calls tolvex.batch must be a file and call it "
                       "under if __name__ == \"__main__\":")


def _run_local(items, settings, jobs, threads, retries, done) -> None:
    cores = _os.cpu_count() or 1
    workers = min(jobs or cores, len(items))
    per_mesh = threads or max(1, cores // workers)
    attempts = [0] * len(items)
    pending = list(range(len(items)))
    context = _multiprocessing.get_context("spawn")
    any_ran = False  # no mesh at all coming back means the processes could not even start
    while pending:
        broken = []
        pool = _futures.ProcessPoolExecutor(max_workers=min(workers, len(pending)), mp_context=context)
        try:
            running = {pool.submit(_run_item, items[i], settings, per_mesh): i for i in pending}
            for future in _futures.as_completed(running):
                index = running[future]
                try:
                    record = future.result()
                except _BrokenProcessPool:
                    broken.append(index)
                    continue
                except Exception as error:  # raised inside the worker: not worth a rerun
                    record = _failed(items[index], "%s: %s: %s" % (_os.fsdecode(items[index][0]),
                                                                   type(error).__name__, error))
                any_ran = True
                done(index, record)
        finally:
            # On an exception here (the progress callback's, Ctrl-C) the meshes not
            # started are dropped; those under way finish their files.
            pool.shutdown(wait=True, cancel_futures=True)
        # When a process dies the pool stops, and every mesh not finished runs again.
        pending = []
        for index in sorted(broken):
            attempts[index] += 1
            if attempts[index] > retries:
                done(index, _failed(items[index], "%s: the process decomposing it died (%d attempt%s)%s"
                                    % (_os.fsdecode(items[index][0]), attempts[index],
                                       "" if attempts[index] == 1 else "s",
                                       "" if any_ran else _NO_PROCESS_STARTED)))
            else:
                pending.append(index)


def _run_on_cluster(client, items, settings, threads, retries, done) -> None:
    from distributed import as_completed  # only needed with a client

    run = _uuid.uuid4().hex[:12]
    count = len(items)
    submitted = client.map(_run_item, items, [settings] * count, [threads] * count,
                           key=["tolvex-batch-%s-%d" % (run, index) for index in range(count)],
                           pure=False, retries=retries)
    futures = {future: index for index, future in enumerate(submitted)}
    try:
        for future in as_completed(futures):
            index = futures[future]
            try:
                record = future.result()
            except Exception as error:  # raised in the task, or KilledWorker: its workers kept dying
                record = _failed(items[index], "%s: %s: %s" % (_os.fsdecode(items[index][0]),
                                                               type(error).__name__, error))
            done(index, record)
    finally:
        for future in futures:
            future.release()
