"""results.png: throughput, latency and CPU per frame against frame size,
one row per fan-out; medians over rounds."""

from ..harness.cases import (
    LATENCY,
    REALISTIC_PACED,
    REALISTIC_THROUGHPUT,
    THROUGHPUT,
    WAITING_PACED,
    format_size,
)
from .figures import BASELINE

PANELS = [
    ("frames/s per consumer, minimal", THROUGHPUT, "frames_per_s"),
    ("frames/s per consumer, realistic", REALISTIC_THROUGHPUT, "frames_per_s"),
    ("latency p50 (µs), minimal", LATENCY, "p50_us"),
    ("producer CPU per frame (µs)", THROUGHPUT, "producer_cpu_us"),
    ("consumer CPU per frame (µs), realistic, paced", REALISTIC_PACED, "consumer_cpu_us"),
    ("latency p50 (µs), waiting", WAITING_PACED, "p50_us"),
    ("consumer CPU per frame (µs), waiting, paced", WAITING_PACED, "consumer_cpu_us"),
]


def write_plot(by_key, path, title) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted({f.frame_bytes for f in by_key.values()})
    fanouts = sorted({f.consumers for f in by_key.values()})
    peers = list(dict.fromkeys(f.peer for f in by_key.values()))
    plot, axes = plt.subplots(
        len(fanouts), len(PANELS), figsize=(4.2 * len(PANELS), 4.4 * len(fanouts)), squeeze=False
    )
    for row, consumers in enumerate(fanouts):
        for column, (label, mode, metric) in enumerate(PANELS):
            axis = axes[row][column]
            for peer in peers:
                points = [
                    (index, by_key[size, consumers, mode, peer].get(metric))
                    for index, size in enumerate(sizes)
                    if (size, consumers, mode, peer) in by_key
                ]
                points = [(x, y) for x, y in points if y]
                if not points:
                    continue
                emphasis = {"linewidth": 3, "zorder": 3} if peer == BASELINE else {"linewidth": 1.5}
                axis.plot(*zip(*points, strict=True), marker="o", label=peer, **emphasis)
            axis.set_yscale("log")
            axis.set_xticks(range(len(sizes)), [format_size(size) for size in sizes])
            axis.set_title(
                f"{label}, {consumers} consumer{'s' if consumers > 1 else ''}", fontsize=9
            )
            axis.grid(True, which="both", alpha=0.3)
    axes[0][0].legend(loc="best", fontsize=8)
    plot.suptitle(title)
    plot.tight_layout()
    plot.savefig(path, dpi=100)
    plt.close(plot)
