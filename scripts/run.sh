#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests), fetches the translation models
# when they are missing, and starts the program with the given arguments (scripts/run.sh --help
# lists them). The program prints its page address and opens it in the browser.
#
# The data folder (settings, log, models, the Whisper cache) is $DIZAVERUDIZ_OVOD when set,
# otherwise $XDG_DATA_HOME/rirazozadez (~/.local/share/rirazozadez): outside the build folder, so
# it survives a new build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

"$root/scripts/install.sh"
# The flags scripts/test.sh configures build/ with, so that either script after the other compiles
# nothing again (the benchmarks are configured but not built here).
cmake -S "$root" -B "$build" -G Ninja -DVORLANG_WERROR=ON -DVORLANG_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target programs
bin=$build/bin

export DIZAVERUDIZ_OVOD=${DIZAVERUDIZ_OVOD:-${XDG_DATA_HOME:-$HOME/.local/share}/rirazozadez}
case $DIZAVERUDIZ_OVOD in
  "~"*)  # quoted, so no shell expanded it: the program refuses it too
    echo "DIZAVERUDIZ_OVOD is \"$DIZAVERUDIZ_OVOD\": a \"~\" there is not your home folder. Write the whole path instead." >&2
    exit 1 ;;
esac
(umask 077 && mkdir -p "$DIZAVERUDIZ_OVOD")  # for this user alone
echo "Data folder: $DIZAVERUDIZ_OVOD"

# The translation models: the data folder's models first, then those beside the program.
has_pair() {
  [ -f "$DIZAVERUDIZ_OVOD/models/$1/model.bin" ] || [ -f "$bin/models/$1/model.bin" ]
}
if ! has_pair es-en || ! has_pair en-es; then
  echo "The translation models are missing: fetching them with fetchery (two OPUS-MT archives of a few hundred MB and the speaker model)."
  if ! "$bin/fetchery"; then
    echo "Not every model could be fetched; the program starts anyway and its page says what is missing." >&2
  fi
fi

exec "$bin/rirazozadez" "$@"
