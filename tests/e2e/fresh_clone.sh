#!/bin/sh
# The named-output table from a fresh clone of the checkout's HEAD, made
# under a folder other users cannot enter (mode 0700) at a path with a blank
# and a "#": its rows that run as another user must not need the build
# folder.  CMake refuses some paths with a "#", so the clone also writes
# uartload and runs two GoogleTest binaries that find the programs and the
# fixture scripts by their paths.  Builds only what it runs.
# Usage: fresh_clone.sh SOURCE PYTHON GENERATOR
# Status 77 (skipped) when git, root or setpriv is missing.
src=$1 python=$2 generator=$3

skip() { echo "skipped: $1"; exit 77; }
[ -n "$(command -v git)" ] || skip "git is not installed"
[ "$(id -u)" = 0 ] || skip "the table's rows as another user need root"
[ -n "$(command -v setpriv)" ] || skip "the table's rows as another user need setpriv"
head=$(git -C "$src" rev-parse HEAD 2>&1) || skip "$src is not a git checkout"

top=$(mktemp -d) || exit 1
trap 'rm -rf "$top"' EXIT
chmod 700 "$top"
tree="$top/a checkout#1/kit"
mkdir -p "$top/a checkout#1"
git clone --quiet --no-checkout "$src" "$tree" || exit 1
git -C "$tree" -c advice.detachedHead=false checkout --quiet "$head" || exit 1

build="$tree/build"
cmake -S "$tree" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O2 \
  -DCMAKE_C_FLAGS=-O2 -DKIT_SANITIZE=OFF >"$top/configure.log" 2>&1 ||
  { cat "$top/configure.log"; exit 1; }
programs="bin/kymat bin/vork bin/transel bin/strip bin/kofr bin/flatgen bin/flatedit bin/tcprep \
bin/tallyx bin/uartload_gen bin/hdrtrace bin/peekel tcbody/tcbody bin/imgscope uartload \
bin/flatgen_test bin/tallyx_test"
if [ "$generator" = Ninja ]; then
  # shellcheck disable=SC2086 # one word per program
  cmake --build "$build" -j 4 -- $programs >"$top/build.log" 2>&1
else
  cmake --build "$build" -j 4 >"$top/build.log" 2>&1
fi || { tail -50 "$top/build.log"; exit 1; }

PYTHONPATH="$tree/tests/e2e:$tree/tests/fixtures" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$tree/tests/e2e/named_outputs.py" --bin "$build/bin" --src "$tree" --build "$build" \
  >"$top/table.log" 2>&1
status=$?
grep -v '^ok ' "$top/table.log"

# One pattern at a time, so that a binary whose cases were not listed fails.
for tests in '^uartload_e2e$' '^(PlaceCommons|SymbolIndex|OutputRelocs)[.]' '^Tallyx'; do
  (cd "$build" && ctest --no-tests=error --output-on-failure -R "$tests") >"$top/ctest.log" 2>&1 ||
    { cat "$top/ctest.log"; status=1; }
done
exit $status
