-- POST /account/get_temporary_auth_key for one registered device.
wrk.method = "POST"
wrk.body = '{"agent_id":"bench-agent","device_id":"bench-device","data":""}'
wrk.headers["Content-Type"] = "application/json"
