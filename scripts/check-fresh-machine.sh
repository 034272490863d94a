#!/usr/bin/env bash
# check-fresh-machine.sh: proves that the README's two commands work on a
# fresh Debian 12 machine. Makes a minimal Debian 12 root with mmdebstrap
# (nothing but ca-certificates and git added), clones this clone's current
# commit into "/root/my work/vessory ext" inside it (a path with spaces, as
# users' paths have), and there runs, as root with a clean environment in a
# chroot, `bash scripts/test.sh`, `bash scripts/demo.sh` and then
# `bash scripts/clean.sh`; prints the time of each and the disk the build,
# the servers and the system with the packages took, and exits non-zero when
# one fails or the clean command leaves anything behind. Run as root; takes
# several minutes (packages, build, prefixes, every test). The root shares
# this machine's network, so the database servers inside take ports free
# here: VESSORY_PG_PORT and VESSORY_MARIADB_PORT if given, else the first
# free from 54329 and 33069.
# Every mount and process of the root is ended on every way out, and the
# root is removed (kept with VESSORY_KEEP_FRESH_ROOT=1, for a look inside).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/.." && pwd)
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-machine.sh: run as root (it makes a chroot)" >&2
  exit 2
fi
commit=$(git -C "$project" rev-parse HEAD)
if [ -n "$(git -C "$project" status --porcelain --untracked-files=no)" ]; then
  echo "check-fresh-machine.sh: uncommitted changes are not checked; checking $commit" >&2
fi
if ! command -v mmdebstrap >/dev/null 2>&1; then
  env -i PATH="$path" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
fi

# A TCP port nothing listens on at 127.0.0.1, from $1 up.
free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}
pg_port=${VESSORY_PG_PORT:-$(free_port 54329)}
maria_port=${VESSORY_MARIADB_PORT:-$(free_port 33069)}

work=$(mktemp -d /var/tmp/vessory-fresh.XXXXXX)
root="$work/root"
mounts=()

# Ends what runs inside the root (the servers, Xvfb, Wine), by process id.
end_processes() {
  local signal=$1 pid found=1
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
      kill "-$signal" "$pid" 2>/dev/null && found=0
    fi
  done
  return $found
}

cleanup() {
  local rc=$?
  set +e
  if end_processes TERM; then
    for _ in $(seq 50); do end_processes 0 || break; sleep 0.1; done
    end_processes KILL
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  if grep -q " $work/" /proc/self/mounts; then
    echo "check-fresh-machine.sh: mounts under $work remain; it is left as it is" >&2
  elif [ -n "${VESSORY_KEEP_FRESH_ROOT:-}" ]; then
    echo "the root stays in $root"
  else
    rm -rf "$work"
  fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount_in_root() {  # mount_in_root TARGET MOUNT-ARGUMENTS...
  local target="$root/$1"
  shift
  mount "$@" "$target"
  mounts+=("$target")
}

echo "== making a fresh Debian 12 root in $root"
start=$(date +%s)
env -i PATH="$path" mmdebstrap --quiet --variant=minbase --include=ca-certificates,git \
  bookworm "$root"
echo "root made in $(($(date +%s) - start)) s"
# A fresh machine resolves names as this one does.
cp /etc/resolv.conf "$root/etc/resolv.conf"

clone="/root/my work/vessory ext"
echo "== cloning $commit into $clone"
mkdir -p "$root/root/my work"
git clone -q --no-checkout "$project" "$root$clone"
git -C "$root$clone" checkout -q --detach "$commit"

mount_in_root proc -t proc proc
mount_in_root sys -t sysfs sys
mount_in_root dev --bind /dev
mount_in_root dev/pts --bind /dev/pts
mount_in_root dev/shm -t tmpfs -o mode=1777 tmpfs

# Runs a command in the root as root, with nothing of this environment.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH="$path" \
    VESSORY_PG_PORT="$pg_port" VESSORY_MARIADB_PORT="$maria_port" \
    bash -c 'cd "$0" && "$@"' "$clone" "$@"
}

# The megabytes a folder takes on its file system; 0 when it is not there.
megabytes() { du -smx "$1" 2>/dev/null | cut -f1 || echo 0; }

status=0
times=()
for command in test demo clean; do
  echo "== bash scripts/$command.sh (PostgreSQL port $pg_port, MariaDB port $maria_port)"
  start=$(date +%s)
  rc=0
  # In the background, so that a signal to this script is acted on at once
  # (its trap ends what runs in the root) instead of after the command.
  in_root bash "scripts/$command.sh" </dev/null &
  wait $! || rc=$?
  took=$(($(date +%s) - start))
  if [ $rc -gt 128 ]; then
    echo "scripts/$command.sh: ended by a signal after $took s" >&2
    exit $rc
  fi
  if [ $rc -eq 0 ]; then
    times+=("scripts/$command.sh: passed in $took s")
  else
    times+=("scripts/$command.sh: FAILED (exit $rc) after $took s")
    status=1
  fi
  echo "${times[-1]}"
  if [ "$command" = demo ]; then
    # What the README's disk figures are: the build tree, the servers' folders.
    build_mb=$(megabytes "$root$clone/build")
    servers_mb=$(megabytes "$root/var/lib/vessory")
    system_mb=$(($(megabytes "$root") - build_mb - servers_mb))
    times+=("disk: build/ $build_mb MB, /var/lib/vessory $servers_mb MB, the system and"\
" the packages $system_mb MB")
    echo "${times[-1]}"
  fi
done
# The clean command leaves nothing of the clone's build or servers.
if [ -e "$root$clone/build" ] || [ -n "$(ls -A "$root/var/lib/vessory" 2>/dev/null)" ]; then
  times+=("scripts/clean.sh: FAILED: $clone/build or /var/lib/vessory remain")
  status=1
  echo "${times[-1]}"
fi
echo "== fresh machine, commit $commit:"
printf '  %s\n' "${times[@]}"
exit $status
