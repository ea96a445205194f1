#!/usr/bin/env bash
# The load runs of the print server, against the built release program and, for the
# request rates, nginx-light answering the same requests on the same cores.
#
# Usage: bench/run_load.sh [--duration S] [--rounds N] [--flood N] [--jobs N] [--big-timeout S]
#                          [--server-cpus LIST] [--load-cpus LIST] [--no-build] [--keep]
#   --duration S       seconds of each request-rate load (default 4)
#   --rounds N         request-rate loads of the server and of nginx, taken in turn;
#                      the figures are the medians (default 3)
#   --flood N          print requests of the flood (default 10000; 100000 for the full run)
#   --jobs N           jobs of the one-job-alone latency (default 50)
#   --big-timeout S    how long the 16 MiB request waits for its answer (default 70)
#   --server-cpus LIST cores of the print server and of nginx (default 2,3)
#   --load-cpus LIST   cores of the load tool and the fake printers (default 4-7)
#   --no-build         use the built tree as it is
#   --keep             keep the temporary folder (logs, settings) and print its path
#
# Everything runs on 127.0.0.1: the program out of a fresh temporary folder with a
# settings file naming two network receipt printers, both fake printers of the load
# tool ("Receipt1" answers at once, "Receipt2" reads 200 bytes a second). Every
# process the script starts is ended by its process id when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DURATION=4
FLOOD=10000
JOBS=50
BIG_TIMEOUT=70
SERVER_CPUS=2,3
LOAD_CPUS=4-7
BUILD=1
KEEP=0
ROUNDS=3
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) DURATION=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --flood) FLOOD=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --big-timeout) BIG_TIMEOUT=$2; shift 2 ;;
    --server-cpus) SERVER_CPUS=$2; shift 2 ;;
    --load-cpus) LOAD_CPUS=$2; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "run_load: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$BUILD" = 1 ]; then
  [ -f build/release/build.ninja ] || scripts/setup.sh release
  cmake --build build/release -j4 --target VorelServer vorel_load >/dev/null
fi
PROGRAM=$ROOT/build/release/server/VorelServer
LOAD=$ROOT/build/release/bench/load/vorel_load
[ -x "$PROGRAM" ] && [ -x "$LOAD" ] || { echo "run_load: build/release has no VorelServer or vorel_load" >&2; exit 1; }

if ! command -v nginx >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null
  else
    echo "run_load: nginx is missing (apt-get install nginx-light as root)" >&2; exit 1
  fi
fi
NGINX=$(command -v nginx)

TMP=$(mktemp -d /tmp/vorel-load-XXXXXX)
PIDS=()
SERVER_PID=
NGINX_PID=

# Ends one process this script started: SIGTERM, then SIGKILL after 10 s.
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "  (process $pid did not end within 10 s of SIGTERM: killed)"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  set +e
  [ -n "$SERVER_PID" ] && stop_pid "$SERVER_PID"
  [ -n "$NGINX_PID" ] && stop_pid "$NGINX_PID"
  for pid in "${PIDS[@]}"; do stop_pid "$pid"; done
  if [ "$KEEP" = 1 ]; then echo "run_load: files kept in $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

on_load() { taskset -c "$LOAD_CPUS" "$LOAD" "$@"; }

read -r SRV NGX P1 E1 P2 E2 <<<"$("$LOAD" ports 6)"

# ---- fake printers ----------------------------------------------------------------
taskset -c "$LOAD_CPUS" "$LOAD" printer --port "$P1" --events-port "$E1" >"$TMP/printer-fast.log" 2>&1 &
PIDS+=($!)
taskset -c "$LOAD_CPUS" "$LOAD" printer --port "$P2" --events-port "$E2" --read-rate 200 >"$TMP/printer-slow.log" 2>&1 &
PIDS+=($!)
"$LOAD" wait-port --port "$E1" && "$LOAD" wait-port --port "$E2"

