#!/usr/bin/env bash
# The tree's floors: a source folder includes only its own headers and those of
# the floors below it; subsystems on one floor never include each other; each
# folder's library names in CMake exactly the libraries its sources include;
# only platform/serial names a line backend. Prints every breach and exits 1.
# Usage: scripts/check-floors.sh [TREE]   (default: this repository)
set -u
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top" || exit 2

low="platform platform/serial mordax/comm mordax/config mordax/ui"
subsystems="mordax/term mordax/xfer mordax/dial mordax/util"
# What each folder may include besides itself.
declare -A may=(
  [platform]=""
  [platform/serial]="platform"
  [mordax/comm]="platform platform/serial"
  [mordax/config]="platform platform/serial mordax/comm"
  [mordax/ui]="platform platform/serial mordax/comm mordax/config"
  [mordax/term]="$low"
  [mordax/xfer]="$low"
  [mordax/dial]="$low"
  [mordax/util]="$low"
  [mordax/host]="$low mordax/xfer"
  [mordax/app]="$low $subsystems mordax/host"
  [peltro/framework]="platform"
  [peltro]="platform peltro/framework"
)
# The library each folder builds.
declare -A lib=(
  [platform]=platform [platform/serial]=platform_serial [mordax/comm]=mordax_comm [mordax/config]=mordax_config
  [mordax/ui]=mordax_ui [mordax/term]=mordax_term [mordax/xfer]=mordax_xfer [mordax/dial]=mordax_dial
  [mordax/util]=mordax_util [mordax/host]=mordax_host [mordax/app]=mordax_app
  [peltro/framework]=peltro_framework [peltro]=peltro_app
)
all_libs=" ${lib[*]} "

failed=0
breach() { echo "$1"; failed=1; }

for folder in "${!may[@]}"; do
  [ -d "$folder" ] || { breach "$folder: folder missing"; continue; }
  used=""
  for f in "$folder"/*.cpp "$folder"/*.h; do
    [ -e "$f" ] || continue
    while IFS= read -r inc; do
      dir=$(dirname "$inc")
      [ "$dir" = "$folder" ] && continue
      [ -n "${lib[$dir]:-}" ] || continue  # not a folder of the tree (system or generated header)
      case " ${may[$folder]} " in
        *" $dir "*) used="$used ${lib[$dir]}" ;;
        *) breach "$f: includes \"$inc\"; $folder may use only: ${may[$folder]:-itself}" ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done
  # The libraries its CMakeLists.txt names (other than its own), against those it uses.
  named=""
  if [ -f "$folder/CMakeLists.txt" ]; then
    for word in $(sed 's/#.*//' "$folder/CMakeLists.txt" | tr -c 'A-Za-z0-9_\n' ' '); do
      [ "$word" = "${lib[$folder]}" ] && continue
      case "$all_libs" in *" $word "*) named="$named $word" ;; esac
    done
  fi
  want=$(tr ' ' '\n' <<<"$used" | sed '/^$/d' | sort -u | tr '\n' ' ')
  have=$(tr ' ' '\n' <<<"$named" | sed '/^$/d' | sort -u | tr '\n' ' ')
  [ "$want" = "$have" ] || breach "$folder/CMakeLists.txt: links [ $have] but its sources include [ $want]"
done

# Line backends are platform/serial's own; above it only the UART's view of the hardware is named.
backends=$(sed -n 's/^class \([A-Za-z0-9_]*\)[^:]*: public \(LineBackend\|FdLine\).*/\1/p' platform/serial/*.h 2>/dev/null)
if [ -n "$backends" ]; then
  pattern="\\b(LineBackend|$(tr '\n' '|' <<<"$backends" | sed 's/|$//'))\\b"
  while IFS= read -r hit; do
    [ -n "$hit" ] && breach "$hit: names a line backend outside platform/serial"
  done < <(grep -rnE "$pattern" mordax peltro --include='*.cpp' --include='*.h' 2>/dev/null)
fi

[ $failed -eq 0 ] && echo "floors: every include goes down; every library names what it uses"
exit $failed
