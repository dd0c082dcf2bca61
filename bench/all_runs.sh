#!/usr/bin/env bash
# Every whole-run benchmark in turn, each with its own generated client.
here=$(dirname "$0")
for run in fresh_install first_install repair up_to_date up_to_date_large; do
  echo "== $run"
  bash "$here/$run.sh" || echo "$run failed" >&2
done
