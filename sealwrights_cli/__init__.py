"""Command-line tool for sealwrights tokens: `python -m sealwrights_cli` or `sealwrights`.

It lives apart from the extension module because that module is a single
compiled file with nothing to add a `__main__` to.
"""

from ._cli import main

__all__ = ["main"]
