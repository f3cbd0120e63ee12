"""Command-line tools over vorn_core's read-only Inspector."""
