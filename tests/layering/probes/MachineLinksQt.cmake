# A service every program uses linking Qt itself, found where it links it.
find_package(Qt6 REQUIRED COMPONENTS Core)
cmake_language(DEFER CALL target_link_libraries vantrel_platform_machine PRIVATE Qt6::Core)
