"""Reaching the Dask scheduler of a cluster run (KORA.cluster) and asking it about its workers: the scheduler's
address (given, or read from a scheduler file), the client's connection, the cluster's size, and the probe of
every worker, which must import the module and be of this build.

Every question to the scheduler is answered within the connect timeout, or the scheduler is lost: one that is
stopped keeps its connections open and would leave a question of Dask's own without an answer for ever.

Nothing here imports ``distributed`` at import time.
"""

import asyncio
import concurrent.futures
import json
import threading
import time
import uuid

from KORA.cluster_tasks import build_identity, probe_worker
from KORA.bounded_files import SCHEDULER_FILE_BYTES, read_text

__all__ = ["CANCELLED", "EXTENSION_MODULE", "ClusterError", "one_line", "lost_scheduler", "scheduler_address",
           "connect_client", "cluster_threads", "probe", "other_build", "start_gather"]

# What a worker must be able to import, as the pipeline does (the extension and the package's conversions).
EXTENSION_MODULE = "KORA.MapCppTrackerPRSeed"

# Seconds between two looks for a first worker while the run waits for one.
WORKER_POLL_INTERVAL = 0.1

# Seconds between two looks for a stopping signal while an answer of the scheduler is waited for.
STOP_CHECK_INTERVAL = 0.1

# What a fetch of futures that the client cancelled, when it lost the scheduler, raises: Dask's CancelledError
# (concurrent.futures'), which comes through asyncio.run_coroutine_threadsafe as asyncio's, no Exception.
CANCELLED = (concurrent.futures.CancelledError, asyncio.CancelledError)


class ClusterError(Exception):
    """The scheduler cannot be reached, has no worker able to run the module, or was lost: exit status 2."""


def one_line(error):
    """``error`` as one line for a message: its type's name and its text with the white space collapsed."""
    text = " ".join(str(error).split())
    return "%s: %s" % (type(error).__name__, text) if text else type(error).__name__


def lost_scheduler(address, where):
    """The ClusterError of a scheduler lost ``where`` ("at lines N to M", "while ...")."""
    return ClusterError("lost the Dask scheduler at %s (%s)" % (address, where))


def scheduler_address(address, scheduler_file):
    """The address to connect to: ADDRESS, or the "address" of a scheduler file as dask-scheduler writes it."""
    if scheduler_file is None:
        return address
    try:
        info = json.loads(read_text(scheduler_file, SCHEDULER_FILE_BYTES, "a scheduler file"))
    except OSError as error:  # FileTooLarge among them
        raise ClusterError("cannot read scheduler file %s: %s"
                           % (scheduler_file, error.strerror or error)) from None
    except ValueError as error:  # UnicodeDecodeError among them
        raise ClusterError("scheduler file %s is not JSON: %s" % (scheduler_file, error)) from None
    if not isinstance(info, dict) or not isinstance(info.get("address"), str):
        raise ClusterError("scheduler file %s holds no scheduler address" % scheduler_file)
    return info["address"]


def _check_protocol(address):
    """Refuse an address whose protocol cannot reach a scheduler of another process (ClusterError)."""
    from distributed.comm.addressing import parse_address
    from distributed.comm.registry import backends
    scheme = parse_address(address)[0]
    if scheme == "inproc":
        raise ClusterError("cannot reach the Dask scheduler at %s: an inproc:// address reaches only a scheduler in "
                           "the same process" % address)
    if scheme not in backends:
        raise ClusterError("cannot reach the Dask scheduler at %s: Dask has no protocol %s:// (it has %s)"
                           % (address, scheme, ", ".join("%s://" % name for name in sorted(backends))))


def connect_client(address, timeout):
    """A new Dask client of the scheduler at ``address``, connected within ``timeout`` seconds; the caller
    closes it."""
    import distributed
    _check_protocol(address)
    try:
        return distributed.Client(address, timeout=timeout)
    except ImportError as error:  # a protocol whose library is missing (ucx:// without ucx-py)
        scheme = address.partition("://")[0]
        raise ClusterError("cannot reach the Dask scheduler at %s: Dask's %s:// protocol needs a module that this "
                           "Python does not have (%s)" % (address, scheme, one_line(error))) from None
    except (OSError, ValueError, TypeError) as error:  # refused, timed out, or not an address
        raise ClusterError("cannot reach the Dask scheduler at %s: %s" % (address, one_line(error))) from None


async def _ask_threads(client, timeout):
    return await asyncio.wait_for(client.scheduler.ncores(), timeout)


