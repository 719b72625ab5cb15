# cmake -DSCRIPT=... -DREADER=... -DIN=... -DOUT=... -P BundledCore.cmake: writes OUT from IN with the
# SHA-256 of the core script and of the event reader (the file changes only when a hash does).
file(SHA256 ${SCRIPT} CORVANE_CORE_SHA256)
file(SHA256 ${READER} CORVANE_READER_SHA256)
configure_file(${IN} ${OUT} @ONLY)
