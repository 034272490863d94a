# Sourced by every script: where the build, the Wine prefix, the ODBC
# configuration and the database servers' files live. Everything is under the
# build tree except the servers' data, which belongs to their system users and
# so lives where those users can reach it whatever the clone's path and its
# parents' permissions: /var/lib/vessory/<key of the build path>.
VESSORY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${VESSORY_BUILD:=$VESSORY_ROOT/build}"
# One spelling of the build path, whatever the caller gave: the servers' key
# below is made from it.
VESSORY_BUILD=$(realpath -m "$VESSORY_BUILD")
export VESSORY_ROOT VESSORY_BUILD
# The build key: names this clone's servers' folder and picks its ports.
vessory_key=$(printf '%s' "$VESSORY_BUILD" | sha256sum | cut -c1-16)
if [ -z "${VESSORY_SERVERS:-}" ]; then
  VESSORY_SERVERS=/var/lib/vessory/$vessory_key
fi
export VESSORY_SERVERS
export WINEPREFIX="${VESSORY_WINEPREFIX:-$VESSORY_BUILD/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop menu entries for anything the tests start.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
# unixODBC (behind Wine's odbc32) reads the drivers and the project's data
# sources from the system files here (odbcinst.ini, odbc.ini), which setup
# writes anew on every run. A user's own data sources live in the user file,
# which no script writes: ODBCINI when the caller names one, else unixODBC's
# ~/.odbc.ini; a data source defined there wins over the system file's of
# the same name. An ODBCINI naming the system file (as this file once set
# it) would have setup overwrite the user's data sources, so it is dropped.
export ODBCSYSINI="$VESSORY_BUILD/odbc"
if [ -n "${ODBCINI:-}" ] && [ "$(realpath -m "$ODBCINI")" = "$ODBCSYSINI/odbc.ini" ]; then
  unset ODBCINI
