#!/usr/bin/env bash
# sablewick's ODBC registrations, appended to the system ini files that
# setup.sh writes anew on every run: the 32-bit PostgreSQL and MariaDB
# drivers, the data sources "VessoryPg" and "VessoryMaria" on the project's
# own servers (scripts/services.d/50-postgres.sh, 60-mariadb.sh), and the
# tests' own SQLite database. The data sources hold no password: callers
# pass it (tests read build/run/pg-password and build/run/mariadb-password).
set -euo pipefail
. "$(dirname "$0")/../env.sh"

driver=$vessory_odbc_drivers/psqlodbcw.so

vessory_ini_section "$ODBCSYSINI/odbcinst.ini" PostgreSQL32 <<INI
Description=PostgreSQL ODBC driver (32-bit)
Driver=$driver
Setup=$driver
Threading=2
INI

# Client encoding WIN1252: the host's ANSI code page holds end to end.
vessory_ini_section "$ODBCSYSINI/odbc.ini" VessoryPg <<INI
Description=The project's PostgreSQL server on loopback
Driver=PostgreSQL32
Servername=127.0.0.1
Port=$vessory_pg_port
Database=vessory
SSLmode=disable
ConnSettings=SET client_encoding TO 'WIN1252'
INI

# CHARSET=latin1 (the server's latin1 is code page 1252): the host's ANSI code
# page holds end to end; left to itself the driver talks UTF-8, and a column
# of ten characters comes back cut in the middle of a character.
# No AUTO_RECONNECT: with it, a lost connection makes SQLExecDirect answer 5
# and the next SQLError blocks for ever inside the driver manager.
vessory_ini_section "$ODBCSYSINI/odbcinst.ini" MariaDB32 <<INI
Description=MariaDB ODBC driver (32-bit)
Driver=$vessory_odbc_drivers/libmaodbc.so
Threading=2
INI

vessory_ini_section "$ODBCSYSINI/odbc.ini" VessoryMaria <<INI
Description=The project's MariaDB server on loopback
Driver=MariaDB32
SERVER=127.0.0.1
PORT=$vessory_mariadb_port
DATABASE=vessory
CHARSET=latin1
INI

# The tests' own SQLite database, apart from the data sources other tests use.
vessory_ini_section "$ODBCSYSINI/odbc.ini" SablewickTest <<INI
Description=SQLite database of sablewick's tests
Driver=SQLite3
Database=$VESSORY_BUILD/data/sablewick.db
Timeout=2000
INI

# The same server behind the project's PgBouncer (services.d/55-pgbouncer.sh):
# its database "vessory" pools in transaction mode, "vessory_session" in
# session mode.
for mode in Transaction Session; do
  database=vessory
  name=VessoryPgBouncer
  if [ "$mode" = Session ]; then database=vessory_session name=VessoryPgBouncerSession; fi
  vessory_ini_section "$ODBCSYSINI/odbc.ini" "$name" <<INI
Description=The project's PostgreSQL server behind PgBouncer in ${mode,,} mode
Driver=PostgreSQL32
Servername=127.0.0.1
Port=$vessory_pgbouncer_port
Database=$database
SSLmode=disable
ConnSettings=SET client_encoding TO 'WIN1252'
INI
done
