-- A small client resource for the local session: it says hello when it
-- starts, answers the game server's "ping" after a short timer and reports
-- what it saw as JSON.
local pings = 0

addEventHandler("onClientResourceStart", nil, function()
    outputDebugString("hello resource started")
    triggerServerEvent("started", nil, getResourceName())
end)

addEvent("ping", true)
addEventHandler("ping", nil, function(from)
    pings = pings + 1
    print("ping from", from)
    local asked = getTickCount()
    setTimer(function()
        local answer = toJSON({ from = from, pings = pings, waitedMs = getTickCount() - asked })
        outputDebugString("answering " .. answer)
        triggerServerEvent("pong", nil, from, answer)
    end, 250, 1)
end)
