# One def file for node.exe's imports: Node-API's names, then libuv's.
file(READ ${NAPI_DEF} napi)
file(READ ${UV_DEF} uv)
string(REGEX REPLACE "^[ \t\r\n]*EXPORTS[ \t\r]*\n" "" uv "${uv}")
file(WRITE ${OUT} "${napi}\n${uv}")
