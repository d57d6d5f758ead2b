#!/usr/bin/env bash
# Installs what the build needs, builds, and starts PELTRO with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build-for-run.sh" peltro
exec "$here/build/peltro/peltro" "$@"
