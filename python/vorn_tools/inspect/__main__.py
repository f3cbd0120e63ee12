import sys

from vorn_tools.inspect.cli import main

sys.exit(main())
