-- Alternates POST /api/artists with DELETE of ids it created, so the
-- catalogue stays near its seeded size. State is per wrk thread.
local created = {}
local body = '{"name":"Bench Band","members":["A","B"],"creationDate":2001,"firstAlbum":"One",' ..
             '"locations":"Here","concertDates":"2001-01-01","relations":"none"}'

request = function()
  local id = table.remove(created)
  if id then
    return wrk.format("DELETE", "/api/artists/" .. id)
  end
  return wrk.format("POST", "/api/artists", {["Content-Type"] = "application/json"}, body)
end

response = function(status, headers, resp)
  if status == 201 then
    table.insert(created, string.match(resp, '"id":(%d+)'))
  end
end
