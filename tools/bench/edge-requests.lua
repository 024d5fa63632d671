-- For tools/bench/bench-edge.sh: alternates the app file and the runtime script, and stops each
-- wrk thread after its share of answers. wrk itself runs until its duration or SIGINT, so
-- each thread leaves a file in EDGE_DONE_DIR when its share is in and the bench script
-- then interrupts wrk.
local counter = 0

function setup(thread)
    counter = counter + 1
    thread:set("number", counter)
end

local paths = { os.getenv("EDGE_FILE_PATH"), os.getenv("EDGE_SCRIPT_PATH") }
local limit = tonumber(os.getenv("EDGE_REQUESTS_PER_THREAD"))
local sent, received = 0, 0

request = function()
    sent = sent + 1
    return wrk.format("GET", paths[sent % 2 + 1])
end

response = function(status, headers, body)
    received = received + 1
    if received == limit then
        local mark = io.open(os.getenv("EDGE_DONE_DIR") .. "/thread-" .. tostring(number), "w")
        mark:close()
        wrk.thread:stop()
    end
end

done = function(summary, latency, requests)
    io.write(string.format("answers %d, non-2xx %d, socket errors %d\n", summary.requests, summary.errors.status,
        summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
