# The agent's engine on Qt through a generator expression, which names no
# target of ours.
find_package(Qt6 REQUIRED COMPONENTS Core)
cmake_language(DEFER CALL target_link_libraries vantrel_engine PRIVATE "$<$<CONFIG:Debug>:Qt6::Core>")
