"""bench/results.png: throughput, latency and producer cost against frame size,
one row per fan-out."""

from .report import BASELINE
from .sizes import format_size

PANELS = [
    ("frames/s per consumer", lambda m: m.frames_per_s),
    ("latency p50 (µs)", lambda m: m.p50_us),
    ("producer CPU per frame (µs)", lambda m: m.cpu_us_per_frame),
]


def write_plot(measurements, path, title) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted({m.frame_bytes for m in measurements})
    fanouts = sorted({m.consumers for m in measurements})
    peers = list(dict.fromkeys(m.peer for m in measurements))
    by_key = {(m.peer, m.frame_bytes, m.consumers): m for m in measurements}
    figure, axes = plt.subplots(len(fanouts), len(PANELS), figsize=(15, 4.6 * len(fanouts)),
                                squeeze=False)
    for row, consumers in enumerate(fanouts):
        for column, (label, pick) in enumerate(PANELS):
            axis = axes[row][column]
            for peer in peers:
                points = [(index, pick(by_key[peer, size, consumers]))
                          for index, size in enumerate(sizes) if (peer, size, consumers) in by_key]
                points = [(x, y) for x, y in points if y]
                if not points:
                    continue
                emphasis = {"linewidth": 3, "zorder": 3} if peer == BASELINE else {"linewidth": 1.5}
                axis.plot(*zip(*points), marker="o", label=peer, **emphasis)
            axis.set_yscale("log")
            axis.set_xticks(range(len(sizes)), [format_size(size) for size in sizes])
            axis.set_title(f"{label}, {consumers} consumer{'s' if consumers > 1 else ''}")
            axis.grid(True, which="both", alpha=0.3)
    axes[0][0].legend(loc="best", fontsize=9)
    figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
