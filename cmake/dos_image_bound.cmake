# Fails the DOS build when ZOK_DEP.EXE has grown past its bound.
#   cmake -DIMAGE=<ZOK_DEP.EXE> -DBOUND=<bytes> -P dos_image_bound.cmake
file(SIZE "${IMAGE}" size)
if(size GREATER BOUND)
  math(EXPR over "${size} - ${BOUND}")
  message(FATAL_ERROR "ZOK_DEP.EXE is ${size} bytes, ${over} over its bound of ${BOUND}: "
    "the launcher shares one 64 KiB segment with its data, heap and stack")
endif()
