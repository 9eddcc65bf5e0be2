#!/bin/sh
# A compiler launcher: runs the compiler named first in place of the one the build would run (the second argument),
# with the same arguments. The cross build runs its test programs' compiles and links through it.
compiler=$1
shift 2
exec "$compiler" "$@"
