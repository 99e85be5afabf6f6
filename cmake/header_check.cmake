# Every header compiles on its own: one translation unit per header holding just its #include,
# built with what the header's own target sees. A header that leans on what its includers happen
# to include before it fails here, so the layers' boundaries stay what their headers say.

# zelvatorim_check_headers(TARGET HEADER...): HEADER as its target's sources would include it.
function(zelvatorim_check_headers TARGET)
  set(CHECK headers_${TARGET})
  set(SOURCES)
  foreach(HEADER IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH HEADER NORMALIZE OUTPUT_VARIABLE HEADER_PATH)
    cmake_path(RELATIVE_PATH HEADER_PATH BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE NAME)
    set(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${CHECK}/${NAME}.cpp)
    file(GENERATE OUTPUT ${SOURCE} CONTENT "#include \"${HEADER_PATH}\"\n")
    list(APPEND SOURCES ${SOURCE})
  endforeach()
  zelvatorim_add_header_check(${TARGET} ${CHECK} ${SOURCES})
endfunction()

# zelvatorim_check_include_orders(TARGET HEADER...): the system-style headers as its target's
# sources include them, in the order given and in the reverse order, so that no header's macros
# can break one included after it.
function(zelvatorim_check_include_orders TARGET)
  set(CHECK include_orders_${TARGET})
  set(FORWARD)
  foreach(HEADER IN LISTS ARGN)
    string(APPEND FORWARD "#include <${HEADER}>\n")
  endforeach()
  set(BACKWARD_HEADERS ${ARGN})
  list(REVERSE BACKWARD_HEADERS)
  set(BACKWARD)
  foreach(HEADER IN LISTS BACKWARD_HEADERS)
    string(APPEND BACKWARD "#include <${HEADER}>\n")
  endforeach()
  set(DIR ${CMAKE_CURRENT_BINARY_DIR}/${CHECK})
  file(GENERATE OUTPUT ${DIR}/forward.cpp CONTENT "${FORWARD}")
  file(GENERATE OUTPUT ${DIR}/backward.cpp CONTENT "${BACKWARD}")
  zelvatorim_add_header_check(${TARGET} ${CHECK} ${DIR}/forward.cpp ${DIR}/backward.cpp)
endfunction()

# Objects only: nothing links them, compiling is the check.
function(zelvatorim_add_header_check TARGET CHECK)
  add_library(${CHECK} OBJECT ${ARGN})
  target_include_directories(${CHECK} PRIVATE $<TARGET_PROPERTY:${TARGET},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${CHECK} PRIVATE $<TARGET_PROPERTY:${TARGET},COMPILE_DEFINITIONS>)
  target_link_libraries(${CHECK} PRIVATE $<TARGET_PROPERTY:${TARGET},LINK_LIBRARIES>)
  add_dependencies(header_checks ${CHECK})
endfunction()

# Builds every check: `cmake --build BUILD --target header_checks`.
add_custom_target(header_checks)
