"""A row whose expected status is wrong: registered as expected to fail, so a
runner that compares nothing cannot pass."""
from kite2e import Case, run_table

run_table([Case("wrong expected status", ["sh", "-c", "exit 1"], status=0)])
