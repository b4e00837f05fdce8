#!/usr/bin/env bash
# The README's bundled example, run as scripts/run-example runs it: with the
# kit installed under a temporary prefix.  $1 is the build tree, $2 the source.
set -euo pipefail
kit=$(mktemp -d)
trap 'rm -rf "$kit"' EXIT
cmake --install "$1" --prefix "$kit/kit" >"$kit/install.log"
bash "$2/examples/run" "$kit/kit"
