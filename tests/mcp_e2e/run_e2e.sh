#!/usr/bin/env bash
# Drives kesp-mcp with the official MCP TypeScript SDK client against the service on the memory
# backend. Skips (77) while kesp-service is not built.
# Usage: run_e2e.sh BUILD_DIR BIN_DIR [SCRIPT [ARG...]] (SCRIPT: e2e.mjs unless given)
set -uo pipefail
build=$1
bin=$2
script=${3:-e2e.mjs}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for prog in kesp-service kesp kesp-mcp; do
  if [[ ! -x $bin/$prog ]]; then
    echo "SKIP: $bin/$prog does not exist yet; the SDK end-to-end test needs the service"
    exit 77
  fi
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "FAIL: node and npm are needed (scripts/setup installs them)"
  exit 1
fi
prefix=$build/mcp-e2e
mkdir -p "$prefix"
cp "$here/package.json" "$prefix/package.json"
if [[ ! -d $prefix/node_modules/@modelcontextprotocol/sdk || ! -d $prefix/node_modules/ajv ]]; then
  npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error || {
    echo "FAIL: npm install of the MCP SDK failed"
    exit 1
  }
fi
cp "$here/$script" "$prefix/$script"
exec node "$prefix/$script" "$bin" "${@:4}"
