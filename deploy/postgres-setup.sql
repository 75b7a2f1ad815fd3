-- The role and database talus-server keeps its accounts in. Run once, as a
-- superuser, with the role's password in the environment so that it never
-- appears on a command line or in this file:
--   TALUS_DB_PASSWORD='…' psql -v ON_ERROR_STOP=1 -f deploy/postgres-setup.sql
-- The servers then connect with, for example,
--   --db 'postgresql://talus@db.example/talus?passfile=/etc/talus/pgpass'
-- talus-server creates and migrates its own tables on start; the role owns
-- its database and nothing else, and is no superuser.
\set ON_ERROR_STOP on
\getenv talus_password TALUS_DB_PASSWORD
\if :{?talus_password}
\else
  DO $$ BEGIN RAISE EXCEPTION 'TALUS_DB_PASSWORD is not set: the talus role needs a password'; END $$;
\endif

CREATE ROLE talus LOGIN PASSWORD :'talus_password'
  NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION
  -- A few connections per server process (its pool) times the servers, with room to spare.
  CONNECTION LIMIT 200;
-- UTF-8 whatever the cluster's default: nicks are Unicode. Sorting and case
-- folding are done by the servers, so the collation does not matter.
CREATE DATABASE talus OWNER talus ENCODING 'UTF8' TEMPLATE template0;
REVOKE ALL ON DATABASE talus FROM PUBLIC;
GRANT CONNECT, TEMPORARY ON DATABASE talus TO talus;

\connect talus
-- Only the owner creates tables here (already so from PostgreSQL 15 on).
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
ALTER SCHEMA public OWNER TO talus;
