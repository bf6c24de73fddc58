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

-- Another player's text reaches the chat and the log as one line: control
-- characters become spaces, and a cut to the limit ends on a whole UTF-8 character.
local function clean(text, limit)
    local out = text:gsub("%c", " ")
    if #out > limit then
        local stop = limit
        while stop > 0 and (out:byte(stop + 1) or 0) >= 0x80 and out:byte(stop + 1) < 0xC0 do stop = stop - 1 end
        out = out:sub(1, stop)
    end
    return out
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

-- A line under its author: the overlay puts the author in the line's
-- "message-author" span and the text in its "message-body".
local function say(author, text, colour)
    local name = author:gsub("%c", "")
    -- An author with nothing to see would pass for no author at all.
    if not name:find("%S") then name = "?" end
    return guiAppendText(doc, "chat-list", text, name, colour)
end

addEventHandler("onClientGuiClick", nil, function(document, element)
    if element == "wave" then
        waves = waves + 1
        say(players[1], "waves (" .. waves .. ")", "#9fe870")
    end
end)

-- A sent line: shown as the player's own, then the input is cleared and the
-- chat closed, as a player expects after Enter (the overlay leaves both to us).
addEventHandler("onClientGuiSubmit", nil, function(document, element, value)
    if element == "chat-input" and value ~= "" then
        say(players[1], value, "#9fe870")
        guiSetValue(doc, "chat-input", "")
        guiSetChatActive(false)
        outputDebugString("chat sent: " .. value)
        triggerServerEvent("chat", nil, value)
    end
end)

addEventHandler("onClientChatOpen", nil, function()
    outputDebugString("chat opened")
end)
addEventHandler("onClientChatClose", nil, function()
    outputDebugString("chat closed; input \"" .. guiGetValue(doc, "chat-input") .. "\"")
end)

-- Another player's line, relayed by the server with its speaker's name.
addEvent("chat", true)
addEventHandler("chat", nil, function(text, author)
    if type(text) == "string" and text ~= "" then
        local line = clean(text, 200)
        local from = type(author) == "string" and clean(author, 32) or "?"
        local shown = say(from, line, "#8cc8ff")
        outputDebugString("chat heard: " .. line .. " (from " .. from .. (shown and ", shown" or ", not shown") .. ")")
    end
end)

-- The game may name the session's players; the list shows them in order.
addEvent("players", true)
addEventHandler("players", nil, function(list)
    local named = fromJSON(list)
    if type(named) == "table" and #named > 0 then
        players = {}
        for i = 1, math.min(#named, 64) do players[i] = clean(tostring(named[i]), 32) end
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
