#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet.
# Runs apt-get only when something is missing.
#
# With --docs first, also the API document's tooling: node and npm from
# Debian where the commands are missing (a machine may have node from
# elsewhere, whose npm Debian's npm package would conflict with), then the
# npm packages pinned by docs/package-lock.json, installed again only when
# the lock file has changed since the last install.
set -euo pipefail
docs=false
if [ "${1:-}" = --docs ]; then
  docs=true
  shift
fi

packages=("$@")
if $docs; then
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $docs; then
  docs_dir="$(cd "$(dirname "$0")/../docs" && pwd)"
  stamp="$docs_dir/node_modules/.installed-package-lock.json"
  if ! cmp -s "$docs_dir/package-lock.json" "$stamp"; then
    echo "installing the docs tooling (npm ci in docs/)"
    (cd "$docs_dir" && npm ci --no-audit --no-fund)
    cp "$docs_dir/package-lock.json" "$stamp"
  fi
fi
