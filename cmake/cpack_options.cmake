# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE). The Debian
# package's members and files are dated from SOURCE_DATE_EPOCH, which cpack
# reads: where the builder sets none, the time cmake/source_date.cmake
# gives stands in, so that two builds of one source give the same package.
include(${CPACK_ZOK_SOURCE_DIR}/cmake/source_date.cmake)
zok_source_date_epoch(zok_epoch ${CPACK_ZOK_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${zok_epoch})
