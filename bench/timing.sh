# Sourced by the whole-process benchmarks: wall times of commands.

# median3 command... : prints the median wall time of three runs (stdout and stderr dropped);
# the command named by $before_each, when set, runs untimed before each run.
median3() {
  local times=()
  for _ in 1 2 3; do
    [[ -n ${before_each:-} ]] && $before_each
    local t0 t1
    t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}