fi
# The database servers' loopback ports, unless the caller picks others: one
# set per clone, from the build key (PostgreSQL 24000-25999, MariaDB the
# same plus 2000, the PgBouncer in front of PostgreSQL plus 4000; below
# Linux's range of ports for outgoing connections), so that two clones on
# one machine do not meet. Then where Debian puts the 32-bit ODBC drivers.
vessory_port_slot=$((16#${vessory_key:0:6} % 2000))
vessory_pg_port=${VESSORY_PG_PORT:-$((24000 + vessory_port_slot))}
vessory_mariadb_port=${VESSORY_MARIADB_PORT:-$((26000 + vessory_port_slot))}
vessory_pgbouncer_port=${VESSORY_PGBOUNCER_PORT:-$((28000 + vessory_port_slot))}
vessory_odbc_drivers=/usr/lib/i386-linux-gnu/odbc
# The display of the Xvfb that scripts/services.sh started, unless one is set.
if [ -z "${DISPLAY:-}" ] && [ -f "$VESSORY_BUILD/run/display" ]; then
  DISPLAY=$(cat "$VESSORY_BUILD/run/display")
  export DISPLAY
fi

# Whether the Xvfb that scripts/services.sh started still runs.
vessory_xvfb_running() {
  [ -s "$VESSORY_BUILD/run/xvfb.pid" ] && kill -0 "$(cat "$VESSORY_BUILD/run/xvfb.pid")" 2>/dev/null
}

# Starts the services unless they run already (then they are not the
# caller's to stop). The caller's shell stops them when it exits, also after
# a start that failed half-way.
vessory_start_services() {
  if ! vessory_xvfb_running; then
    trap 'bash "$VESSORY_ROOT/scripts/services.sh" stop' EXIT
    bash "$VESSORY_ROOT/scripts/services.sh" start
  fi
}

# One line of progress for a long phase of a script: "setup: building ...".
vessory_phase() { printf '%s: %s\n' "$(basename "$0" .sh)" "$*"; }

# What the demo's next step shows: "-- text".
vessory_step() { printf -- '-- %s\n' "$1"; }

# The value of KEY (in any case) in the data source NAME's definition, as
# the driver manager finds it: the user file's, else the system file's.
# Nothing when NAME is not defined or has no KEY.
vessory_source_value() {
  odbcinst -q -s -n "$1" 2>/dev/null |
    sed -n "s/^$2[[:space:]]*=[[:space:]]*//Ip" | sed 's/[[:space:]]*$//' | head -n 1
}

# Whether something accepts connections on 127.0.0.1:PORT.
vessory_port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Whether WINEPREFIX's wineserver is the persistent one scripts/services.sh
# started (and still runs).
vessory_wineserver_persistent() {
  vessory_xvfb_running && [ -f "$VESSORY_BUILD/run/wineserver-prefix" ] &&
    [ "$(cat "$VESSORY_BUILD/run/wineserver-prefix")" = "$WINEPREFIX" ]
}

# Makes WINEPREFIX's wineserver persistent (one server for the whole run)
# and starts the prefix's system processes with no pipe of anybody's as
# their output: they live as long as the server, and a reader of a pipe
# they held would wait for them.
vessory_wineserver_persist() {
  wineserver -p >/dev/null 2>&1 || true
  if [ -f "$WINEPREFIX/system.reg" ]; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  fi
  mkdir -p "$VESSORY_BUILD/run"
  printf '%s\n' "$WINEPREFIX" >"$VESSORY_BUILD/run/wineserver-prefix"
}

# Waits for WINEPREFIX's wineserver to end (it saves the registry then), but
# not for ever; not at all for the persistent server of scripts/services.sh,
# which keeps what was written for the programs that follow and never ends.
vessory_wineserver_settle() {
  vessory_wineserver_persistent && return 0
  timeout 20 wineserver -w >/dev/null 2>&1 || true
}

# Has WINEPREFIX's registry written to its files, for a copy of the prefix:
# the wineserver saves it as it ends. The persistent server of
# scripts/services.sh is ended for that and started again.
vessory_wineserver_save() {
  if vessory_wineserver_persistent; then
    vessory_wineserver_end
    vessory_wineserver_persist
  else
    vessory_wineserver_settle
  fi
}

# Ends WINEPREFIX's wineserver, its programs with it, and waits (20 s at
# most) until it is gone.
vessory_wineserver_end() {
  wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
}

# A Unix path as Wine's programs see it, through the Z: drive (Z:\work\...).
# In a .reg file its backslashes are doubled: p=$(vessory_winpath ...); "${p//\\/\\\\}".
vessory_winpath() {
  local p="Z:$1"
  printf '%s' "${p//\//\\}"
}

# Prints the .reg sections that make shellrecorder.exe (its Unix path: $1)
# the command of the shell verbs the tests run: Folder explore and find, and
# Directory find. It logs its command line (%VESSORY_RECORDER_LOG%) and exits.
vessory_recorder_verbs_reg() {
  local p
  p=$(vessory_winpath "$1")
  local command="\\\"${p//\\/\\\\}\\\""
  printf '[HKEY_CLASSES_ROOT\\Folder\\shell\\explore\\command]\n@="%s explore \\"%%1\\""\n\n' "$command"
  printf '[HKEY_CLASSES_ROOT\\Folder\\shell\\find\\command]\n@="%s find \\"%%1\\""\n\n' "$command"
  printf '[HKEY_CLASSES_ROOT\\Directory\\shell\\find\\command]\n@="%s find \\"%%1\\""\n' "$command"
}

# Makes $VESSORY_SERVERS/NAME, owned by the system user USER and closed to
# others. The parents stay root's and open to traverse,
# so the servers' users reach their folders whatever the build tree's path.
vessory_server_dir() {
  local dir="$VESSORY_SERVERS/$1"
  (umask 022; mkdir -p "$VESSORY_SERVERS")
  chmod 755 "$VESSORY_SERVERS"
  # Says whose servers these are, for whoever looks in /var/lib/vessory.
  printf '%s\n' "$VESSORY_BUILD" >"$VESSORY_SERVERS/build-path"
  mkdir -p "$dir"
  chown "$2:" "$dir"
  chmod 700 "$dir"
}

# Prints the pid that PIDFILE holds when that process runs with ARG among
# its arguments (a stale file's pid may be anybody's now); fails otherwise.
vessory_pidfile_process() {
  local pid
  pid=$(cat "$1" 2>/dev/null) && [ -n "$pid" ] || return 1
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -qxF -- "$2" || return 1
  echo "$pid"
}

# Prints the bin folder of the newest installed PostgreSQL server; nothing
# when PostgreSQL is not installed.
vessory_pgbin() {
  local dir best=
  for dir in /usr/lib/postgresql/*/bin; do
    [ -x "$dir/pg_ctl" ] || continue
    if [ -z "$best" ] || [ "$(printf '%s\n%s\n' "$best" "$dir" | sort -V | tail -n 1)" = "$dir" ]; then
      best=$dir
    fi
  done
  printf '%s' "$best"
}

# Whether the developer asked to go on without PART (postgres, mariadb,
# pgbouncer, sqlite, xvfb): VESSORY_ALLOW_MISSING is a comma-separated list of them.
vessory_missing_allowed() {
  case ",${VESSORY_ALLOW_MISSING:-}," in *",$1,"*) return 0 ;; esac
  # The pooler stands in front of PostgreSQL: without the server it has nothing to pool.
  [ "$1" = pgbouncer ] && vessory_missing_allowed postgres
}

# Makes FILE hold a generated password (letters and digits) unless it holds
# one already; readable by its owner only. The password is never printed.
vessory_password_file() {
  mkdir -p "$(dirname "$1")"
  if [ ! -s "$1" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$1")
  fi
  chmod 600 "$1"
}

# Appends the ini section [NAME], its lines read from stdin, to FILE unless
# FILE has that section already.
vessory_ini_section() {
  if grep -qxF "[$2]" "$1" 2>/dev/null; then cat >/dev/null; return 0; fi
  { echo; echo "[$2]"; cat; } >>"$1"
}
