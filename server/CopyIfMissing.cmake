# cmake -DSOURCE=<file> -DTARGET=<file> -P CopyIfMissing.cmake
# Puts the default settings beside the program once; settings changed there later
# (printers added, a new port) survive every rebuild.
if(NOT EXISTS "${TARGET}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
