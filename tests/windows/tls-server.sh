#!/usr/bin/env bash
# Runs a command next to a loopback HTTPS server whose certificate (made
# here, for 127.0.0.1) no system store trusts. The command sees
# QUILLMAR_TEST_TLS_PORT.
#
#   tls-server.sh COMMAND [ARGS...]
set -euo pipefail
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done
dir=$(mktemp -d /tmp/quillmar-tls.XXXXXX)
server=
cleanup() {
  local rc=$?
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
  exit "$rc"
}
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
python3 - "$dir/cert.pem" "$dir/key.pem" >"$dir/port" <<'PY' &
import http.server, ssl, sys

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"secure bytes"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 250); do [ -s "$dir/port" ] && break; sleep 0.02; done
export QUILLMAR_TEST_TLS_PORT=$(head -n1 "$dir/port")
# The server answers when the certificate is trusted, so a refusal below is the client's.
python3 -c 'import ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[1])
urllib.request.urlopen("https://127.0.0.1:%s/f" % sys.argv[2], context=context, timeout=10).read()' \
  "$dir/cert.pem" "$QUILLMAR_TEST_TLS_PORT"
set +e
"$@"
status=$?
set -e
exit $status
