# Shared set-up of the window benchmarks (sourced after `here`, `app` and the script's own name are set):
# re-runs the script under xvfb-run when there is no display, checks the application is built, and prepares a
# scratch folder `work` holding the bare reference window (`bare`) and a copy of the application.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$0" "$@"
fi
[ -x "$app" ] || { echo "$(basename "$0"): $app is not built (run scripts/build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bare="$work/bare-window"
cc -O2 -o "$bare" "$here/bench/bare_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cp "$app" "$work/brisal-desktop"
