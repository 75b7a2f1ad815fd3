#!/bin/sh
# The page tests as CTest runs them: playwright-core installed exactly as the
# lockfile pins it, then Node's test runner over every test file.
set -eu
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --loglevel=error
exec node --test ./*.test.mjs
