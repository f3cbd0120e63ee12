"""Tools over vorn_core: vorn-inspect (inspect/) and vorn-bridge (bridge/)."""
