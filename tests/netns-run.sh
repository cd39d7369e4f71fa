#!/usr/bin/env bash
# Runs a command inside a new network namespace that has only loopback (multicast routed to lo).
# Nothing started by the command can send through a real interface.
set -euo pipefail
exec unshare -n sh -c 'ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec "$@"' netns-run "$@"
