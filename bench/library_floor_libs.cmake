# Writes to OUTPUT the linker's arguments that name each shared library
# PROGRAM needs, from its dynamic section as READELF shows it.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
set(args "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "-l:\\1" arg "${entry}")
  string(APPEND args "${arg}\n")
endforeach()
# Unchanged text keeps its time, so the floor is not linked again for nothing.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${args}" @ONLY)