def cluster_threads(client, timeout, check_stop=lambda: None):
    """{worker: threads} as the scheduler tells it now, or None when it gives no answer within ``timeout``
    seconds (gone, stopped or out of reach); ``check_stop()`` is called while the answer is waited for, and what
    it raises goes through."""
    question = _ask_threads(client, timeout)
    try:
        ask = asyncio.run_coroutine_threadsafe(question, client.loop.asyncio_loop)
    except Exception:  # the client's loop is closed
        question.close()
        return None
    try:
        while not concurrent.futures.wait([ask], timeout=STOP_CHECK_INTERVAL).done:
            check_stop()
    finally:
        ask.cancel()  # nothing once it is done
    try:
        return dict(ask.result())
    except (Exception, *CANCELLED):
        return None


def other_build(worker, where, build, address):
    """The message of a worker of another build (``build``: its build_identity, or None when it has none)."""
    return ("the worker %s (%s) of the Dask scheduler at %s runs another build of KORA (%s; here %s)"
            % (worker, where, address, build or "one without a build identity", build_identity()))


def start_gather(client, futures):
    """The results of ``futures``, fetched by Client.gather on a thread of its own: a concurrent.futures.Future,
    which a wait with a timeout leaves going (a timeout of Dask's own cancels the transfer in progress, which then
    starts again from nothing the next time: a result that takes longer never arrives). A fetch that nobody waits
    for any more ends with the futures (cancelled, or released by the client's close); its thread, a daemon,
    never holds the process back."""
    fetch = concurrent.futures.Future()

    def gather():
        try:
            result = client.gather(futures)
        except BaseException as error:  # CancelledError among them
            fetch.set_exception(error)
        else:
            fetch.set_result(result)

    fetch.set_running_or_notify_cancel()
    threading.Thread(target=gather, name="kora-gather", daemon=True).start()
    return fetch


def probe(client, address, timeout):
    """(workers that can import the module, one line for each worker that cannot), after a probe task on every
    worker; waits at most ``timeout`` seconds for a worker to join and as long for the probes' answers. A
    worker of another build than this process's, and a scheduler lost meanwhile, are a ClusterError."""
    # Polled rather than Client.wait_for_workers, whose timeout leaves an asyncio future with an exception
    # nobody retrieves: asyncio then prints "Future exception was never retrieved" to stderr at random.
    deadline = time.monotonic() + timeout
    while True:
        threads = cluster_threads(client, timeout)
        if threads is None:
            raise lost_scheduler(address, "while waiting for a worker")
        if threads:
            break
        if time.monotonic() >= deadline:
            raise ClusterError("the Dask scheduler at %s has no worker (none joined within %g s)"
                               % (address, timeout))
        time.sleep(WORKER_POLL_INTERVAL)
    probes = {worker: client.submit(probe_worker, key="kora-probe-%s" % uuid.uuid4().hex, workers=[worker],
                                    allow_other_workers=False, pure=False)
              for worker in sorted(threads)}
    # Polled for the same reason as the workers above; the silent ones are listed below.
    deadline = time.monotonic() + timeout
    while any(future.status == "pending" for future in probes.values()) and time.monotonic() < deadline:
        time.sleep(WORKER_POLL_INTERVAL)
    finished = [worker for worker, future in probes.items() if future.status == "finished"]
    fetch = start_gather(client, [probes[worker] for worker in finished])  # a few bytes each
    try:
        answers = dict(zip(finished, fetch.result(timeout=timeout)))
    except (Exception, *CANCELLED):  # TimeoutError among them: no answer, below
        answers = {}
    # Probes of a lost scheduler are cancelled, or never answered: that, and not the workers, is the fault.
    if len(answers) < len(probes) and cluster_threads(client, timeout) is None:
        raise lost_scheduler(address, "while probing its workers")
    able, unable, strangers = [], [], []
    for worker, future in probes.items():
        if worker in answers:
            answer = answers[worker]
            able.append(worker)
            # An earlier build's probe says only where the worker runs.
            where, build = answer if isinstance(answer, tuple) and len(answer) == 2 else (answer, None)
            if build != build_identity():
                strangers.append(other_build(worker, where, build, address))
        elif future.status == "error":
            unable.append("%s: %s" % (worker, one_line(future.exception())))
        else:
            unable.append("%s: no answer within %g s" % (worker, timeout))
        future.release()
    if strangers:
        more = "; and %d more workers of another build" % (len(strangers) - 1) if len(strangers) > 1 else ""
        raise ClusterError(strangers[0] + more)
    if not able:
        more = "; and %d more" % (len(unable) - 1) if len(unable) > 1 else ""
        raise ClusterError("no worker of the Dask scheduler at %s can import %s (%s%s)"
                           % (address, EXTENSION_MODULE, unable[0], more))
    return able, unable