# ---- the program's folder -----------------------------------------------------------
mkdir -p "$TMP/program"
cp "$PROGRAM" "$TMP/program/VorelServer"
cat >"$TMP/program/tamrik.ini" <<EOF
[Tamrik]
ListenPort=$SRV
ShowWindow=0
CheckDupReq=0
DeviceLog=0
UseCertificate=0
ThruPassMode=0
ThruPassIP=
ThruPassPort=18080
ConnectionTimeout=5000
[Receipt1]
PrinterType=2
Physical=VKM-G581
PortType=2
PortName=127.0.0.1:$P1
[Receipt2]
PrinterType=2
Physical=VKM-G581
PortType=2
PortName=127.0.0.1:$P2
EOF

SERVER_RUN=0
start_server() {
  SERVER_RUN=$((SERVER_RUN + 1))
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen taskset -c "$SERVER_CPUS" \
    "$TMP/program/VorelServer" </dev/null >"$TMP/server-$SERVER_RUN.log" 2>&1 &
  SERVER_PID=$!
  if ! "$LOAD" wait-port --port "$SRV" --timeout-ms 15000; then
    echo "run_load: the program does not serve; its output:" >&2
    cat "$TMP/server-$SERVER_RUN.log" >&2
    exit 1
  fi
}
stop_server() {
  stop_pid "$SERVER_PID"
  SERVER_PID=
}

# ---- nginx ----------------------------------------------------------------------
NGINX_WORKERS=$(taskset -c "$SERVER_CPUS" nproc)
mkdir -p "$TMP/nginx/logs"
cat >"$TMP/nginx/nginx.conf" <<EOF
worker_processes $NGINX_WORKERS;
daemon off;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGX;
    location / {
      add_header Access-Control-Allow-Origin * always;
      if (\$request_method = OPTIONS) {
        add_header Access-Control-Allow-Origin * always;
        add_header Access-Control-Allow-Methods "POST,GET,OPTIONS" always;
        add_header Access-Control-Allow-Private-Network true always;
        return 204;
      }
      default_type text/html;
      return 200 '{"RequestID":1,"ResponseID":"AbCdEfGh","Result":"ready"}';
    }
  }
}
EOF
taskset -c "$SERVER_CPUS" "$NGINX" -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" -e "$TMP/nginx/logs/error.log" \
  >"$TMP/nginx/logs/out.log" 2>&1 &
NGINX_PID=$!
"$LOAD" wait-port --port "$NGX" || { cat "$TMP/nginx/logs/"*.log >&2; exit 1; }

RESULTS=$TMP/results.txt
: >"$RESULTS"
# Runs the load tool, shows its report and keeps its RESULT lines.
run() {
  { on_load "$@" 2>&1 || echo "(the load tool ended with status $?)"; } | tee -a "$RESULTS" | sed 's/^/  /'
}
# The value of key in the last RESULT line of mode.
# (n/a when the scenario gave none).
val() {
  local v
  v=$(grep "^RESULT mode=$1 " "$RESULTS" | tail -1 | tr ' ' '\n' | sed -n "s/^$2=//p")
  echo "${v:-n/a}"
}
# The median of key over every RESULT line of mode (the rounds of a rate load).
median() {
  local v
  v=$(grep "^RESULT mode=$1 " "$RESULTS" | tr ' ' '\n' | sed -n "s/^$2=//p" | sort -g |
    awk '{ a[NR] = $1 } END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }')
  echo "${v:-n/a}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "n/a" && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
# yes or no for an awk condition on the figures.
meets() {
  case "$1" in *n/a*) echo "n/a"; return ;; esac
  awk "BEGIN { print ($1) ? \"yes\" : \"no\" }"
}

echo "run_load: print server and nginx on cores $SERVER_CPUS, load and fake printers on $LOAD_CPUS; folder $TMP"
echo

# ---- 1. request rates against nginx ----------------------------------------------------
# The machine's speed drifts between loads: the server and nginx take turns, and the
# medians of the rounds are compared.
echo "== print POST, connect -> \"ready\" -> close, 64 clients, ${DURATION} s, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  # A fresh server each round: the jobs one round queued are not printed in the next.
  start_server
  run http --name post_server --port "$SRV" --path /PelorinSDK/Receipt1 --conns 64 --duration "$DURATION"
  stop_server
  run http --name post_nginx --port "$NGX" --path /PelorinSDK/Receipt1 --conns 64 --duration "$DURATION"
