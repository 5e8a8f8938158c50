#!/usr/bin/env bash
# Installs every system package that building, running and testing Velkin needs.
# Idempotent: packages already present are left alone; apt-get update runs only
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libfmt-dev libicu-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev zlib1g-dev
  libboost-dev libboost-system-dev
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev xvfb xauth
  libatspi2.0-dev libxtst-dev at-spi2-core
  libgtest-dev libgmock-dev
  librsvg2-bin desktop-file-utils appstream libgtk-3-bin x11-utils dpkg-dev binutils
  clang libclang-rt-14-dev llvm clang-format clang-tidy
  chromium
  nodejs
  node-axios
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs may come from another source; accept any node >= 20 on PATH
    if [ "$p" = nodejs ] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web UI's build tools need Node.js 20.19 or later.
node_version=$(node -p 'process.versions.node' 2>/dev/null || echo 0.0.0)
IFS=. read -r node_major node_minor _ <<<"$node_version"
if [ "$node_major" -lt 20 ] || { [ "$node_major" -eq 20 ] && [ "$node_minor" -lt 19 ]; }; then
  echo "Node.js 20.19 or later is needed on PATH to build the interface (found $node_version)" >&2
  exit 1
fi
