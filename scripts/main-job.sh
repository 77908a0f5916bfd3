#!/bin/bash
# main-job.sh: what `make run` shows.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$HERE/build}
"$BUILD/pelko" version
