-- POST /account/update_auth_key cycling over 300 device ids.
local i = 0
request = function()
  i = (i + 1) % 300
  local body = string.format('{"device_id":"bench-%d","auth_key":"bench-key-%d"}', i, i)
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" }, body)
end
