"""The transports the benchmark compares, in the order its tables list them.
A new transport is one more Peer subclass (see base.py) listed here; a new
way of using vorn_core is one more entry in vorn.VORN_PEERS. Either way, the
report says how it is set up in one line of report/peer_setups.md."""

from .iceoryx2_pubsub import IceoryxPeer
from .memcpy_bound import MemcpyPeer
from .mp import PipePeer, QueuePeer
from .shm_ring import RingPeer
from .vorn import VORN_PEERS
from .zmq_pubsub import ZmqPeer

ALL_PEERS = [
    *VORN_PEERS,
    IceoryxPeer(),
    RingPeer(),
    MemcpyPeer(),
    ZmqPeer(),
    PipePeer(),
    QueuePeer(),
]
PEERS_BY_NAME = {peer.name: peer for peer in ALL_PEERS}
