#!/usr/bin/env python3
"""Runs the C++ tests of a portable build (libsealwright_tests.so, a shared
object linked like the wheel's module) on a system that has only an
interpreter, such as an older Debian: tools/wheel --test uses it to show the
library works on an older glibc than the one it was built with.

    SEALWRIGHTS_TEST_LIBRARY=PATH tests/cpp/portable_runner.py [GoogleTest flags]

The library comes from the environment rather than the command line because
GoogleTest's death tests run this very command again, with flags of their own.
"""

import ctypes
import os
import sys

library = ctypes.CDLL(os.environ["SEALWRIGHTS_TEST_LIBRARY"])
arguments = [os.fsencode(argument) for argument in sys.argv]
sys.exit(library.main(len(arguments), (ctypes.c_char_p * len(arguments))(*arguments)))
