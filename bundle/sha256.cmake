# cmake -DIN=file -DOUT=digest -P sha256.cmake: writes the hexadecimal
# SHA-256 of IN and a newline into OUT.
file(SHA256 ${IN} digest)
file(WRITE ${OUT} "${digest}\n")
