"""results.png: throughput, latency and CPU per frame against frame size,
one row per fan-out; medians over rounds."""

from ..harness.cases import MODES_BY_NAME, format_size
from .figures import BASELINE

PANELS = [
    ("frames/s per consumer, minimal", "throughput, minimal consumer", "frames_per_s"),
    ("frames/s per consumer, realistic", "throughput, realistic consumer", "frames_per_s"),
    ("latency p50 (µs), minimal", "paced, minimal consumer", "p50_us"),
    ("producer CPU per frame (µs)", "throughput, minimal consumer", "producer_cpu_us"),
    (
        "consumer CPU per frame (µs), realistic, paced",
        "paced, realistic consumer",
        "consumer_cpu_us",
    ),
    ("latency p50 (µs), waiting", "paced, waiting consumer", "p50_us"),
    ("consumer CPU per frame (µs), waiting, paced", "paced, waiting consumer", "consumer_cpu_us"),
]


def write_plot(by_key, path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted({f.frame_bytes for f in by_key.values()})
    fanouts = sorted({f.consumers for f in by_key.values()})
    peers = list(dict.fromkeys(f.peer for f in by_key.values()))
    size = (4.2 * len(PANELS), 4.4 * len(fanouts))
    plot, axes = plt.subplots(len(fanouts), len(PANELS), figsize=size, squeeze=False)
    for row, consumers in enumerate(fanouts):
        for column, (label, mode_name, metric) in enumerate(PANELS):
            axis, mode = axes[row][column], MODES_BY_NAME[mode_name]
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
    plot.suptitle("vorn_core and its peers, medians over rounds (log scales)")
    plot.tight_layout()
    plot.savefig(path, dpi=100)
    plt.close(plot)
