#!/usr/bin/env bash
# Runs one golden case: run_case.sh <case dir> <program binary> <source dir>
# [--update]. The cmd file holds the arguments, one run per line; $DATA
# names tests/data and $EXAMPLES the examples directory. Files under
# <case dir>/inputs/ (lists that name other files) are copied, with those
# placeholders replaced, into a directory of their own that cmd names
# $INPUTS. The program runs in an
# empty directory, after the case's optional setup script has run there
# (with $DATA, $EXAMPLES and $INPUTS set) to make faulty inputs or outputs.
# Only the regular files the run leaves there are compared (not the symlinks
# a setup makes). With --update the expected files are rewritten from the
# actual run.
set -u
case_dir=$1 program=$2 src=$3 update=${4:-}
work=$(mktemp -d) inputs=$(mktemp -d)
trap 'rm -rf "$work" "$inputs"' EXIT
DATA=$src/tests/data EXAMPLES=$src/examples
fill() { sed -e "s#\$DATA#$DATA#g" -e "s#\$EXAMPLES#$EXAMPLES#g" -e "s#\$INPUTS#$inputs#g" "$@"; }
for f in "$case_dir"/inputs/*; do
  [ -f "$f" ] && fill "$f" >"$inputs/${f##*/}"
done
if [ -f "$case_dir/setup" ]; then
  (cd "$work" && DATA=$DATA EXAMPLES=$EXAMPLES INPUTS=$inputs bash -e "$case_dir/setup") ||
    { echo "--- setup failed"; exit 1; }
fi
# Each line of cmd is one run, in order, in the same directory (a chain
# such as annotations, then LD Scores, then the regression); their standard
# outputs and errors are collected, a failing run ends the chain and the
# status is the last run's.
: >"$work/.stdout"; : >"$work/.stderr"
mapfile -t runs <"$case_dir/cmd"
[ ${#runs[@]} -gt 0 ] || runs=("")  # an empty cmd: one run without arguments
for line in "${runs[@]}"; do
  args=$(printf '%s\n' "$line" | fill)
  (cd "$work" && eval "\"$program\" $args" >>"$work/.stdout" 2>>"$work/.stderr")
  status=$?
  [ "$status" -eq 0 ] || break
done
echo "$status" >"$work/.status"
# Paths of the data directories are shown as the placeholders in the outputs.
for f in "$work"/.stdout "$work"/.stderr "$work"/*; do
  [ -f "$f" ] && [ ! -L "$f" ] && sed -i -e "s#$DATA#\$DATA#g" -e "s#$EXAMPLES#\$EXAMPLES#g" \
    -e "s#$inputs#\$INPUTS#g" "$f"
done
if [ "$update" = --update ]; then
  cp "$work/.stdout" "$case_dir/stdout"; cp "$work/.stderr" "$case_dir/stderr"
  cp "$work/.status" "$case_dir/status"
  rm -rf "$case_dir/files"; mkdir -p "$case_dir/files"
  for f in "$work"/*; do [ -f "$f" ] && [ ! -L "$f" ] && cp "$f" "$case_dir/files/"; done
  exit 0
fi
fail=0
for s in stdout stderr status; do
  if ! cmp -s "$case_dir/$s" "$work/.$s"; then
    echo "--- $s differs:"; diff "$case_dir/$s" "$work/.$s" | head -40; fail=1
  fi
done
expected=$(cd "$case_dir/files" 2>/dev/null && ls -A | LC_ALL=C sort)
actual=$(cd "$work" && find . -maxdepth 1 -type f ! -name '.*' -printf '%f\n' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  echo "--- files differ: expected [$expected] got [$actual]"; fail=1
fi
for f in $expected; do
  if ! cmp -s "$case_dir/files/$f" "$work/$f"; then
    echo "--- $f differs:"; diff "$case_dir/files/$f" "$work/$f" | head -40; fail=1
  fi
done
exit $fail