done
echo
echo "== OPTIONS preflight, 64 clients, ${DURATION} s, $ROUNDS rounds"
start_server
for round in $(seq "$ROUNDS"); do
  run http --name options_server --port "$SRV" --method OPTIONS --path /PelorinSDK/Receipt1 --expect "HTTP/1.1 204" \
    --conns 64 --duration "$DURATION"
  run http --name options_nginx --port "$NGX" --method OPTIONS --path /PelorinSDK/Receipt1 --expect "HTTP/1.1 204" \
    --conns 64 --duration "$DURATION"
done
stop_server
echo

# ---- 2. one job alone, WebSocket, idle ---------------------------------------------------
start_server
echo "== idle server, fresh (no job yet)"
# The window starts once the start-up has settled (the windowing library's thread pool
# and the printers' first connections), so that it measures the idle server.
sleep 2
run idle --name idle_fresh --pid "$SERVER_PID" --seconds 4
echo
echo "== one job alone: request sent -> its first text byte at the printer ($JOBS jobs)"
run latency --port "$SRV" --path /PelorinSDK/Receipt1 --events-port "$E1" --jobs "$JOBS"
run baseline --printer-port "$P1" --events-port "$E1" --jobs "$JOBS"
echo
echo "== WebSocket, 64 connections printing 8 jobs each, one after another"
run ws --port "$SRV" --path /PelorinSDK/Receipt1 --conns 64 --messages 8
echo
echo "== idle server, after the jobs above"
sleep 1
run idle --name idle_after_jobs --pid "$SERVER_PID" --seconds 4
stop_server
echo

# ---- 3. jobs a printer worker runs per second ---------------------------------------------
# A worker ends every job with the printing-finished exchange before it takes the next,
# so one connection doing only that exchange, on the server's cores with no server
# running, is the most jobs a second any worker could end with this printer.
echo "== the printer's exchange alone: its printing-finished query and answer, one after another, on the server's cores"
LOAD_CPUS=$SERVER_CPUS run exchange --printer-port "$P1" --duration 2
echo
echo "== jobs per second of one printer worker (fast printer)"
start_server
run jobrate --port "$SRV" --path /PelorinSDK/Receipt1 --events-port "$E1" --jobs 500 --conns 16 --timeout-ms 6000
stop_server
echo

# ---- 4. slow clients, one big body ------------------------------------------------------
echo "== 100 slow clients (a byte a second) beside one normal client printing 3 jobs"
start_server
run slow --port "$SRV" --path /PelorinSDK/Receipt1 --slow-conns 100 --requests 3 --timeout-ms 40000
stop_server
echo
echo "== one 16 MiB request body (waiting at most ${BIG_TIMEOUT} s)"
start_server
run big --port "$SRV" --path /PelorinSDK/Receipt1 --size 16777216 --timeout-ms "$((BIG_TIMEOUT * 1000))"
stop_server
echo

# ---- 5. flood of a slow printer -------------------------------------------------------
echo "== $FLOOD print requests while the printer is slow (Receipt2, 200 bytes/s)"
start_server
run flood --port "$SRV" --path /PelorinSDK/Receipt2 --requests "$FLOOD" --conns 64 --server-pid "$SERVER_PID" \
  --timeout-ms 30000
stop_server
echo

# ---- summary ----------------------------------------------------------------------
ps=$(median post_server rps); pn=$(median post_nginx rps)
os=$(median options_server rps); on=$(median options_nginx rps)
echo "== summary (server = VorelServer from build/release; request rates: medians of $ROUNDS rounds)"
printf '%-44s | %-48s | %-26s | %s\n' "what" "now" "goal" "met"
pa=$(median post_server answered_rps)
printf '%-44s | %-48s | %-26s | %s\n' "print POST, 64 clients" "$ps req/s, nginx $pn, $(ratio "$ps" "$pn") x nginx" \
  ">= 0.8 x nginx" "$(meets "$(ratio "$ps" "$pn") >= 0.8")"
