#!/bin/sh
# A whole match under valgrind memcheck: the runner, and the server it starts, each end with
# status 99 on any memory error or leak, and the runner fails when its server does.
# Usage: whole_match.sh GRIDARENA SERVER MAP PYTHON_KIT CPP_BOT
set -eu
gridarena=$1 server=$2 map=$3 kit=$4 cpp_bot=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible"
cat > "$work/server.sh" <<SERVER
#!/bin/sh
exec $memcheck "$server"
SERVER
chmod +x "$work/server.sh"
# The runner's forked shepherds are its own code too, but they end in _exit with the runner's
# heap still theirs; only the runner is checked for leaks.
$memcheck --child-silent-after-fork=yes "$gridarena" run --trust-bots --server "$work/server.sh" \
  --map "$map" --turns 40 --seed 5 --out "$work/out" --turn-ms 5000 --init-ms 20000 \
  --player "hunter:2=$cpp_bot" --player "keeper:2=python3 $kit/examples/zone_keeper.py" \
  > "$work/stdout.txt" 2> "$work/stderr.txt" || {
    status=$?
    echo "memcheck of a whole match failed with status $status"
    cat "$work/stdout.txt" "$work/stderr.txt"
    tail -20 "$work/out/server.log" 2>/dev/null || true
    exit 1
  }
grep -q '^Output folder: ' "$work/stdout.txt"
echo "a whole match passed memcheck: runner and server"
