"""vorn-bridge: carries one region's frames and control messages between hosts over Zenoh.

The exporter reads a local region as an ordinary client and publishes its
directory and frames; the importer recreates the region on another host and
republishes every frame into it, and control messages of the importer's local
consumers travel back to the exporting host's producer.
"""
