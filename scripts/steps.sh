# Timed steps for scripts/test, sourced. A step runs in the foreground (`step NAME cmd...`) or
# beside others (`step_bg NAME cmd...`, then `wait_steps`), its output then kept in a log and
# printed whole when it ends, so that parallel steps do not interleave. At exit a table gives
# each step's seconds, and the whole run's.
step_names=()
step_seconds=()
step_results=()
steps_started=$(date +%s)
step_logs=${STEP_LOGS:-build/step-logs}
mkdir -p "$step_logs"

record_step() {  # NAME SECONDS RESULT
  step_names+=("$1")
  step_seconds+=("$2")
  step_results+=("$3")
}

step() {  # NAME command...
  local name=$1 start status=0
  shift
  echo "== $name"
  start=$(date +%s)
  "$@" || status=$?
  record_step "$name" $(($(date +%s) - start)) "$status"
  return "$status"
}

bg_pids=()
bg_names=()
bg_starts=()
step_bg() {  # NAME command...  (runs beside the others; output kept until it ends)
  local name=$1 log
  shift
  log="$step_logs/${name//[^A-Za-z0-9_.-]/_}.log"
  echo "== $name (started beside others; log $log)"
  # The step notes its own end, since it is waited for only after the steps before it.
  (
    status=0
    ("$@") || status=$?
    date +%s >"$log.end"
    exit "$status"
  ) >"$log" 2>&1 </dev/null &
  bg_pids+=($!)
  bg_names+=("$name")
  bg_starts+=("$(date +%s)")
}

wait_steps() {  # waits for every step_bg; fails when one did, after printing them all
  local failed=0 i status log end
  for i in "${!bg_pids[@]}"; do
    status=0
    wait "${bg_pids[$i]}" || status=$?
    log="$step_logs/${bg_names[$i]//[^A-Za-z0-9_.-]/_}.log"
    end=$(cat "$log.end" 2>/dev/null || date +%s)
    record_step "${bg_names[$i]}" $((end - bg_starts[i])) "$status"
    echo "== ${bg_names[$i]}: $([ "$status" -eq 0 ] && echo done || echo "FAILED ($status)")"
    cat "$log"
    [ "$status" -eq 0 ] || failed=1
  done
  bg_pids=()
  bg_names=()
  bg_starts=()
  return "$failed"
}

print_step_table() {
  local i total=$(($(date +%s) - steps_started))
  echo
  echo "== time per step (steps side by side overlap)"
  printf '%-52s %8s  %s\n' step seconds result
  for i in "${!step_names[@]}"; do
    printf '%-52s %8s  %s\n' "${step_names[$i]}" "${step_seconds[$i]}" \
      "$([ "${step_results[$i]}" -eq 0 ] && echo ok || echo "FAILED (${step_results[$i]})")"
  done
  printf '%-52s %8s\n' "whole run" "$total"
}
trap print_step_table EXIT
