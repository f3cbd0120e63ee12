"""The transports the benchmark compares, in the order its tables list them."""

from .iceoryx2_pubsub import IceoryxPeer
from .mp_pipe import PipePeer
from .mp_queue import QueuePeer
from .shm_ring import RingPeer
from .vorn import VornPeer
from .vorn_fast import FAST_PEERS
from .zmq_pubsub import ZmqPeer

ALL_PEERS = [VornPeer(), *FAST_PEERS, IceoryxPeer(), RingPeer(), ZmqPeer(), PipePeer(), QueuePeer()]
PEERS_BY_NAME = {peer.name: peer for peer in ALL_PEERS}
