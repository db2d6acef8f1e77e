#!/usr/bin/env bash
# Converts the demo song and plays it through a software synthesizer: the conversion must show
# every kind of progress line, the synthesizer must read DEMO.MID without a complaint, and the
# sound it renders must last at least as long as the song and not much longer.
#   render_demo.sh TORVIN_CONVERT DEMO_DIR WORK_DIR
set -euo pipefail
convert=$1 demo=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cp "$demo/DEMO.EX" "$work/"

"$convert" --library "$demo" "$work/DEMO.EX" > "$work/console.txt" 2>&1 || {
  cat "$work/console.txt"
  echo "render_demo: the conversion failed" >&2
  exit 1
}
cat "$work/console.txt"

cd "$work"
timidity -c /etc/timidity/timgm6mb.cfg -Ow -o out.wav DEMO.MID > timidity.txt 2>&1 || {
  cat timidity.txt
  echo "render_demo: timidity failed" >&2
  exit 1
}
cat timidity.txt
# timidity reports a broken file on its output and still exits with 0. The line about the
# configuration of a sound font that is not installed comes with every run and says nothing.
if grep -v 'fluidr3_gm\.cfg' timidity.txt |
    grep -E -i "corrupt|can't read|too shorten|warning|error|no such file|not found"; then
  echo "render_demo: timidity complained about DEMO.MID" >&2
  exit 1
fi

seconds=$(soxi -D out.wav)
peak=$(sox out.wav -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
/usr/bin/python3 "$here/check_render.py" console.txt DEMO.SLG "$seconds" "$peak"
