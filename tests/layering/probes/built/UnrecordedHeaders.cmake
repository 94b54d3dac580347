# Ninja's record of what each object read is gone once the tree is built.
set(PROBE_AFTER_BUILD [=[file(REMOVE ${build}/.ninja_deps)]=])
