# The agent's program is there, but no command of the build makes it any
# more, so nothing tells what it was linked from.
set(PROBE_AFTER_BUILD [=[
file(READ ${build}/build.ninja text)
string(REPLACE "\nbuild agent/ostrevan: " "\nbuild agent/ostrevan-elsewhere: " text "${text}")
file(WRITE ${build}/build.ninja "${text}")
]=])