printf '%-44s | %-48s | %-26s | %s\n' "  (replies of any kind, refusals included)" "$pa req/s" "" ""
printf '%-44s | %-48s | %-26s | %s\n' "OPTIONS preflight, 64 clients" "$os req/s, nginx $on, $(ratio "$os" "$on") x nginx" \
  ">= 0.8 x nginx" "$(meets "$(ratio "$os" "$on") >= 0.8")"
l50=$(val latency p50_ms); l99=$(val latency p99_ms); b50=$(val baseline p50_ms); b99=$(val baseline p99_ms)
printf '%-44s | %-48s | %-26s | %s\n' "one job alone: sent -> first text byte" "p50 $l50 ms, p99 $l99 ms" \
  "p50 <= 1 ms, p99 <= 5 ms" "$(meets "$l50 <= 1 && $l99 <= 5 && $(val latency jobs) > 0")"
printf '%-44s | %-48s | %-26s | %s\n' "  (a direct loopback write, same measure)" "p50 $b50 ms, p99 $b99 ms" "" ""
jr=$(val jobrate jobs_per_s)
printf '%-44s | %-48s | %-26s | %s\n' "jobs per second of a worker (fast printer)" "$jr jobs/s" ">= 500" "$(meets "$jr >= 500")"
ex=$(val exchange per_s)
printf '%-44s | %-48s | %-26s | %s\n' "  (the printer's exchange alone, no server)" "$ex/s, $(ratio "$ex" "$pn") x nginx's print POST" \
  "most jobs/s a worker ends" ""
wr=$(val ws jobs_phase_per_s); wt=$(val ws jobs_phase_s); wn=$(val ws results); ww=$(val ws wanted)
printf '%-44s | %-48s | %-26s | %s\n' "WebSocket, 64 connections printing" "$wn/$ww results $wt s after the first ($wr/s)" \
  "bound only by the printer" "$(ratio "$wr" "$jr") x worker rate"
i1=$(val idle_fresh max_per_s); i2=$(val idle_after_jobs max_per_s)
printf '%-44s | %-48s | %-26s | %s\n' "idle server, busiest thread" "$i1/s fresh, $i2/s after jobs" \
  "<= 1 wake-up/s per thread" "$(meets "$(val idle_fresh threads_over_1_per_s) == 0 && $(val idle_after_jobs threads_over_1_per_s) == 0")"
se=$(val slow_clients normal_expected); sd=$(val slow_clients normal_done); s50=$(val slow_clients normal_p50_ms)
sm=$(val slow_clients normal_max_ms); sc=$(val slow_clients slow_closed)
printf '%-44s | %-48s | %-26s | %s\n' "100 slow clients beside one normal client" \
  "$se/$sd ready, p50 $s50 ms, max $sm ms" "served as if alone" "$(meets "$se == $sd && $sd > 0 && $sm < 1000")"
printf '%-44s | %-48s | %-26s | %s\n' "  (slow clients closed by the server)" "$sc of 100" "" ""
ba=$(val big_body answered); bs=$(val big_body seconds); bc=$(grep '^RESULT mode=big_body ' "$RESULTS" | sed 's/.*class="\(.*\)"/\1/')
printf '%-44s | %-48s | %-26s | %s\n' "one 16 MiB request body" "$bc after $bs s" "answered in under 1 s" \
  "$(meets "$ba == 1 && $bs < 1")"
fr=$(val flood_memory ready); ff=$(val flood_memory refused); fx=$(val flood_memory noreply)
rb=$(val flood_memory rss_before_kb); ra=$(val flood_memory rss_after_kb); rj=$(val flood_memory bytes_per_ready)
printf '%-44s | %-48s | %-26s | %s\n' "$FLOOD print requests, slow printer" "$fr ready, $ff refused, $fx no reply" \
  "a clear refusal when full" "$(meets "$ff > 0")"
printf '%-44s | %-48s | %-26s | %s\n' "  server RSS before -> after" "$rb kB -> $ra kB ($rj bytes/ready job)" \
  "bounded" ""
