#!/bin/sh
# Runs a window test on a virtual display of its own (Xvfb through xvfb-run).
# Exit 77 (skipped) when Xvfb is not installed, except in CI, where it must be.
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  case "${CI:-}" in
    ""|false|0) echo "SKIP: xvfb-run is not installed (scripts/setup installs xvfb)"; exit 77 ;;
    *) echo "xvfb-run is missing in CI: scripts/setup should have installed xvfb" >&2; exit 1 ;;
  esac
fi
# No accessibility bus on the virtual display.
NO_AT_BRIDGE=1
export NO_AT_BRIDGE
# KIRU_XVFB_SCREEN sets another screen size (WIDTHxHEIGHTxDEPTH).
exec xvfb-run -a -s "-screen 0 ${KIRU_XVFB_SCREEN:-1600x1000x24} -nolisten tcp" "$@"
