"""Whether the demo's main process still runs, so a child left alone stops by itself."""

import multiprocessing


def alive() -> bool:
    parent = multiprocessing.parent_process()
    return parent is None or parent.is_alive()
