"""vorn-inspect: show a live region's header, streams and readers.

    vorn-inspect NAME                   tables of the header, streams and readers
    vorn-inspect NAME --json [--all-readers]
                                        the report as JSON: name, producer_pid and
                                        producer_alive, header, streams, and the
                                        reader slots in use (every slot with
                                        --all-readers) with heartbeat age and lag;
                                        on failure {"name", "error": {"id", "reason"}}
    vorn-inspect NAME --watch [--count N]
                                        refresh once a second with the frame rate,
                                        heartbeat ages and lags
    vorn-inspect --list [--json]        the regions of this user with their holders,
                                        or "orphaned" where every holder died
    vorn-inspect --list --clean         the same, removing the orphaned ones

It only observes: it claims no reader slot and writes nothing into a region.
Only --clean removes anything, and only regions that nobody holds.

A region's name is bytes, as the system keeps it: a NAME that is not UTF-8
reaches the module byte for byte, and a name as --list and the tables show
it, with \\xNN escapes for such bytes, is understood as well.

The command (cli) is a thin layer over library modules: report (the
inspector's report and the figures derived from it), render (its tables),
names (region names as arguments and as shown) and regions (the listing).
"""
