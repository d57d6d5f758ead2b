#!/usr/bin/env bash
# Installs what the build needs, builds, and starts MORDAX with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target mordax >/dev/null
exec "$here/build/bin/mordax" "$@"
