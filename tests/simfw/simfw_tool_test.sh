#!/usr/bin/env bash
# Drives kesp-simfw as another program would: every command against one private firewall file.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KESP_SIM_FIREWALL=$dir/fw.json

fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -z $("$tool" list) ]] || fail "a new firewall has rules"
"$tool" add '{"name":"Block Telemetry","description":"","grouping":"Custom","application":null,
  "service":null,"direction":"out","action":"block","protocol":256,"local_ports":"",
  "remote_ports":"","remote_addresses":"203.0.113.0/24","enabled":true,"profiles":2147483647}'
out=$("$tool" list)
[[ $out == *'"name":"Block Telemetry"'* && $out == *'"remote_addresses":"203.0.113.0/24"'* ]] ||
  fail "added rule not listed: $out"

[[ $("$tool" change "block telemetry" '{"enabled":false,"remote_addresses":""}') == 1 ]] ||
  fail "change did not report one rule"
out=$("$tool" list)
[[ $out == *'"remote_addresses":"","enabled":false'* ]] || fail "change not applied: $out"

# Windows refuses '|' in a name; the tool reports the backend's error and changes nothing.
if "$tool" add '{"name":"a|b","description":"","grouping":"","application":null,"service":null,
  "direction":"in","action":"allow","protocol":256,"local_ports":"","remote_ports":"",
  "remote_addresses":"","enabled":true,"profiles":2147483647}' 2>"$dir/err"; then
  fail "a refused rule was accepted"
fi
grep -q "invalid rule 'a|b': The parameter is incorrect. {\"hresult\":\"0x80070057\"}" "$dir/err" ||
  fail "unexpected error: $(cat "$dir/err")"

"$tool" policy private '{"firewall_enabled":false,"default_outbound_action":"block"}'
out=$("$tool" policies)
expected='{"network":"domain","firewall_enabled":true,"default_inbound_action":"block","default_outbound_action":"allow"}
{"network":"private","firewall_enabled":false,"default_inbound_action":"block","default_outbound_action":"block"}
{"network":"public","firewall_enabled":true,"default_inbound_action":"block","default_outbound_action":"allow"}'
[[ $out == "$expected" ]] || fail "policies: $out"

"$tool" delete "Block Telemetry"
[[ -z $("$tool" list) ]] || fail "delete left a rule"
"$tool" delete "Block Telemetry" || fail "deleting a missing rule must succeed"
"$tool" --file "$dir/other.json" add '{"name":"x","description":"","grouping":"","application":null,
  "service":null,"direction":"in","action":"allow","protocol":6,"local_ports":"80",
  "remote_ports":"","remote_addresses":"","enabled":true,"profiles":1}'
[[ -z $("$tool" list) && -n $("$tool" --file "$dir/other.json" list) ]] || fail "--file ignored"
echo ok
