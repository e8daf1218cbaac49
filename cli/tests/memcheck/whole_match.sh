#!/bin/sh
# A whole match under valgrind memcheck, played by the engine inside the runner and then through
# the server program: the runner, and the server it starts, each end with status 99 on any
# memory error or leak, and the runner fails when its server does.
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
for way in inside program; do
  if [ $way = program ]; then through="--server $work/server.sh"; else through=""; fi
  # The runner's forked shepherds are its own code too, but they end in _exit with the runner's
  # heap still theirs; only the runner is checked for leaks.
  # shellcheck disable=SC2086
  $memcheck --child-silent-after-fork=yes "$gridarena" run --trust-bots $through \
    --map "$map" --turns 40 --seed 5 --out "$work/$way" --turn-ms 5000 --init-ms 20000 \
    --player "hunter:2=$cpp_bot" --player "keeper:2=python3 $kit/examples/zone_keeper.py" \
    > "$work/stdout.txt" 2> "$work/stderr.txt" || {
      status=$?
      echo "memcheck of a whole match ($way) failed with status $status"
      cat "$work/stdout.txt" "$work/stderr.txt"
      tail -20 "$work/$way/server.log" 2>/dev/null || true
      exit 1
    }
  grep -q '^Output folder: ' "$work/stdout.txt"
done
echo "two whole matches passed memcheck: the runner with the engine inside it, the runner and its server"
