#!/bin/sh
# Runs a test program in a network namespace of its own with only a loopback
# interface, so that tests binding the companion's fixed ports (4488-4496) never
# meet each other or anything else on the machine. Falls back to a user namespace
# when not root, and to running in place when neither is allowed.
for how in "--net" "--user --map-root-user --net"; do
  # shellcheck disable=SC2086
  if unshare $how true 2>/dev/null; then
    exec unshare $how -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
  fi
done
echo "own-network: no network namespace available; running in the shared one" >&2
exec "$@"
