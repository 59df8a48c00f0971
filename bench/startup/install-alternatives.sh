#!/usr/bin/env bash
# Installs the programs the start-up benchmark compares the shell against: Epiphany
# (GNOME Web, for its web-app mode) and Chromium (for --app=). Benchmark-only: neither
# is needed to build or test Morvane.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends epiphany-browser chromium
