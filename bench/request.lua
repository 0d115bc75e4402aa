-- One GET per connection, as a browser sends it: through a proxy the
-- request line carries the absolute URI, straight to the origin the path
-- alone. "Connection: close" makes wrk open a fresh connection for every
-- request.
--   wrk ... -s request.lua http://CONNECT-HOST:PORT/ -- TARGET HOSTHEADER
-- TARGET is what goes on the request line (http://127.0.0.1:81/1k or /1k),
-- HOSTHEADER the origin's host:port.

local req

function init(args)
  local target = args[1] or "/"
  local host = args[2] or (wrk.host .. ":" .. wrk.port)
  req = "GET " .. target .. " HTTP/1.1\r\n" ..
        "Host: " .. host .. "\r\n" ..
        "User-Agent: hushnet-bench\r\n" ..
        "Accept: */*\r\n" ..
        "Connection: close\r\n\r\n"
end

function request()
  return req
end

-- Machine-readable figures for bench.py: one line, microseconds.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d " ..
    "connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
