# Copies a text file with CR LF line ends (run with cmake -P at build time):
#   -DINPUT=<file> -DOUTPUT=<file>
# The style sheets are shipped with CR LF whatever line ends the checkout has.
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
