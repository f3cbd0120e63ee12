"""vorn-view: a live region (or a recording) shown in Rerun's web viewer.

cli parses the command line; region_source reads the region as a consumer;
stream_roles decides how each stream is shown; scene logs it to Rerun;
viewer_server runs Rerun's server; session ties them together.
"""
