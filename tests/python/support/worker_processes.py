"""Worker processes for multi-process tests.

Workers are forked from a fork server that has already imported the module,
so a test can afford dozens of them; each one is still a process of its own.
Windows has no fork: there every worker is spawned.
Every wait is bounded, and whatever is still running when the group closes is
killed by its pid, so a failing test neither hangs the suite nor leaves a
holder of a region behind.

Workers that a test may kill rendezvous through Flag and Stages, plain shared
cells that are only polled: the locks and semaphores behind multiprocessing's
Event and Barrier are left inconsistent by a process killed while using them,
and then hang everyone else.
"""

import multiprocessing
import sys
import time
import traceback
from collections.abc import Callable, Iterable
from multiprocessing.connection import Connection
from typing import Any

if sys.platform == "win32":
    CONTEXT = multiprocessing.get_context("spawn")
else:
    CONTEXT = multiprocessing.get_context("forkserver")
    CONTEXT.set_forkserver_preload(["vorn_core", "region_format"])


def _run(connection: Connection, target: Callable[..., Any], args: tuple[Any, ...]) -> None:
    try:
        outcome = ("ok", target(*args))
    except BaseException:  # reported to the parent, which fails the test with it
        outcome = ("error", traceback.format_exc())
    connection.send(outcome)
    connection.close()


class Worker:
    def __init__(self, target: Callable[..., Any], args: tuple[Any, ...]):
        receiving, sending = CONTEXT.Pipe(duplex=False)
        self.process = CONTEXT.Process(target=_run, args=(sending, target, args), daemon=True)
        self.process.start()
        sending.close()
        self._receiving = receiving
        self._outcome: tuple[str, Any] | None = None

    @property
    def pid(self) -> int:
        assert self.process.pid is not None
        return self.process.pid

    def result(self, timeout: float) -> Any:
        """The target's return value; fails when the worker raised, died or
        did not finish within timeout seconds."""
        if self._outcome is None:
            if not self._receiving.poll(timeout):
                raise AssertionError(
                    f"worker {self.pid} gave no result within {timeout} s "
                    f"(exit code {self.process.exitcode})"
                )
            try:
                self._outcome = self._receiving.recv()
            except EOFError:
                raise AssertionError(
                    f"worker {self.pid} died (exit code {self.process.exitcode})"
                ) from None
            self.process.join(timeout)
        status, value = self._outcome
        if status == "error":
            raise AssertionError(f"worker {self.pid} failed:\n{value}")
        return value

    def kill(self) -> None:
        """SIGKILL, then reap."""
        self.process.kill()
        self.process.join(30)
        assert self.process.exitcode is not None, f"worker {self.pid} survived SIGKILL"

    def close(self) -> None:
        if self.process.is_alive():
            self.kill()
        self.process.join(30)
        self._receiving.close()
        self.process.close()


class ProcessGroup:
    """Starts workers and, on leaving the with-block, kills those still running."""

    def __init__(self) -> None:
        self.workers: list[Worker] = []

    def __enter__(self) -> "ProcessGroup":
        return self

    def __exit__(self, *exc: object) -> None:
        for worker in self.workers:
            worker.close()

    def start(self, target: Callable[..., Any], *args: Any) -> Worker:
        worker = Worker(target, args)
        self.workers.append(worker)
        return worker


def _poll(condition: Callable[[], bool], timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.0005)


class Flag:
    """Set once by one process, waited for by others."""

    def __init__(self) -> None:
        self._cell = CONTEXT.RawValue("b", 0)

    def set(self) -> None:
        self._cell.value = 1

    def is_set(self) -> bool:
        return bool(self._cell.value == 1)

    def wait(self, timeout: float) -> None:
        _poll(self.is_set, timeout, "a flag")


class Stages:
    """A rendezvous of count participants: each records the stage it has
    reached in its own cell, and a participant waits until all have reached
    a stage."""

    def __init__(self, count: int):
        self._cells = CONTEXT.RawArray("i", count)

    def reach(self, index: int, stage: int) -> None:
        self._cells[index] = stage

    def wait_all(self, stage: int, timeout: float, workers: Iterable[Worker] = ()) -> None:
        """Also fails at once, with the worker's error, when one of workers
        ends before every participant has reached the stage."""

        def reached() -> bool:
            if all(cell >= stage for cell in self._cells):
                return True
            for worker in workers:
                if worker.process.exitcode is not None:
                    worker.result(0)
                    raise AssertionError(
                        f"worker {worker.pid} ended before stage {stage} was reached"
                    )
            return False

        _poll(reached, timeout, f"every participant to reach stage {stage}")
