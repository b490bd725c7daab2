#!/usr/bin/env bash
# quvane-probe trace --out PATH against each kind of target, one row each:
# what the row sets up in a fresh directory, the PATH, the exit code, and what
# must hold after the run. A regular file or a missing one is replaced by a
# rename, at the end of its symbolic links; anything else is written straight
# into and stays what it was. No row may leave a temporary file anywhere.
# usage: output_targets.sh PROBE CHECKER DIR
set -u
probe=$1 checker=$2 dir=$3
failed=0

is_trace() { "$checker" trace "$1" 1 2 >/dev/null; }
# A reader in the background (a FIFO's, a process substitution's) may finish
# after the probe: give it a few seconds.
eventually() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.05; done
  return 1
}
no_temporary_left() { ! compgen -G "$dir/*.part-*" >/dev/null && ! compgen -G "$dir/*/*.part-*" >/dev/null &&
  ! compgen -G "/dev/*.part-*" >/dev/null; }

# row NAME SETUP PATH EXIT CHECK: SETUP and CHECK are shell text run in the
# row's directory; PATH is expanded when the probe runs, so a process
# substitution is made there.
row() {
  local name=$1 setup=$2 path=$3 expected=$4 check=$5 code
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
  eval "$setup"
  eval "timeout 60 \"\$probe\" trace --threads 1 --iterations 2 --period 100 --out $path" >stdout.txt 2>stderr.txt
  code=$?
  if [ "$code" = "$expected" ] && eval "$check" && no_temporary_left; then
    echo "ok: $name"
  else
    echo "FAILED: $name: exit $code (expected $expected), or after the run: $check"
    sed 's/^/  stderr: /' stderr.txt
    failed=1
  fi
  cd / && jobs -p | xargs -r kill 2>/dev/null
  wait 2>/dev/null
}

row "no file yet" "" out.json 0 'is_trace out.json'
row "a regular file" "echo old > out.json" out.json 0 'is_trace out.json'
row "a symbolic link to a regular file" "echo old > real.json; ln -s real.json out.json" out.json 0 \
  '[ -L out.json ] && is_trace real.json'
row "a dangling symbolic link" "ln -s real.json out.json" out.json 0 '[ -L out.json ] && is_trace real.json'
row "a chain of links into another directory" "mkdir sub; ln -s sub/real.json a; ln -s a out.json" out.json 0 \
  '[ -L out.json ] && [ -L a ] && is_trace sub/real.json'
row "a FIFO" "mkfifo out.fifo; cat out.fifo > got.json &" out.fifo 0 '[ -p out.fifo ] && eventually is_trace got.json'
row "a process substitution" "" '>(cat > got.json)' 0 'eventually is_trace got.json'
row "/dev/null" "" /dev/null 0 '[ -c /dev/null ]'
row "a symbolic link to /dev/null" "ln -s /dev/null out.json" out.json 0 '[ -L out.json ] && [ -c /dev/null ]'
# Standard output is a regular file here: the trace goes through it, among
# the report's lines, and none is written over.
row "/dev/stdout" "" /dev/stdout 0 \
  '[ -L /dev/stdout ] && grep -q "^process [0-9]*: 1 worker threads" stdout.txt &&
   grep -q "\"traceEvents\"" stdout.txt && grep -q "^trace written to /dev/stdout" stdout.txt'
row "a directory" "mkdir out.json" out.json 1 \
  '[ -d out.json ] && grep -q "^quvane-probe: cannot write out.json: Is a directory$" stderr.txt'
row "a missing directory" "" no-such-dir/out.json 1 \
  'grep -q "^quvane-probe: cannot write no-such-dir/out.json: No such file or directory$" stderr.txt'
exit $failed
