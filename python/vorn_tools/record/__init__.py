"""vorn-record and vorn-play: a region's frames kept in MCAP files that Foxglove,
Rerun and the mcap tools open, and brought back byte for byte.

The command lines are in cli.py; the rest is library: recorder (following a
region), writer (the MCAP file), layout (what each channel holds), foxglove
(the image and point cloud messages), reader (a recording's frames as numpy
views), player (frames back into a region) and recover (completing a file
that was cut short). They need the `record` extra: pip install 'vorn_core[record]'.
"""
