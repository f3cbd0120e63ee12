"""An exporter inside the producer's own process: one call after each publication.

    from vorn_tools.bridge.in_process import export_in_process

    bridge = export_in_process("robot-state", "--listen", "tls/10.0.0.5:7447",
                               "--tls-ca", "certs/ca.pem", "--tls-cert", "certs/robot.pem",
                               "--tls-key", "certs/robot.key")
    ...
    server.publish_frame(frame, sim_time)
    bridge.after_publication()
    ...
    bridge.close()

The options are those of `vorn-bridge export NAME`, held to the same rules.
The exporter reads the frame just published through a client of its own
(read_frame_by_id), on the caller's thread and without waiting: no process
is woken through the region for it, which a separate exporter costs. A
link that cannot take the frame drops it, as the separate exporter's does.
Control messages from remote consumers go into the region through the same
client, and the producer's poll_control returns them; Zenoh's threads answer
directory queries meanwhile.
"""

import zenoh

from vorn_tools.bridge import certs, link
from vorn_tools.bridge.cli import parse_args
from vorn_tools.bridge.errors import BridgeError
from vorn_tools.bridge.exporter import Exporter
from vorn_tools.bridge.region_directory import check_region_name
from vorn_tools.bridge.status import Counters


class InProcessExporter:
    def __init__(self, exporter: Exporter, session: zenoh.Session) -> None:
        self._exporter = exporter
        self._session = session

    @property
    def counters(self) -> Counters:
        """Frames and bytes sent, frames dropped, messages rejected."""
        return self._exporter.counters

    def after_publication(self) -> bool:
        """Exports the region's newest frame; False when there is none to send: the region is
        not open yet, the frame went out already, or the producer rewrote its slot meanwhile."""
        exporter = self._exporter
        if exporter.client is None and not exporter.open_region():
            return False
        sent = False
        if exporter.check_region_session():
            frame = exporter.open_client().read_frame_by_id()
            if frame is not None and frame["__metadata__"]["frame_id"] != exporter.last_frame_id:
                before = exporter.counters.frames
                exporter.export_frame(frame)
                sent = exporter.counters.frames > before
        exporter.forward_control()
        return sent

    def close(self) -> None:
        self._exporter.close()
        self._session.close()


def export_in_process(name: str, *options: str) -> InProcessExporter:
    """An exporter of region name, which this process produces (create it first, or the first
    after_publication opens it); BridgeError names what the options or Zenoh refuse."""
    try:
        args = parse_args(
            ["export", name, *options, "--quiet"],
            link.add_endpoint_options,
            certs.add_certs_command,
        )
    except SystemExit:
        raise BridgeError(f"invalid exporter options: {' '.join(options)}") from None
    check_region_name(name, "NAME")
    args.key = args.key or f"vorn/{name}"
    session = link.open_session(link.zenoh_config(args))
    exporter = Exporter(session, args.key, name)
    # Importers get the directory before the first frame is published.
    exporter.open_region()
    return InProcessExporter(exporter, session)
