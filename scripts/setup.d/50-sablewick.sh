#!/usr/bin/env bash
# sablewick's ODBC registrations: the 32-bit PostgreSQL driver and the data
# source "VessoryPg" on the project's own server (scripts/services.d/50-postgres.sh),
# appended to the ini files that setup.sh writes anew on every run. The data
# source holds no password: callers pass it (tests read build/run/pg-password).
set -euo pipefail
. "$(dirname "$0")/../env.sh"

port="${VESSORY_PG_PORT:-54329}"
driver=/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so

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
Port=$port
Database=vessory
SSLmode=disable
ConnSettings=SET client_encoding TO 'WIN1252'
INI

# The tests' own SQLite database, apart from the data sources other tests use.
vessory_ini_section "$ODBCSYSINI/odbc.ini" SablewickTest <<INI
Description=SQLite database of sablewick's tests
Driver=SQLite3
Database=$VESSORY_BUILD/data/sablewick.db
Timeout=2000
INI
