#!/usr/bin/env bash
# Installs what the build needs, builds MORDAX and PELTRO (its editor), and
# starts MORDAX with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build-for-run.sh" mordax peltro
exec "$here/build/bin/mordax" "$@"
