#!/usr/bin/env bash
# Takes the README's pictures from a real windowed run of the demo cartridge
# under a private X server (Xvfb): the game as the player sees it, and the
# settings menu that Escape opens over it. Writes docs/screenshot-demo.png
# and docs/screenshot-menu.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" screenshots
bash "$root/scripts/build.sh" -DGB_ROM= >&2
exe="$root/build/quorlin-demo"
rom="$root/build/demo/quorlin_demo.gb"
[ -x "$exe" ] && [ -f "$rom" ] || { echo "No demo program in build/" >&2; exit 1; }
mkdir -p "$root/docs"

# The screen is exactly the window's size (5x: 800 x 720), so the window,
# centred by the program, fills it and the screen's picture is the window's.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/take.sh" <<'INNER'
set -euo pipefail
exe="$1" rom="$2" docs="$3" work="$4"
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$1"; }
# No saved settings or save files of the user's are read or written.
export XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy
cd "$work"
"$exe" --rom "$rom" --save-dir "$work" 2> "$work/run.log" &
pid=$!
xdotool search --sync --name '^Tessaline' >/dev/null
xdotool mousemove 799 0  # the pointer over nothing, so no control shows it
sleep 3
shot "$docs/screenshot-demo.png"
xdotool key Escape
sleep 1
shot "$docs/screenshot-menu.png"
kill -TERM "$pid"  # SDL turns it into a quit request
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 800x720x24" bash "$work/take.sh" "$exe" "$rom" "$root/docs" "$work"
for f in screenshot-demo.png screenshot-menu.png; do
    [ -s "$root/docs/$f" ] || { echo "No picture: docs/$f" >&2; exit 1; }
    echo "Wrote docs/$f" >&2
done
