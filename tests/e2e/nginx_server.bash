# Sourced by the end-to-end test and the benchmarks (not a test itself): a private nginx on a
# free loopback port.
#
#   start_nginx ROOT WORK_DIR [EXTRA_SERVER_DIRECTIVES]   sets nginx_port and nginx_pid
#   stop_nginx
# The server serves ROOT at "/" and, throttled to 1 MB/s per connection, at "/slow/".
# Its access log ($WORK_DIR/access.log) names each request with its status and Range header.

nginx_pid=
nginx_port=

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx creates every compiled-in temporary folder at start; point them all into WORK_DIR.
nginx_temp_paths() {
  local work=$1
  nginx -V 2>&1 | tr ' ' '\n' | sed -n 's/^--http-\(.*\)-temp-path=.*/\1/p' | while read -r kind; do
    kind=${kind//-/_}
    echo "  ${kind}_temp_path $work/tmp-$kind;"
  done
}

start_nginx() {
  local root=$1 work=$2 extra=${3:-}
  mkdir -p "$work"
  local attempt
  for attempt in 1 2 3 4 5; do
    nginx_port=$(free_port)
    cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
$(nginx_temp_paths "$work")
  log_format ranges '\$request_method \$uri \$status range=\$http_range bytes=\$body_bytes_sent';
  access_log $work/access.log ranges;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
    location /slow/ { alias $root/; limit_rate 1m; }
    $extra
  }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
    nginx_pid=$!
    local i
    for i in $(seq 1 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$nginx_port/"; then return 0; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  done
  echo "nginx did not start:" >&2
  cat "$work/error.log" >&2 || true
  return 1
}

stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  fi
}
