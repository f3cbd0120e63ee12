"""Benchmark of vorn_core against other ways of moving frames between processes."""
