#!/usr/bin/env bash
# The up-to-date check of bench/up_to_date.sh for a client of 150,000 entries with long paths,
# whose verification cache is larger than 32 MiB. Target: at most 1.5x the time of find.
export BENCH_FILES=${BENCH_FILES:-150000}
export BENCH_NAME_FORMAT=${BENCH_NAME_FORMAT:-Tandril_Data/StreamingAssets/aa/StandaloneLinux64/group%03d/asset_bundle_%06d.bundle}
exec bash "$(dirname "$0")/up_to_date.sh"
