-- A small client resource for the local session: it says hello when it
-- starts, answers the game server's "ping" after a short timer and reports
-- what it saw as JSON. It also draws the session's panel (the players and a
-- button) beside a chat that echoes what is sent and passes it to the server,
-- which hands it to the other players' chat.
local pings = 0
local waves = 0
local players = { "Player 1" }
local doc = 0

local function escape(text)
    return (text:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"))
end

local function show_players()
    local rows = {}
    for i, name in ipairs(players) do
        rows[#rows + 1] = '<div class="player' .. (i == 1 and ' self' or '') .. '">' .. escape(name) .. '</div>'
    end
    guiSetInnerRML(doc, "players", table.concat(rows))
end

addEventHandler("onClientResourceStart", nil, function()
    outputDebugString("hello resource started")
    doc = guiLoadDocument("ui/panel.rml")
    if doc ~= 0 then
        guiRegisterChat(doc, "chat-input", "chat-list")
        show_players()
        guiShow(doc)
        guiAppendText(doc, "chat-list", "Welcome to the local session.", "", "#ffcc00")
        outputDebugString("panel shown")
    else
        outputDebugString("the panel did not load", 2)
    end
    triggerServerEvent("started", nil, getResourceName())
end)

addEventHandler("onClientGuiClick", nil, function(document, element)
    if element == "wave" then
        waves = waves + 1
        guiAppendText(doc, "chat-list", "waves (" .. waves .. ")", players[1], "#9fe870")
    end
end)

addEventHandler("onClientGuiSubmit", nil, function(document, element, value)
    if element == "chat-input" and value ~= "" then
        guiAppendText(doc, "chat-list", value, players[1], "#9fe870")
        guiSetValue(doc, "chat-input", "")
        outputDebugString("chat sent: " .. value)
        triggerServerEvent("chat", nil, value)
    end
end)

-- Another player's line, relayed by the server.
addEvent("chat", true)
addEventHandler("chat", nil, function(text)
    if type(text) == "string" and text ~= "" then
        local line = text:sub(1, 200)
        guiAppendText(doc, "chat-list", line, "", "#8cc8ff")
        outputDebugString("chat heard: " .. line)
    end
end)

-- The game may name the session's players; the list shows them in order.
addEvent("players", true)
addEventHandler("players", nil, function(list)
    local named = fromJSON(list)
    if type(named) == "table" and #named > 0 then
        players = {}
        for i = 1, math.min(#named, 64) do players[i] = tostring(named[i]) end
        show_players()
    end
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

-- A bound key: each press and release of F6 shows on the panel and goes to
-- the server as a "key" event.
local key_presses = 0
bindKey("f6", "both", function(key, state)
    if state == "down" then key_presses = key_presses + 1 end
    local text = "F6 " .. (state == "down" and "pressed" or "released") .. " (" .. key_presses .. ")"
    if guiSetInnerRML(doc, "key-binding", text) then
        outputDebugString("key " .. key .. " " .. state .. ": the panel shows " .. text)
    else
        outputDebugString("key " .. key .. " " .. state .. ": the panel did not take it", 2)
    end
    triggerServerEvent("key", nil, key, state)
end)
