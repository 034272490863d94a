#!/usr/bin/env bash
# The 32-bit MariaDB ODBC driver and the data source "VessoryMaria" on the
# project's own server (scripts/services.d/60-mariadb.sh), appended to the ini
# files that setup.sh writes anew on every run. The data source holds no
# password: callers pass it (tests read build/run/mariadb-password).
# CHARSET=latin1 (the server's latin1 is code page 1252): the host's ANSI code
# page holds end to end; left to itself the driver talks UTF-8, and a column
# of ten characters comes back cut in the middle of a character.
# No AUTO_RECONNECT: with it, a lost connection makes SQLExecDirect answer 5
# and the next SQLError blocks for ever inside the driver manager.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

port="${VESSORY_MARIADB_PORT:-33069}"
driver=/usr/lib/i386-linux-gnu/odbc/libmaodbc.so

vessory_ini_section "$ODBCSYSINI/odbcinst.ini" MariaDB32 <<INI
Description=MariaDB ODBC driver (32-bit)
Driver=$driver
Threading=2
INI

vessory_ini_section "$ODBCSYSINI/odbc.ini" VessoryMaria <<INI
Description=The project's MariaDB server on loopback
Driver=MariaDB32
SERVER=127.0.0.1
PORT=$port
DATABASE=vessory
CHARSET=latin1
INI
